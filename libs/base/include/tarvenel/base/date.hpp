#pragma once
// Calendar dates as the API writes them: "YYYY-MM-DD", month and day zero-padded, years 0001 to
// 9999. Four digits cannot write more, and PostgreSQL would write year 0 and earlier in its BC
// notation, so the type holds no other day; date arithmetic that would leave the range says so
// instead of wrapping.

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tarvenel {

namespace json {
class Reader;
}

struct CalendarDate {
    std::chrono::sys_days day;

    std::chrono::year_month_day ymd() const { return std::chrono::year_month_day{day}; }
    // "YYYY-MM-DD".
    std::string iso() const;

    friend constexpr auto operator<=>(const CalendarDate&, const CalendarDate&) = default;
};

inline constexpr CalendarDate FIRST_CALENDAR_DATE{std::chrono::sys_days{std::chrono::year{1} / 1 / 1}};
inline constexpr CalendarDate LAST_CALENDAR_DATE{std::chrono::sys_days{std::chrono::year{9999} / 12 / 31}};

// The date a text writes, or none; `fault` (when given) then says why, in the words of the query
// reader: "premature end of input", "input contains invalid characters", "trailing input",
// "input is out of range".
std::optional<CalendarDate> parse_calendar_date(std::string_view text, std::string_view* fault = nullptr);

// The date `days` later (earlier when negative); none when that leaves the years 0001 to 9999.
std::optional<CalendarDate> add_days(CalendarDate date, std::int64_t days);

// A JSON string "YYYY-MM-DD"; any other value is a data fault (422).
CalendarDate json_read(json::Reader& r, const CalendarDate*);
void to_json(nlohmann::json& j, const CalendarDate& d);
void to_json(nlohmann::ordered_json& j, const CalendarDate& d);

}  // namespace tarvenel
