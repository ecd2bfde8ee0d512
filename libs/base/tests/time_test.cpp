/*
 * Checks the exchange between UTC instants and RFC 3339 text in both directions. One table drives
 * the writer and the parser against each other; after it the parser alone meets spellings the
 * writer does not use, and then malformed texts that must give no value. The last test replaces
 * the clock behind `now()` and has to put it back before it ends.
 */
#include "tarvenel/base/time.hpp"

#include <gtest/gtest.h>

namespace tarvenel {
namespace {

using namespace std::chrono;

Instant at(sys_days day, microseconds since_midnight) { return Instant{day + since_midnight}; }

TEST(Rfc3339, WritesAsFewFractionDigitsAsTheValueNeeds) {
    const sys_days day = 2025y / March / 1;
    struct Case {
        Instant t;
        const char* text;
    };
    // Fractions come in groups of three digits: 120 ms is written ".120", and a single microsecond
    // needs all six. The instant one microsecond before 1970 belongs to the second 23:59:59 with
    // fraction 999999; rounding toward zero would put it in 1970 instead.
    const Case cases[] = {
        {at(day, 9h + 30min), "2025-03-01T09:30:00Z"},
        {at(day, 9h + 30min + 120ms), "2025-03-01T09:30:00.120Z"},
        {at(day, 9h + 30min + 1us), "2025-03-01T09:30:00.000001Z"},
        {at(day, 23h + 59min + 59s + 999999us), "2025-03-01T23:59:59.999999Z"},
        {Instant{}, "1970-01-01T00:00:00Z"},
        {Instant{-1us}, "1969-12-31T23:59:59.999999Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_rfc3339(c.t), c.text);
        EXPECT_EQ(parse_rfc3339(c.text), c.t) << c.text;
    }
    EXPECT_EQ(to_rfc3339(NanoInstant{day + 1ns}), "2025-03-01T00:00:00.000000001Z");
    EXPECT_EQ(to_rfc3339(NanoInstant{day + 5ms}), "2025-03-01T00:00:00.005Z");
    EXPECT_EQ(to_rfc3339(NanoInstant{day}), "2025-03-01T00:00:00Z");
}

TEST(Rfc3339, ReadsOffsetsAndLowerCaseAndTruncatesTheFraction) {
    // The offsets are taken off to reach UTC: 09:30 at +04:00 is 05:30, and 23:30 on 28 February
    // at -06:00 is 05:30 on 1 March. Digits past the sixth are cut, so .1234569 stays 123456 and
    // does not round to 123457.
    const Instant expected = at(2025y / March / 1, 5h + 30min + 123456us);
    for (const char* text :
         {"2025-03-01T05:30:00.123456Z", "2025-03-01t05:30:00.123456z", "2025-03-01T09:30:00.123456+04:00",
          "2025-02-28T23:30:00.123456789-06:00", "2025-03-01T05:30:00.1234569Z"}) {
        EXPECT_EQ(parse_rfc3339(text), expected) << text;
    }
    // A short fraction is read by place value: ".5" is half a second, not five microseconds.
    EXPECT_EQ(parse_rfc3339("2025-03-01T05:30:00.5Z"), at(2025y / March / 1, 5h + 30min + 500ms));
    EXPECT_EQ(parse_rfc3339_nanos("2025-03-01T05:30:00.123456789Z"),
              NanoInstant{sys_days{2025y / March / 1} + 5h + 30min + 123456789ns});
    EXPECT_EQ(parse_rfc3339("2024-02-29T00:00:00Z"), at(2024y / February / 29, 0us));
    // A leap second counts as the first second of the next minute.
    EXPECT_EQ(parse_rfc3339("2016-12-31T23:59:60Z"), at(2017y / January / 1, 0us));
}

TEST(Rfc3339, RefusesAnythingElse) {
    for (const char* text : {
             "2025-03-01T09:30:00",              // no offset
             "2025-03-01 09:30:00Z",             // blank for T
             "2025-03-01T09:30Z",                // no seconds
             "2025-03-01T09:30:00.Z",            // empty fraction
             "2025-03-01T09:30:00.1234567890Z",  // ten fraction digits
             "2025-03-01T09:30:00+0400",         // offset without colon
             "2025-03-01T09:30:00+04",           // offset without minutes
             "2025-03-01T09:30:00+24:00",        // offset hour
             "2025-02-29T00:00:00Z",             // not a leap year
             "2025-13-01T00:00:00Z",             // month
             "2025-03-01T24:00:00Z",             // hour
             "2025-03-01T09:60:00Z",             // minute
             "2025-03-01T09:30:61Z",             // second
             "2025-3-01T09:30:00Z",              // short field
             "2025-03-01T09:30:00Z ",            // trailing blank
             "",
         }) {
        EXPECT_EQ(parse_rfc3339(text), std::nullopt) << text;
    }
    // Outside what nanoseconds since 1970 can hold.
    EXPECT_EQ(parse_rfc3339_nanos("2300-01-01T00:00:00Z"), std::nullopt);
    // The coarser microsecond count still reaches this year, so the refusal above comes from range
    // and not from syntax.
    EXPECT_TRUE(parse_rfc3339("2300-01-01T00:00:00Z"));
}

TEST(Clock, TestsCanFixIt) {
    const Instant fixed = at(2025y / March / 1, 12h);
    set_clock_for_tests([fixed] { return fixed; });
    EXPECT_EQ(now(), fixed);
    // An empty function brings the real clock back; without this, later tests in the same process
    // would still see the fixed time.
    set_clock_for_tests({});
    EXPECT_GT(now(), fixed);
}

}  // namespace
}  // namespace tarvenel
