/*
 * Tests calendar dates at three levels: reading them from text, adding days to them, and carrying
 * them through JSON records. The text cases also fix which fault is reported, because a wrong
 * shape, an impossible date, missing input and extra input each have their own message. Dates run
 * from year 1 to year 9999, and a result outside that range is refused.
 */
#include "tarvenel/base/date.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tarvenel/base/json.hpp"

namespace tarvenel {
namespace {

using namespace std::chrono;

TEST(CalendarDate, ReadsOnlyZeroPaddedDaysOfTheYearsOneToNineThousandNineHundredNinetyNine) {
    struct Case {
        std::string_view text;
        std::optional<sys_days> day;
        std::string_view fault;
    };
    // The fault is empty where a date is expected. The first deviation decides the message:
    // 2024-02 ends too early, while 2024-2-5 has a hyphen where a digit belongs.
    const Case cases[] = {
        {"2024-02-29", sys_days{2024y / February / 29}, ""},
        {"0001-01-01", sys_days{year{1} / January / 1}, ""},
        {"9999-12-31", sys_days{year{9999} / December / 31}, ""},
        {"2023-02-29", std::nullopt, "input is out of range"},
        {"0000-01-01", std::nullopt, "input is out of range"},
        {"2024-13-01", std::nullopt, "input is out of range"},
        {"2024-04-31", std::nullopt, "input is out of range"},
        {"2024-2-5", std::nullopt, "input contains invalid characters"},
        {"2024/02/05", std::nullopt, "input contains invalid characters"},
        {"+024-02-05", std::nullopt, "input contains invalid characters"},
        {"today", std::nullopt, "input contains invalid characters"},
        {"2024-02-05T00:00:00Z", std::nullopt, "trailing input"},
        {"2024-02-05 ", std::nullopt, "trailing input"},
        {"2024-02", std::nullopt, "premature end of input"},
        {"", std::nullopt, "premature end of input"},
    };
    for (const auto& c : cases) {
        std::string_view fault;
        const auto got = parse_calendar_date(c.text, &fault);
        ASSERT_EQ(got.has_value(), c.day.has_value()) << c.text;
        if (got) {
            EXPECT_EQ(got->day, *c.day) << c.text;
            EXPECT_EQ(got->iso(), c.text);
        } else {
            EXPECT_EQ(fault, c.fault) << c.text;
        }
    }
}

TEST(CalendarDate, ArithmeticStopsAtTheEndsOfTheRange) {
    const CalendarDate leap{sys_days{2024y / March / 1}};
    EXPECT_EQ(add_days(leap, -1)->iso(), "2024-02-29");
    // 60 days back from 1 March 2024 is 1 January, as February has 29 days, and 30 more give 2
    // December.
    EXPECT_EQ(add_days(leap, -90)->iso(), "2023-12-02");
    // January to March of year 1 have 90 days, so 1 April lands exactly on the first date and 31
    // March falls one day before it.
    EXPECT_EQ(add_days(CalendarDate{sys_days{year{1} / April / 1}}, -90), FIRST_CALENDAR_DATE);
    EXPECT_EQ(add_days(CalendarDate{sys_days{year{1} / March / 31}}, -90), std::nullopt);
    EXPECT_EQ(add_days(LAST_CALENDAR_DATE, 1), std::nullopt);
    EXPECT_EQ(add_days(FIRST_CALENDAR_DATE, 0), FIRST_CALENDAR_DATE);
    // Offsets at the limits of 64 bits must give nullopt, not wrap round into the range.
    EXPECT_EQ(add_days(leap, std::numeric_limits<std::int64_t>::min()), std::nullopt);
    EXPECT_EQ(add_days(leap, std::numeric_limits<std::int64_t>::max()), std::nullopt);
}

struct Dated {
    CalendarDate on;
    std::optional<CalendarDate> until;
};

constexpr auto json_record(const Dated*) {
    return json::record("Dated", json::required("on", &Dated::on), json::optional("until", &Dated::until));
}

TEST(CalendarDate, ReadsAndWritesAsAJsonString) {
    const Dated d = read_json<Dated>(R"({"on": "2024-03-05", "until": null})");
    EXPECT_EQ(d.on.iso(), "2024-03-05");
    EXPECT_EQ(json::write(d).dump(), R"({"on":"2024-03-05","until":null})");
    // A bad shape, a number instead of a string, and a date out of range are refused with 422.
    for (const char* body : {R"({"on": "2024-3-5"})", R"({"on": 20240305})", R"({"on": "0000-01-01"})"}) {
        try {
            read_json<Dated>(body);
            ADD_FAILURE() << body;
        } catch (const json::ReadError& e) {
            EXPECT_EQ(e.status(), 422) << body;
        }
    }
}

}  // namespace
}  // namespace tarvenel
