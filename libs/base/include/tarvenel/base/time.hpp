#pragma once
// Instants (UTC, to the microsecond as PostgreSQL keeps them), their RFC 3339 text, and the one
// clock of the program.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvenel {

using Instant = std::chrono::sys_time<std::chrono::microseconds>;
using NanoInstant = std::chrono::sys_time<std::chrono::nanoseconds>;

// UTC with "Z" and as few fraction digits as the value needs: none, 3 or 6 (9 for NanoInstant).
std::string to_rfc3339(Instant t);
std::string to_rfc3339(NanoInstant t);

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)"; "t" and "z" may be lower case. The fraction
// has 1 to 9 digits; digits below the instant's precision are dropped (truncated, never rounded).
// A missing offset, an impossible date or time, or anything else is refused.
std::optional<Instant> parse_rfc3339(std::string_view text);
std::optional<NanoInstant> parse_rfc3339_nanos(std::string_view text);

// The current time. Everything that stamps business time reads this, so tests can fix it.
Instant now();

// Replaces the clock behind now(); an empty function brings back the system clock.
void set_clock_for_tests(std::function<Instant()> clock);

}  // namespace tarvenel
