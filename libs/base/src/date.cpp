/*
 * Turns calendar days into strict ten-character text and back, shifts them by days within fixed
 * limits, and ties them to JSON. The parser reports failure as an empty result with an optional
 * reason; json_read turns that into a reader fault, and both JSON writers go through iso(), so
 * what is written has the form the parser reads.
 */
#include "tarvenel/base/date.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "tarvenel/base/json.hpp"

namespace tarvenel {

namespace {

constexpr std::string_view DATE_EXPECTED = "a date YYYY-MM-DD";

}  // namespace

std::string CalendarDate::iso() const {
    const auto d = ymd();
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                       static_cast<unsigned>(d.day()));
}

// The shape is checked first, so the digit sums below need no further test: "2024-1-05" fails at
// its second hyphen, "2024-1" ends too early. `fault` may be null; it is written only on refusal.
std::optional<CalendarDate> parse_calendar_date(std::string_view text, std::string_view* fault) {
    auto refuse = [&](std::string_view why) -> std::optional<CalendarDate> {
        if (fault) *fault = why;
        return std::nullopt;
    };
    constexpr std::string_view SHAPE = "dddd-dd-dd";
    for (std::size_t i = 0; i < SHAPE.size(); ++i) {
        if (i >= text.size()) return refuse("premature end of input");
        const char c = text[i];
        const bool ok = SHAPE[i] == 'd' ? (c >= '0' && c <= '9') : c == '-';
        if (!ok) return refuse("input contains invalid characters");
    }
    if (text.size() > SHAPE.size()) return refuse("trailing input");
    auto number = [&](std::size_t at, std::size_t len) {
        int v = 0;
        for (std::size_t i = at; i < at + len; ++i) v = v * 10 + (text[i] - '0');
        return v;
    };
    const int year = number(0, 4);
    const std::chrono::year_month_day day{std::chrono::year{year},
                                          std::chrono::month{static_cast<unsigned>(number(5, 2))},
                                          std::chrono::day{static_cast<unsigned>(number(8, 2))}};
    // 0000 has the right shape and is a year to chrono, so it is refused by name; ok() catches
    // days such as 2023-02-29.
    if (year == 0 || !day.ok()) return refuse("input is out of range");
    return CalendarDate{std::chrono::sys_days{day}};
}

// `days` is compared with the distances left to either end instead of being added first, since the
// sum could overflow. From the last date the upper distance is 0, so adding 1 gives none.
std::optional<CalendarDate> add_days(CalendarDate date, std::int64_t days) {
    const std::int64_t first = FIRST_CALENDAR_DATE.day.time_since_epoch().count();
    const std::int64_t last = LAST_CALENDAR_DATE.day.time_since_epoch().count();
    const std::int64_t from = date.day.time_since_epoch().count();
    // Both ends lie within a few million days of the epoch, so only `days` itself can be huge.
    if (days < first - from || days > last - from) return std::nullopt;
    return CalendarDate{date.day + std::chrono::days{days}};
}

CalendarDate json_read(json::Reader& r, const CalendarDate*) {
    const std::string text = r.read_string(DATE_EXPECTED);
    auto date = parse_calendar_date(text);
    // invalid_value throws, so the dereference below never meets an empty date.
    if (!date) r.invalid_value(json::Reader::describe_string(text), DATE_EXPECTED);
    return *date;
}

void to_json(nlohmann::json& j, const CalendarDate& d) { j = d.iso(); }
void to_json(nlohmann::ordered_json& j, const CalendarDate& d) { j = d.iso(); }

}  // namespace tarvenel
