// The per-day summaries the reports read, held against the same reports computed from the
// documents, over a history whose edges are where summaries go wrong: records minutes either side
// of a period's first and last local midnight, a local day that starts on the UTC day before, a
// credit note, a debit note, several rates and a line with two of them, two tills, cashiers and a
// bill with none, an item moved to another category after it sold, and a change of the store's zone.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "reports/reports.hpp"
#include "reports_seed.hpp"

namespace tarvenel::test::reports {
namespace {

namespace r = store::reports;

class SaleSummaries : public ReportsShop {
  protected:
    template <class T>
    static nlohmann::ordered_json as_json(const T& value) {
        return json::to_value<nlohmann::ordered_json>(value);
    }

    // Every report of the period from both sources; the summaries' answer must be the documents'.
    void expect_same(std::string_view from, std::string_view to) {
        const r::ReportPeriod period{parse_calendar_date(from), parse_calendar_date(to)};
        const std::string where = fmt::format("{} to {} in {}", from, to, zone());
        for (const std::string by : {"day", "hour", "cashier", "till", "category"}) {
            const r::SalesQuery q{period.from, period.to, by};
            EXPECT_EQ(as_json(r::load_sales_report(pool(), shop.tenant_id, shop.code, q, r::Source::summaries)),
                      as_json(r::load_sales_report(pool(), shop.tenant_id, shop.code, q, r::Source::documents)))
                << "sales by " << by << ", " << where;
        }
        EXPECT_EQ(as_json(r::load_payments_report(pool(), shop.tenant_id, shop.code, period, r::Source::summaries)),
                  as_json(r::load_payments_report(pool(), shop.tenant_id, shop.code, period, r::Source::documents)))
            << "payments, " << where;
        EXPECT_EQ(as_json(r::load_top_items(pool(), shop.tenant_id, shop.code, period, r::Source::summaries)),
                  as_json(r::load_top_items(pool(), shop.tenant_id, shop.code, period, r::Source::documents)))
            << "top items, " << where;
        EXPECT_EQ(as_json(r::load_vat_report(pool(), shop.tenant_id, shop.code, period, r::Source::summaries)),
                  as_json(r::load_vat_report(pool(), shop.tenant_id, shop.code, period, r::Source::documents)))
            << "VAT, " << where;
    }
};

TEST_F(SaleSummaries, EveryReportOfTheSummariesIsTheDocumentsOwn) {
    set_zone("Indian/Mauritius");  // four hours ahead of UTC: a local day starts at 20:00 UTC the day before
    const Uuid food = category("FOOD", "Food");
    const Uuid home = category("HOME", "Home");
    const Uuid rice = item("RICE", food);
    const Uuid soap = item("SOAP", home);
    const Uuid salt = item("SALT");
    const Uuid lane2 = shop.add_till("02");
    const Uuid anna = cashier("anna", "Anna");
    const Uuid ben = cashier("ben", "Ben");

    // Distinct amounts everywhere, so that no two rows of an answer tie on what it is ordered by.
    std::int64_t n = 0;
    const auto bill = [&](std::string_view at, const Uuid& till, std::optional<Uuid> by,
                          std::string kind = "tax_invoice", std::optional<Uuid> reverses = std::nullopt) {
        ++n;
        const std::int64_t a = 1000 + 37 * n, b = 500 + 11 * n, c = 300 + 7 * n;
        return document({.kind = std::move(kind),
                         .at = std::string(at),
                         .taxable = a + b + c,
                         .tax = a * 15 / 100 + b / 100,
                         .lines = {{rice, a, a * 15 / 100, {{1500, a * 15 / 100}}, 1500 + n},
                                   {soap, b, b / 100, {{1500, 0}, {100, b / 100, "LEVY"}}, 1000},
                                   {salt, c, 0, {{0, 0}}, 250 * n}},
                         .pays = {{"cash", a + b}, {n % 2 ? "card" : "upi", c + a * 15 / 100 + b / 100}},
                         .till = till,
                         .cashier = by,
                         .reverses = reverses});
    };
    // Before, at and after both ends of 2024-02-20 .. 2024-04-10, local time.
    bill(local("2024-02-19", "23:59"), shop.lane("01"), anna);
    const Uuid first = bill(local("2024-02-20", "00:00"), shop.lane("01"), anna);
    bill(local("2024-02-20", "01:30"), lane2, ben);  // 21:30 UTC on 02-19
    bill(local("2024-02-29", "23:59"), lane2, std::nullopt);
    bill(local("2024-03-01", "00:00"), shop.lane("01"), ben);
    bill(local("2024-03-05", "12:00"), shop.lane("01"), anna, "debit_note", first);
    bill(local("2024-03-05", "13:00"), lane2, anna, "proforma");
    bill(local("2024-03-05", "14:00"), lane2, anna, "training");
    bill(local("2024-03-15", "09:15"), lane2, ben, "bill_of_supply");
    bill(local("2024-03-31", "23:59"), shop.lane("01"), std::nullopt);
    bill(local("2024-04-01", "00:01"), lane2, anna);
    bill(local("2024-04-10", "23:59"), shop.lane("01"), ben);
    bill(local("2024-04-11", "00:00"), lane2, anna);
    document({.kind = "credit_note",
              .at = local("2024-03-20", "18:00"),
              .taxable = 400,
              .tax = 60,
              .lines = {{rice, 400, 60, {{1500, 60}}, 500}},
              .pays = {{"cash", 460}},
              .till = lane2,
              .cashier = ben,
              .reverses = first});

    const std::vector<std::pair<std::string_view, std::string_view>> periods = {
        {"2024-02-20", "2024-04-10"},  // a whole month, with days before and after it
        {"2024-03-01", "2024-03-31"},  // one whole month
        {"2024-02-20", "2024-03-05"},  // days of two months, no whole one
        {"2024-03-05", "2024-03-05"},  // one day, of no sale but a debit note's tax
        {"2024-03-15", "2024-03-15"},  // one day
        {"2024-01-01", "2024-12-31"},  // whole months only, the history inside
    };
    for (const auto& [from, to] : periods) expect_same(from, to);
    const auto days =
        r::load_sales_report(pool(), shop.tenant_id, shop.code,
                             {parse_calendar_date("2024-02-20"), parse_calendar_date("2024-04-10"), "day"});
    EXPECT_EQ(pool()
                  .query_one("SELECT count(*) FROM sale_day_store z JOIN sale_day_total t ON t.store_id = z.store_id "
                             "WHERE z.store_id = $1 AND z.timezone = 'Indian/Mauritius'",
                             {shop.store_id})
                  .get<std::int64_t>(0),
              11);  // the sales and the credit note: no two share a day, till, cashier and hour
    // 02-20 (twice, once before UTC's midnight), 02-29, 03-01, 03-15, 03-20, 03-31, 04-01, 04-10.
    EXPECT_EQ(days.rows.size(), 8u);

    // Moved since it sold: its documents are counted afresh under its new category.
    pool().execute("UPDATE item SET category_id = $1 WHERE id = $2", {home, rice});
    for (const auto& [from, to] : periods) expect_same(from, to);

    // The store moves to a zone behind UTC: its days are made again from the documents.
    set_zone("America/Port-au-Prince");
    bill(local("2024-03-10", "23:30"), lane2, ben);
    for (const auto& [from, to] : periods) expect_same(from, to);
}

// A bill being written while the store's zone changes: the change waits for it, so that its day is
// the new zone's like every other bill's, not the old one's summed after the rows were made again.
TEST_F(SaleSummaries, AZoneChangeWaitsForTheBillBeingWritten) {
    set_zone("Indian/Mauritius");
    const std::string at = "2024-03-05 22:00+00";  // 03-06 in Mauritius, 03-05 in Port-au-Prince
    auto bill = pool().begin();
    bill.execute(
        "INSERT INTO sale_document (id, tenant_id, store_id, till_id, kind, number, fiscal_year, issued_at, currency, "
        "taxable_minor, tax_minor, gross_minor, payable_minor) "
        "VALUES ($1, $2, $3, $4, 'tax_invoice', 'R1-01-24-000901', '24', $5::timestamptz, 'MUR', 100, 15, 115, 115)",
        {Uuid::v7(), shop.tenant_id, shop.store_id, shop.lane("01"), at});

    db::Pool other = pool();
    auto change = std::async(std::launch::async, [this, other]() mutable {
        other.execute("UPDATE store SET timezone = 'America/Port-au-Prince' WHERE id = $1", {shop.store_id});
    });
    EXPECT_TRUE(someone_waits_for_a_lock(pool(), "UPDATE store")) << "the zone change did not wait for the bill";
    bill.commit();
    change.get();

    EXPECT_EQ(
        pool()
            .query_one("SELECT string_agg(day::text, ',') FROM sale_day_total WHERE store_id = $1", {shop.store_id})
            .get<std::string>(0),
        "2024-03-05");
    expect_same("2024-03-01", "2024-03-31");
}

// A store whose zone the database does not know keeps no summaries and records its bills as ever;
// its reports are read from the documents, which answer the zone's fault as before.
TEST_F(SaleSummaries, AStoreInAZoneNobodyKnowsKeepsNone) {
    set_zone("Mars/Olympus_Mons");
    sale("tax_invoice", "2024-03-05 10:00+00", 100, 15, item("SOAP"));
    EXPECT_EQ(pool()
                  .query_one("SELECT (SELECT count(*) FROM sale_day_total) + (SELECT count(*) FROM sale_day_item)")
                  .get<std::int64_t>(0),
              0);
    set_zone("UTC");
    expect_same("2024-03-05", "2024-03-05");
}

}  // namespace
}  // namespace tarvenel::test::reports
