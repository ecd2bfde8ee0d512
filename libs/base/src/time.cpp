/*
 * Converts between UTC time points and RFC 3339 text, and supplies the current time through a
 * clock that can be swapped. Both writers reduce a time to whole seconds and a fraction in
 * nanoseconds and share one formatter. Both readers share one field parser and differ only in the
 * resolution and range of the result. The swapped clock lives in one process-wide object, where an
 * atomic flag keeps the normal path free of the mutex.
 */
#include "tarvenel/base/time.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tarvenel {

namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::sys_days;

// `fraction_ns` is the part of `t` below the second, in nanoseconds.
template <class Duration>
std::string format_utc(std::chrono::sys_time<Duration> t, std::int64_t fraction_ns) {
    // floor rounds towards the past, so a time before 1970 still gets a time of day from 0 to
    // 86399 seconds.
    const auto day = floor<days>(t);
    const std::chrono::year_month_day ymd{day};
    const auto secs = floor<seconds>(t - day).count();
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), secs / 3600,
                                  secs / 60 % 60, secs % 60);
    if (fraction_ns != 0) {
        int digits = 9;
        std::int64_t value = fraction_ns;
        // Drops groups of three zeros but keeps at least three digits: 120000000 becomes 120 and
        // prints as .120, while 1500 keeps all nine digits as .000001500.
        while (digits > 3 && value % 1000 == 0) {
            value /= 1000;
            digits -= 3;
        }
        out += fmt::format(".{:0{}}", value, digits);
    }
    out.push_back('Z');
    return out;
}

bool digits_at(std::string_view s, std::size_t at, std::size_t count, int& value) {
    if (at + count > s.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

struct Parsed {
    std::int64_t unix_seconds;  // already moved to UTC
    std::int64_t fraction_ns;
};

std::optional<Parsed> parse_fields(std::string_view s) {
    int year, month, day, hour, minute, second;
    if (!digits_at(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits_at(s, 5, 2, month) || s[7] != '-' ||
        !digits_at(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !digits_at(s, 11, 2, hour) || s[13] != ':' ||
        !digits_at(s, 14, 2, minute) || s[16] != ':' || !digits_at(s, 17, 2, second)) {
        return std::nullopt;
    }
    // The length check above guarantees a character here: 19 for date and time, and at least one
    // for the zone.
    std::size_t at = 19;
    std::int64_t fraction_ns = 0;
    if (s[at] == '.') {
        ++at;
        int count = 0;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
            if (++count > 9) return std::nullopt;
            fraction_ns = fraction_ns * 10 + (s[at] - '0');
            ++at;
        }
        if (count == 0) return std::nullopt;
        // Scales to nanoseconds: .12 is read as 12 with a count of 2, and seven more zeros give
        // 120000000.
        for (int i = count; i < 9; ++i) fraction_ns *= 10;
    }
    if (at >= s.size()) return std::nullopt;
    int offset_minutes = 0;
    if (s[at] == 'Z' || s[at] == 'z') {
        ++at;
    } else if (s[at] == '+' || s[at] == '-') {
        int oh, om;
        if (!digits_at(s, at + 1, 2, oh) || at + 3 >= s.size() || s[at + 3] != ':' || !digits_at(s, at + 4, 2, om) ||
            oh > 23 || om > 59) {
            return std::nullopt;
        }
        // Minutes east of UTC, subtracted below: 09:30+04:00 has an offset of 240 and becomes
        // 05:30Z.
        offset_minutes = (s[at] == '-' ? -1 : 1) * (oh * 60 + om);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != s.size()) return std::nullopt;

    const std::chrono::year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                          std::chrono::day{static_cast<unsigned>(day)}};
    // A leap second (:60) is taken as the first second of the next minute, as PostgreSQL does.
    if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    const std::int64_t day_number = sys_days{ymd}.time_since_epoch().count();
    const std::int64_t unix_seconds =
        day_number * 86400 + hour * 3600 + minute * 60 + second - std::int64_t{offset_minutes} * 60;
    return Parsed{unix_seconds, fraction_ns};
}

struct Clock {
    std::atomic<bool> replaced{false};
    std::mutex mutex;
    std::shared_ptr<const std::function<Instant()>> fn;
};

Clock& clock() {
    static Clock c;
    return c;
}

Instant system_now() { return floor<std::chrono::microseconds>(std::chrono::system_clock::now()); }

}  // namespace

std::string to_rfc3339(Instant t) {
    const auto us = (t - floor<seconds>(t)).count();
    return format_utc(t, us * 1000);
}

std::string to_rfc3339(NanoInstant t) { return format_utc(t, (t - floor<seconds>(t)).count()); }

std::optional<Instant> parse_rfc3339(std::string_view text) {
    const auto p = parse_fields(text);
    if (!p) return std::nullopt;
    // Digits below the microsecond are cut off, not rounded.
    return Instant{std::chrono::microseconds{p->unix_seconds * 1'000'000 + p->fraction_ns / 1000}};
}

std::optional<NanoInstant> parse_rfc3339_nanos(std::string_view text) {
    const auto p = parse_fields(text);
    if (!p) return std::nullopt;
    std::int64_t ns = 0;
    // 64-bit nanoseconds reach only from 1677 to 2262, so a year such as 2300, which parse_rfc3339
    // accepts, returns nullopt here.
    if (__builtin_mul_overflow(p->unix_seconds, std::int64_t{1'000'000'000}, &ns) ||
        __builtin_add_overflow(ns, p->fraction_ns, &ns)) {
        return std::nullopt;
    }
    return NanoInstant{nanoseconds{ns}};
}

Instant now() {
    auto& c = clock();
    if (!c.replaced.load(std::memory_order_acquire)) return system_now();
    // The copy keeps the function alive if it is replaced during the call. It may be null when the
    // clock was reset after the flag was read, and then the system clock answers.
    std::shared_ptr<const std::function<Instant()>> fn;
    {
        std::lock_guard lock(c.mutex);
        fn = c.fn;
    }
    // Called outside the lock, so a test replacing the clock never waits on a running call.
    return fn ? (*fn)() : system_now();
}

void set_clock_for_tests(std::function<Instant()> fn) {
    auto& c = clock();
    std::lock_guard lock(c.mutex);
    c.fn = fn ? std::make_shared<const std::function<Instant()>>(std::move(fn)) : nullptr;
    // Stored under the lock so that flag and function agree. The release pairs with the acquire in
    // now(). An empty function clears the flag and restores the system clock.
    c.replaced.store(c.fn != nullptr, std::memory_order_release);
}

}  // namespace tarvenel
