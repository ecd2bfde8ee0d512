// The period of a report and the store lookups: the defaults and refusals of a period, the store's
// own today, and the UTC range that holds every instant of the period's local days in any zone.

#include <gtest/gtest.h>

#include "reports/period.hpp"
#include "shop.hpp"

namespace tarvenel::test {
namespace {

using namespace store::reports;

CalendarDate date(std::string_view text) { return *parse_calendar_date(text); }

class ReportPeriodPg : public ::testing::Test {
  protected:
    Shop shop = fresh_shop("Q9");

    CalendarDate db_today(std::string_view zone) {
        return shop.pool.query_one("SELECT to_char((now() AT TIME ZONE $1)::date, 'YYYY-MM-DD')", {zone})
            .get<CalendarDate>(0);
    }
};

TEST_F(ReportPeriodPg, FillsTheMissingEndsAndRefusesAStartAfterTheEnd) {
    const Uuid store = store_id_by_code(shop.pool, std::nullopt, "Q9");
    EXPECT_EQ(store, shop.store_id);
    const std::string zone =
        shop.pool.query_one("SELECT timezone FROM store WHERE id = $1", {store}).get<std::string>(0);
    const CalendarDate today = db_today(zone);
    const CalendarDate first_of_month{std::chrono::sys_days{today.ymd().year() / today.ymd().month() / 1}};

    struct Case {
        std::string label;
        ReportPeriod asked;
        std::optional<ResolvedPeriod> got;                     // none: refused with the reversed-period message
        std::optional<ResolvedPeriod> allowed = std::nullopt;  // when reversal is allowed, if it differs
    };
    const std::vector<Case> cases = {
        {"nothing given", {}, ResolvedPeriod{first_of_month, today}},
        {"only a leap-day end",
         {std::nullopt, date("2024-02-29")},
         ResolvedPeriod{date("2024-02-01"), date("2024-02-29")}},
        {"only the first of a month",
         {std::nullopt, date("2024-03-01")},
         ResolvedPeriod{date("2024-03-01"), date("2024-03-01")}},
        {"one day", {date("2024-03-05"), date("2024-03-05")}, ResolvedPeriod{date("2024-03-05"), date("2024-03-05")}},
        {"wholly in the future",
         {date("9999-01-01"), date("9999-12-31")},
         ResolvedPeriod{date("9999-01-01"), date("9999-12-31")}},
        {"only a start after today",
         {*add_days(today, 5), std::nullopt},
         std::nullopt,
         ResolvedPeriod{*add_days(today, 5), today}},
        {"start after end",
         {date("2024-03-06"), date("2024-03-05")},
         std::nullopt,
         ResolvedPeriod{date("2024-03-06"), date("2024-03-05")}},
    };
    for (const auto& c : cases) {
        if (c.got) {
            const auto p = resolve_report_period(shop.pool, store, c.asked);
            EXPECT_EQ(p.start, c.got->start) << c.label;
            EXPECT_EQ(p.end, c.got->end) << c.label;
        } else {
            const auto e = api_error([&] { resolve_report_period(shop.pool, store, c.asked); });
            EXPECT_EQ(e.status(), 400) << c.label;
            EXPECT_EQ(e.text(), "the start of the period is after its end") << c.label;
        }
        const auto expected = c.allowed ? *c.allowed : *c.got;
        const auto p = resolve_report_period(shop.pool, store, c.asked, ReversedPeriod::allow);
        EXPECT_EQ(p.start, expected.start) << c.label;
        EXPECT_EQ(p.end, expected.end) << c.label;
    }
}

TEST_F(ReportPeriodPg, LooksTheStoreUpByItsExactCode) {
    shop.pool.execute("UPDATE tenant SET base_currency = 'INR' WHERE id = $1", {shop.tenant_id});
    EXPECT_EQ(store_base_currency(shop.pool, shop.store_id), "INR");
    for (std::string_view code : {"q9", "Q9 ", "Q"}) {
        const auto e = api_error([&] { store_id_by_code(shop.pool, std::nullopt, code); });
        EXPECT_EQ(e.status(), 404) << code;
        EXPECT_EQ(e.text(), fmt::format("store '{}' not found", code));
        EXPECT_EQ(api_error([&] { resolve_local_period(shop.pool, std::nullopt, code, {}); }).text(), e.text());
    }
    // A missing row where exactly one is expected, or a zone the database does not know, is the
    // database's failure.
    EXPECT_THROW(store_local_today(shop.pool, Uuid::v7()), store::db::DbError);
    EXPECT_THROW(store_base_currency(shop.pool, Uuid::v7()), store::db::DbError);
    shop.add_store("BAD", "Mars/Olympus");
    EXPECT_THROW(resolve_local_period(shop.pool, std::nullopt, "BAD", {}), store::db::DbError);
}

TEST_F(ReportPeriodPg, TodayIsTheStoresDateInItsOwnZone) {
    bool one_differs = false;
    for (const auto& [code, zone] : {std::pair{"KI", "Pacific/Kiritimati"}, std::pair{"W12", "Etc/GMT+12"}}) {
        const Uuid id = shop.add_store(code, zone);
        const CalendarDate today = store_local_today(shop.pool, id);
        EXPECT_EQ(today, db_today(zone)) << zone;
        const LocalPeriod p = resolve_local_period(shop.pool, std::nullopt, code, {});
        EXPECT_EQ(p.store_id, id);
        EXPECT_EQ(p.timezone, zone);
        EXPECT_EQ(p.end, today) << zone;
        one_differs |= today != db_today("UTC");
    }
    EXPECT_TRUE(one_differs);
}

TEST_F(ReportPeriodPg, TheUtcRangeHoldsEveryInstantOfThePeriodsLocalDays) {
    struct Case {
        std::string zone;
        std::string day;
    };
    const std::vector<Case> cases = {
        {"Europe/London", "2024-03-31"},       // the clocks go forward: a day of 23 hours
        {"Europe/London", "2024-10-27"},       // and back: 25 hours
        {"Asia/Kathmandu", "2024-03-02"},      // +05:45
        {"Asia/Dubai", "2024-03-02"},          // +04: 21:30 UTC of the day before belongs here
        {"Pacific/Kiritimati", "2024-03-01"},  // +14
        {"Pacific/Pago_Pago", "2024-03-01"},   // -11
        {"Etc/GMT+12", "2024-12-31"},          // -12
        {"Pacific/Apia", "2011-12-29"},        // the last day at -10
        {"Pacific/Apia", "2011-12-30"},        // skipped when Samoa moved across the date line
        {"Pacific/Apia", "2011-12-31"},        // the first day at +14
        {"UTC", "0001-01-01"},
        {"Pacific/Kiritimati", "9999-12-31"},
    };
    for (const auto& c : cases) {
        const CalendarDate day = date(c.day);
        const UtcRange range = utc_range_of(day, day);
        // The first and the last instant whose local date is that day, as the database's zone rules
        // give them (none for a day the zone skipped).
        const auto row = shop.pool.query_one(
            "SELECT min(t), max(t) FROM generate_series($1::timestamptz - interval '1 day', "
            "$2::timestamptz + interval '1 day', interval '1 minute') t WHERE (t AT TIME ZONE $3)::date = $4::date",
            {range.from, range.until, c.zone, day});
        const auto first = row.get<std::optional<Instant>>(0);
        const auto last = row.get<std::optional<Instant>>(1);
        if (c.day == "2011-12-30") {
            EXPECT_FALSE(first.has_value()) << c.zone << " " << c.day;
            continue;
        }
        ASSERT_TRUE(first && last) << c.zone << " " << c.day;
        EXPECT_LE(range.from, *first) << c.zone << " " << c.day;
        EXPECT_LT(*last + std::chrono::minutes{1} - std::chrono::microseconds{1}, range.until)
            << c.zone << " " << c.day;
    }
    // A bill at 21:30 UTC on 2024-03-01 in a store four hours ahead falls on 2024-03-02.
    const Instant bill = *parse_rfc3339("2024-03-01T21:30:00Z");
    const UtcRange second = utc_range_of(date("2024-03-02"), date("2024-03-02"));
    EXPECT_LE(second.from, bill);
    EXPECT_LT(bill, second.until);
}

}  // namespace
}  // namespace tarvenel::test
