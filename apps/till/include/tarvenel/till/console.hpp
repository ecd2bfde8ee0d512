#pragma once
// The till's console line: "[till <UTC time>] <level> <event>[ — <detail>]", one line on standard
// output. The page's log_event and the printing commands write it.

#include <optional>
#include <string>
#include <string_view>

#include "tarvenel/base/time.hpp"

namespace tarvenel::till {

// The line with its line break. The level is right-aligned in five characters and never cut;
// an empty detail still writes the dash, a missing one does not.
std::string console_line(Instant at, std::string_view level, std::string_view event,
                         const std::optional<std::string>& detail);

// Writes `line` to standard output in one write of the stream, so that lines written from
// several threads never mix. A failed write is dropped: the till has no console to complain to.
void write_console(std::string_view line);

// console_line at now(), written with write_console.
void log_event(std::string_view level, std::string_view event, const std::optional<std::string>& detail);

}  // namespace tarvenel::till
