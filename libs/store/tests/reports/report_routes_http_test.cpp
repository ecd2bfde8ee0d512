// Each route's own cases over the real HTTP server: the sales groupings and the refusal of a
// grouping, payments and top items, the VAT return step by step, purchases per supplier, the
// documents list's filters and limit, the dashboard's trend and low stock, and the lanes.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "reports_seed.hpp"

namespace tarvenel::test::reports {
namespace {

using json = nlohmann::ordered_json;

// Seeds one shop with documents, purchases, stock and shifts through the base fixture's helpers,
// then asks for the figures over HTTP and compares them with amounts worked out by hand. Cases go
// through body() when they want the JSON answer, and through route() when the status or the
// refusal text matters. Both take a path relative to the shop's store or a full "/v1/stores/..."
// path, which the store cases need. The json alias is the ordered one, so comparing whole objects
// also checks the order of their members.
class ReportRoutes : public ReportsShop {
  protected:
    // The seeded times are written with +00 and the expected days and hours are those same clock
    // readings. In another zone the 09:15 bill would leave the "09" row, and the reference SQL
    // below, which has UTC written into it, would cut the period elsewhere.
    ReportRoutes() { set_zone("UTC"); }

    // The members of each element that a case compares.
    static json only(const json& rows, const std::vector<std::string>& keys) {
        // Starts as an array because a default json is null: with no rows to copy, the result
        // would otherwise compare unequal to an expected [].
        json out = json::array();
        for (const auto& r : rows) {
            json e = json::object();
            // at() throws when a member is missing, so a renamed member fails the case instead of
            // comparing as null. Members are added in the order of keys, and the expected objects
            // must list them in that order too.
            for (const auto& k : keys) e[k] = r.at(k);
            out.push_back(e);
        }
        return out;
    }
};

// Two invoices and a credit note make up each expected figure: 1265 + 2300 - 230 = 3335. They
// differ in day, hour, cashier, till and category, so each grouping splits the same money in
// another way.
TEST_F(ReportRoutes, SalesAreGroupedFiveWays) {
    const Uuid priya = cashier("priya", "Priya Ramdin");
    const Uuid lane2 = shop.add_till("02");
    const Uuid food = category("FOOD", "Food");
    const Uuid home = category("HOME", "Home");
    const Uuid rice = item("RICE", food);
    const Uuid broom = item("BROOM", home);
    const Uuid misc = item("MISC");
    // One bill over two categories: it counts as a bill under both FOOD and HOME, while its money
    // is split by line, 690 and 575. The bills of the category rows therefore add up to three
    // although two invoices were issued.
    const Uuid first = document({.kind = "tax_invoice",
                                 .at = "2024-03-05 09:15+00",
                                 .taxable = 1100,
                                 .tax = 165,
                                 .lines = {{rice, 600, 90}, {broom, 500, 75}},
                                 .cashier = priya});
    // Leaves the cashier out and sells an item without a category, which gives the two "none"
    // rows. It shares the hour 09 with the bill of the day before, so the hour grouping adds
    // across days: 1265 + 2300 = 3565.
    document({.kind = "tax_invoice",
              .at = "2024-03-06 09:40+00",
              .taxable = 2000,
              .tax = 300,
              .lines = {{misc, 2000, 300}},
              .till = lane2});
    // Falls on its own day and hour, not those of the bill it reverses: 6 March becomes 2300 - 230
    // = 2070, and hour 14 holds nothing but -230. In FOOD it leaves 690 - 230 = 460.
    document({.kind = "credit_note",
              .at = "2024-03-06 14:00+00",
              .taxable = 200,
              .tax = 30,
              .lines = {{rice, 200, 30}},
              .cashier = priya,
              .reverses = first});
    // Never in a sales figure.
    sale("debit_note", "2024-03-06 10:00+00", 100, 15, rice, first);
    sale("proforma", "2024-03-06 10:00+00", 100, 15, rice);
    sale("training", "2024-03-06 10:00+00", 100, 15, rice);

    struct Case {
        std::string by;  // the query's by, absent when empty
        json rows;       // key, label, bills, refunds, gross_minor of each row
    };
    // The order of the rows is compared too: days, hours and till codes rise, while categories run
    // from the highest gross to the lowest. The first two cases expect the same rows, since day is
    // the grouping when none is asked for.
    const std::vector<Case> cases = {
        {"", json::parse(R"([["2024-03-05","05 Mar 2024",1,0,1265],["2024-03-06","06 Mar 2024",1,1,2070]])")},
        {"day", json::parse(R"([["2024-03-05","05 Mar 2024",1,0,1265],["2024-03-06","06 Mar 2024",1,1,2070]])")},
        {"hour", json::parse(R"([["09","09:00",2,0,3565],["14","14:00",0,1,-230]])")},
        {"cashier", json::array({json::array({priya.str(), "Priya Ramdin", 1, 1, 1035}),
                                 json::array({"none", "No cashier recorded", 1, 0, 2300})})},
        {"till", json::parse(R"([["01","Lane 1",1,1,1035],["02","Lane 02",1,0,2300]])")},
        {"category",
         json::parse(R"([["none","Uncategorised",1,0,2300],["HOME","Home",1,0,575],["FOOD","Food",1,1,460]])")},
    };
    for (const auto& c : cases) {
        // An empty by is left off the address altogether. Sent as "by=" it would be refused, as
        // the third refusal below shows.
        const json r = body("reports/sales?from=2024-03-01&to=2024-03-31" + (c.by.empty() ? "" : "&by=" + c.by));
        json rows = json::array();
        for (const auto& row : r.at("rows")) {
            rows.push_back(json::array({row["key"], row["label"], row["bills"], row["refunds"], row["gross_minor"]}));
        }
        EXPECT_EQ(rows, c.rows) << c.by;
        // The answer names the grouping it used, including the default one.
        EXPECT_EQ(r.at("by"), c.by.empty() ? "day" : c.by);
        EXPECT_EQ(r.at("gross_minor"), 3335) << c.by;  // every grouping adds up to the same money
        EXPECT_EQ(r.at("currency"), "MUR");
    }

    // Store, then period, then the grouping.
    const std::string refusal = "sales can be grouped by day, hour, cashier, till or category \u2014 not ";
    struct Refusal {
        std::string target;
        int status;
        std::string message;
    };
    // The value is matched exactly after URL decoding: no trimming, no folding of case, and an
    // empty value is refused as well. The last two targets also carry the bad "Day" but are
    // answered for the store and for the period, which shows that those checks come first.
    const std::vector<Refusal> refusals = {
        {"/v1/stores/R1/reports/sales?by=Day", 400, refusal + "Day"},
        {"/v1/stores/R1/reports/sales?by=hours", 400, refusal + "hours"},
        {"/v1/stores/R1/reports/sales?by=", 400, refusal},
        {"/v1/stores/R1/reports/sales?by=day%3Bdrop", 400, refusal + "day;drop"},
        {"/v1/stores/R1/reports/sales?by=%20day", 400, refusal + " day"},
        {"/v1/stores/r1/reports/sales?by=Day", 404, "store 'r1' not found"},
        {"/v1/stores/R1/reports/sales?by=Day&from=2024-03-06&to=2024-03-05", 400,
         "the start of the period is after its end"},
    };
    for (const auto& c : refusals) {
        const Answer a = route(c.target);
        EXPECT_EQ(a.status, c.status) << c.target;
        EXPECT_EQ(a.message(), c.message) << c.target;
    }

    // A period without documents is answered in full, with an empty rows array and zero totals
    // rather than nulls or missing members.
    const json empty = body("reports/sales?from=2025-01-01&to=2025-01-31&by=category");
    EXPECT_EQ(empty,
              json::parse(R"({"currency":"MUR","from":"2025-01-01","to":"2025-01-31","by":"category",)"
                          R"("rows":[],"bills":0,"refunds":0,"taxable_minor":0,"tax_minor":0,"gross_minor":0})"));
}

// Sales by category and top items read the lines kept per document and item; they answer what
// the statements over every line of the period answered, as the items' categories stand now,
// while items move between categories after they were sold, a category comes to read as none and
// an item loses its category.
TEST_F(ReportRoutes, CategoriesAndTopItemsFromTheKeptLinesMatchTheLines) {
    // Reads a wider range than asked for and lets in_period decide per document. For 1 to 9 March
    // it reads from 29 February up to, but not including, 11 March. The spare days absorb the
    // session's time zone, which decides where a bare date starts when it is compared with
    // issued_at, while in_period uses the UTC date.
    constexpr std::string_view PERIOD = R"(
    SELECT d.id, d.kind = 'credit_note' AS credit, (d.issued_at AT TIME ZONE 'UTC')::date BETWEEN $2 AND $3 AS in_period
      FROM sale_document d
     WHERE d.store_id = $1 AND d.kind IN ('tax_invoice','bill_of_supply','credit_note')
       AND d.issued_at >= $2::date - 1 AND d.issued_at < $3::date + 2)";
    // Works from single lines, so it can stand as the reference. Counting distinct documents keeps
    // a bill with two lines in one category at one bill. A category that reads as
    // "none"/"Uncategorised" is turned into NULL before that count, so its documents and those of
    // items without a category are counted together, not once per group and then added. As sold,
    // FOOD comes to 1610 + 805 - 690 = 1725 with two bills and one refund.
    const std::string by_category = fmt::format(R"(
WITH d AS MATERIALIZED ({}), g AS MATERIALIZED (
    SELECT CASE WHEN c.code = 'none' AND c.name = 'Uncategorised' THEN NULL ELSE c.id END AS category_id,
           count(DISTINCT d.id) FILTER (WHERE NOT d.credit AND d.in_period) AS bills,
           count(DISTINCT d.id) FILTER (WHERE d.credit AND d.in_period) AS refunds,
           sum(CASE WHEN d.credit THEN -l.taxable_minor ELSE l.taxable_minor END) FILTER (WHERE d.in_period) AS taxable,
           sum(CASE WHEN d.credit THEN -l.tax_minor ELSE l.tax_minor END) FILTER (WHERE d.in_period) AS tax,
           sum(CASE WHEN d.credit THEN -l.gross_minor ELSE l.gross_minor END) FILTER (WHERE d.in_period) AS gross,
           bool_or(d.in_period) AS in_period
      FROM sale_line l JOIN d ON d.id = l.document_id JOIN item i ON i.id = l.item_id
      LEFT JOIN item_category c ON c.id = i.category_id
     GROUP BY 1)
SELECT json_agg(json_build_array(key, label, bills, refunds, taxable, tax, gross) ORDER BY gross DESC)::text
  FROM (SELECT COALESCE(c.code, 'none') AS key, COALESCE(c.name, 'Uncategorised') AS label,
               sum(g.bills)::bigint AS bills, sum(g.refunds)::bigint AS refunds, sum(g.taxable)::bigint AS taxable,
               sum(g.tax)::bigint AS tax, sum(g.gross)::bigint AS gross
          FROM g LEFT JOIN item_category c ON c.id = g.category_id
         GROUP BY 1, 2 HAVING bool_or(g.in_period)) r)",
                                                PERIOD);
    // The FILTER keeps lines outside the period out of the sums, and HAVING drops an item sold
    // solely outside it, whose sums would be NULL. Code and name come from the item as it stands
    // now. Equal gross is settled by sku in the final ordering.
    const std::string top_items = fmt::format(R"(
WITH d AS MATERIALIZED ({}), g AS MATERIALIZED (
    SELECT l.item_id,
           sum(CASE WHEN d.credit THEN -l.qty_milli ELSE l.qty_milli END) FILTER (WHERE d.in_period) AS qty,
           sum(CASE WHEN d.credit THEN -l.gross_minor ELSE l.gross_minor END) FILTER (WHERE d.in_period) AS gross
      FROM sale_line l JOIN d ON d.id = l.document_id
     GROUP BY l.item_id HAVING bool_or(d.in_period))
SELECT json_agg(json_build_array(sku, name, qty, gross) ORDER BY gross DESC, sku)::text
  FROM (SELECT i.sku, i.name, sum(g.qty)::bigint AS qty, sum(g.gross)::bigint AS gross
          FROM g JOIN item i ON i.id = g.item_id GROUP BY i.sku, i.name ORDER BY gross DESC LIMIT 20) r)",
                                              PERIOD);

    const Uuid food = category("FOOD", "Food");
    const Uuid home = category("HOME", "Home");
    const Uuid rice = item("RICE", food);
    const Uuid dhal = item("DHAL", food);
    const Uuid broom = item("BROOM", home);
    const Uuid soap = item("SOAP", home);
    const Uuid misc = item("MISC");
    // RICE appears twice on this bill, so its two lines have to be added up per document and item:
    // 690 + 920 = 1610, still one bill.
    const Uuid first = document({.kind = "tax_invoice",
                                 .at = "2024-03-05 09:15+00",
                                 .taxable = 2600,
                                 .tax = 390,
                                 .lines = {{rice, 600, 90}, {broom, 500, 75}, {soap, 700, 105}, {rice, 800, 120}}});
    document({.kind = "tax_invoice",
              .at = "2024-03-06 10:00+00",
              .taxable = 1400,
              .tax = 210,
              .lines = {{broom, 400, 60}, {soap, 300, 45}, {dhal, 700, 105}}});
    document({.kind = "bill_of_supply", .at = "2024-03-07 11:00+00", .taxable = 900, .lines = {{misc, 900, 0}}});
    // Takes back all of the soap but just one of the two RICE lines, so RICE keeps 920 of its
    // 1610.
    document({.kind = "credit_note",
              .at = "2024-03-08 12:00+00",
              .taxable = 1300,
              .tax = 195,
              .lines = {{soap, 700, 105}, {rice, 600, 90}},
              .reverses = first});
    // Outside the period, but inside the range the statements read.
    document({.kind = "tax_invoice", .at = "2024-03-10 09:00+00", .taxable = 100, .lines = {{dhal, 100, 0}}});

    struct Case {
        std::string name;
        std::string change;  // SQL run before the reports are compared, on the shop's items
        db::Params params;
    };
    // The changes pile up; a case can't be moved or run alone without changing what it tests. HOME
    // has already lost soap and broom when it is renamed, so its merging with items that have no
    // category shows in the last case. There the two return to HOME and share one row with MISC:
    // 1380 + 900 = 2280 over three bills and one refund.
    const std::vector<Case> cases = {
        {"as sold", "", {}},
        {"an item moved to another category", "UPDATE item SET category_id = $1 WHERE id = $2", {food, soap}},
        {"the other item of that category moved too", "UPDATE item SET category_id = $1 WHERE id = $2", {food, broom}},
        {"a category that reads as none",
         "UPDATE item_category SET code = 'none', name = 'Uncategorised' WHERE id = $1",
         {home}},
        {"an item without a category", "UPDATE item SET category_id = NULL WHERE id = $1", {rice}},
        {"every item back where it was sold",
         "UPDATE item SET category_id = CASE WHEN id = $3 THEN $4::uuid ELSE $1::uuid END WHERE id IN ($2, $3, $5)",
         {home, soap, rice, food, broom}},
    };
    for (const Case& c : cases) {
        // Changes the tables directly, after the documents were stored, so the answers below must
        // follow the current categories without anything being sold again.
        if (!c.change.empty()) pool().execute(c.change, c.params);
        // Ends on 9 March so that the DHAL bill of the 10th is left out by the report as it is by
        // in_period.
        const json r = body("reports/sales?from=2024-03-01&to=2024-03-09&by=category");
        json rows = json::array();
        for (const auto& row : r.at("rows")) {
            rows.push_back(json::array({row["key"], row["label"], row["bills"], row["refunds"], row["taxable_minor"],
                                        row["tax_minor"], row["gross_minor"]}));
        }
        // Must stay the same period as in the two addresses requested in this loop, or the
        // reference and the report would cover different days.
        const db::Params period{shop.store_id, std::string("2024-03-01"), std::string("2024-03-09")};
        // json_agg yields NULL, not [], over no rows, so the seeded period has to contain lines
        // for this text to be read.
        EXPECT_EQ(rows, json::parse(pool().query_one(by_category, period).get<std::string>(0))) << c.name;
        json top = json::array();
        // This report answers with a bare array, without the rows member and totals that the sales
        // report wraps around its rows.
        for (const auto& row : body("reports/top-items?from=2024-03-01&to=2024-03-09")) {
            top.push_back(json::array({row["sku"], row["name"], row["qty_milli"], row["gross_minor"]}));
        }
        EXPECT_EQ(top, json::parse(pool().query_one(top_items, period).get<std::string>(0))) << c.name;
    }
}

// Runs each period against four reports. Top items is not among them because it answers a reversed
// period with an empty array instead of a refusal.
TEST_F(ReportRoutes, PeriodsAreReadAndRefusedAlikeByEveryReport) {
    struct Case {
        std::string query;
        int status;
        std::string starts;  // of the plain-text refusal or the JSON message
    };
    // A date that can't be read, an empty one or a repeated parameter fails while the query string
    // is parsed and gives plain text. A reversed period parses well and is refused afterwards with
    // a JSON message. The two accepted cases lie in the first and the last year that four digits
    // can hold, and the unknown page parameter is ignored.
    const std::vector<Case> cases = {
        {"from=2024-2-5&to=2024-03-01", 400, "Failed to deserialize query string"},
        {"to=2024-13-01", 400, "Failed to deserialize query string"},
        {"from=", 400, "Failed to deserialize query string"},
        {"to=2024-03-01&to=2024-03-02", 400, "Failed to deserialize query string"},
        {"from=2024-03-20&to=2024-03-10", 400, "the start of the period is after its end"},
        {"from=9999-12-01&to=9999-12-31", 200, ""},
        {"from=0001-01-01&to=0001-01-31&page=2", 200, ""},
    };
    for (const std::string path : {"reports/sales", "reports/payments", "reports/vat", "reports/purchases"}) {
        for (const auto& c : cases) {
            const Answer a = route(path + "?" + c.query);
            EXPECT_EQ(a.status, c.status) << path << "?" << c.query << ": " << a.body;
            // Tells the two kinds of refusal apart by the first character. Accepted cases have an
            // empty starts, which matches any text, so for them the status alone is tested.
            const std::string text = a.body.starts_with("{") ? a.message() : a.body;
            EXPECT_TRUE(text.starts_with(c.starts)) << path << "?" << c.query << ": " << a.body;
        }
    }
    EXPECT_EQ(route("reports/vat?from=2024-03-01").status, 200);  // ends today
    EXPECT_EQ(route("/v1/stores/Q9/reports/vat").message(), "store 'Q9' not found");
}

// First the tenders of one day, where from and to are the same date and both ends are included,
// then two separate days for the ranking of items.
TEST_F(ReportRoutes, PaymentsCountTendersAndTopItemsRankNetSales) {
    const Uuid rice = item("RICE");
    // Paid in two parts, so it counts once under cash and once under card. The refund after it
    // lowers cash to 700 - 200 = 500 but leaves the count at 1, since count covers payments taken
    // and not refunds.
    const Uuid bill = document({.kind = "tax_invoice",
                                .at = "2024-03-05 10:00+00",
                                .taxable = 1000,
                                .lines = {{rice, 1000, 0}},
                                .pays = {{"cash", 700}, {"card", 300}}});
    document({.kind = "credit_note",
              .at = "2024-03-05 11:00+00",
              .taxable = 200,
              .pays = {{"cash", 200}},
              .reverses = bill});
    // A method used only to refund.
    document({.kind = "credit_note",
              .at = "2024-03-05 12:00+00",
              .taxable = 50,
              .pays = {{"store_credit", 50}},
              .reverses = bill});
    // Left out of the payments: counted, it would raise card from 300 to 390 and its count to 2.
    document(
        {.kind = "debit_note", .at = "2024-03-05 12:00+00", .taxable = 90, .pays = {{"card", 90}}, .reverses = bill});
    document({.kind = "proforma", .at = "2024-03-05 12:00+00", .taxable = 90, .pays = {{"cash", 90}}});
    document({.kind = "tax_invoice", .at = "2024-03-05 13:00+00", .taxable = 80, .pays = {{"account", 80}}});
    const json p = body("reports/payments?from=2024-03-05&to=2024-03-05");
    // Methods run from the highest net amount to the lowest. store_credit, which was just used to
    // refund, still gets a row, with a count of 0 and a negative amount.
    EXPECT_EQ(p.at("rows"),
              json::parse(R"([{"method":"cash","count":1,"amount_minor":500,"refunded_minor":200},)"
                          R"({"method":"card","count":1,"amount_minor":300,"refunded_minor":0},)"
                          R"({"method":"account","count":1,"amount_minor":80,"refunded_minor":0},)"
                          R"({"method":"store_credit","count":0,"amount_minor":-50,"refunded_minor":50}])"));
    // The sum of the net amounts: 500 + 300 + 80 - 50.
    EXPECT_EQ(p.at("total_minor"), 830);

    // 25 items sold on one day: the 20 best. Then 1.5 of one item sold in two lines at two prices,
    // 0.5 of it returned, and its name changed since.
    for (int i = 1; i <= 25; ++i) {
        // Item i sells for i * 100, so the ranking is known beforehand: I25 leads with 2500, I06
        // is twentieth with 600, and I01 to I05 are cut off.
        sale("tax_invoice", "2024-04-01 10:00+00", i * 100, 0, item(fmt::format("I{:02}", i)));
    }
    const Uuid flour = item("FLOUR");
    // The last number of a line is its quantity in thousandths. The two lines add up to 1500 for
    // 900, and the credit note takes off 500 for 300, which leaves the 1000 and 600 expected
    // below.
    const Uuid sold = document({.kind = "tax_invoice",
                                .at = "2024-04-02 10:00+00",
                                .taxable = 900,
                                .lines = {{flour, 600, 0, {}, 1000}, {flour, 300, 0, {}, 500}}});
    document({.kind = "credit_note",
              .at = "2024-04-02 11:00+00",
              .taxable = 300,
              .lines = {{flour, 300, 0, {}, 500}},
              .reverses = sold});
    // Renamed after the sale, to show that the report gives the item's present name.
    pool().execute("UPDATE item SET name = 'Flour, 1 kg' WHERE id = $1", {flour});

    const json top = body("reports/top-items?from=2024-04-01&to=2024-04-01");
    // Stops the test here if the size is wrong, because front() and back() below may not be called
    // on an empty array.
    ASSERT_EQ(top.size(), 20u);
    EXPECT_EQ(top.front(), json::parse(R"({"sku":"I25","name":"Item I25","qty_milli":1000,"gross_minor":2500})"));
    EXPECT_EQ(top.back().at("sku"), "I06");
    EXPECT_EQ(body("reports/top-items?from=2024-04-02&to=2024-04-02"),
              json::parse(R"([{"sku":"FLOUR","name":"Flour, 1 kg","qty_milli":1000,"gross_minor":600}])"));
    // Reversed: nothing rather than a refusal.
    EXPECT_EQ(body("reports/top-items?from=2024-04-20&to=2024-04-10"), json::array());
    // The same reversed period that top items has just answered with an empty array.
    EXPECT_EQ(route("reports/payments?from=2024-04-20&to=2024-04-10").status, 400);
}

// Each step adds its documents to those of the steps before it and then asks for the whole of
// March again, so the expected figures are running totals and the order of the steps matters.
TEST_F(ReportRoutes, TheVatReturnStepByStep) {
    const Uuid rice = item("RICE");
    const Uuid grocer = supplier("Grocer");
    // Filled in by one step and used by a later one. The lambdas must capture these by reference:
    // the steps are all built before the first one runs, and a copy would keep the empty ids.
    Uuid invoice;
    Uuid received;
    struct Step {
        std::string label;
        std::function<void()> act;
        // Holds just the members the step is about; the others are left unchecked for that step.
        json expected;  // the members of the answer to compare
    };
    // The tax on sales runs 150, 120, 135, and then 180 once the income entry adds 45, which
    // raises the tax total but not the taxable amount or the gross. Input tax is the expense's 60
    // plus 60 from the first purchase, so 180 - 120 = 60 is payable. The purchase return leaves
    // input tax as it was. The last purchase lifts it to 720 and turns the result negative, 180 -
    // 720 = -540, rather than stopping at zero.
    const std::vector<Step> steps = {
        {"an invoice", [&] { invoice = sale("tax_invoice", "2024-03-05 10:00+00", 1000, 150, rice); },
         json::parse(R"({"lines":[{"rate_bps":1500,"taxable_minor":1000,"tax_minor":150}],"taxable_minor":1000,)"
                     R"("tax_minor":150,"gross_minor":1150,"net_payable_minor":150})")},
        {"a credit note", [&] { sale("credit_note", "2024-03-06 10:00+00", 200, 30, rice, invoice); },
         json::parse(R"({"lines":[{"rate_bps":1500,"taxable_minor":800,"tax_minor":120}]})")},
        {"a debit note", [&] { sale("debit_note", "2024-03-07 10:00+00", 100, 15, rice, invoice); },
         json::parse(R"({"lines":[{"rate_bps":1500,"taxable_minor":900,"tax_minor":135}],"gross_minor":1035})")},
        {"a zero-rated sale and one without a component",
         [&] {
             // Two lines without tax that are treated differently. The first has a component at
             // rate 0 and gets a line of its own in the return. The second has no component and is
             // left out of the totals too: taxable becomes 900 + 500 = 1400, although the document
             // says 800.
             document({.kind = "bill_of_supply",
                       .at = "2024-03-08 10:00+00",
                       .taxable = 800,
                       .lines = {{rice, 500, 0, {{0, 0}}}, {rice, 300, 0}}});
         },
         json::parse(R"({"lines":[{"rate_bps":1500,"taxable_minor":900,"tax_minor":135},)"
                     R"({"rate_bps":0,"taxable_minor":500,"tax_minor":0}],"taxable_minor":1400,"gross_minor":1535})")},
        {"an income entry with tax", [&] { ledger("income", "2024-03-09", 45); },
         json::parse(R"({"taxable_minor":1400,"tax_minor":180,"gross_minor":1535,"net_payable_minor":180})")},
        {"an expense entry", [&] { ledger("expense", "2024-03-10", 60); },
         json::parse(R"({"input_expenses_minor":60,"input_total_minor":60,"net_payable_minor":120})")},
        {"a voided expense, and one dated outside",
         [&] {
             // The final true marks the entry as voided, so its 70 stays out of the input tax.
             ledger("expense", "2024-03-10", 70, true);
             // Dated one day after the end of the period.
             ledger("expense", "2024-04-01", 80);
         },
         json::parse(R"({"input_expenses_minor":60})")},
        {"a draft and a cancelled purchase",
         [&] {
             // Neither of these two has a date of receipt, and their tax of 99 each must not reach
             // the input tax.
             purchase(grocer, "draft", std::nullopt, 999, 99);
             purchase(grocer, "cancelled", std::nullopt, 999, 99);
         },
         json::parse(R"({"input_purchases_minor":0})")},
        {"a received purchase", [&] { received = purchase(grocer, "received", "2024-03-11 10:00+00", 460, 60); },
         json::parse(R"({"input_purchases_minor":60,"input_total_minor":120,"net_payable_minor":60})")},
        {"its return", [&] { purchase_return(received, grocer, "2024-03-12 10:00+00", 115); },
         json::parse(R"({"input_purchases_minor":60})")},
        {"input above output", [&] { purchase(grocer, "received", "2024-03-13 10:00+00", 4600, 600); },
         json::parse(R"({"input_purchases_minor":660,"input_total_minor":720,"net_payable_minor":-540})")},
    };
    for (const auto& s : steps) {
        // Has to come before the request, since the expected figures include this step's own
        // documents.
        s.act();
        const json vat = body("reports/vat?from=2024-03-01&to=2024-03-31");
        for (const auto& [key, value] : s.expected.items()) {
            // Compares the whole value, so for lines an extra or a missing rate fails as well as a
            // wrong amount.
            EXPECT_EQ(vat.at(key), value) << s.label << ": " << key;
        }
    }
    EXPECT_EQ(body("reports/vat?from=2025-01-01&to=2025-01-31"),
              json::parse(R"({"currency":"MUR","from":"2025-01-01","to":"2025-01-31","lines":[],"taxable_minor":0,)"
                          R"("tax_minor":0,"gross_minor":0,"input_purchases_minor":0,"input_expenses_minor":0,)"
                          R"("input_total_minor":0,"net_payable_minor":0})"));
}

// Rows are built per supplier from deliveries received in the period and returns made in it, each
// judged by its own date.
TEST_F(ReportRoutes, PurchasesPerSupplier) {
    const Uuid grocer = supplier("Grocer");
    const Uuid baker = supplier("Baker");
    const Uuid alpha = supplier("Alpha");
    const Uuid retired = supplier("Retired");
    const Uuid free_goods = supplier("Freebies");
    // Belongs to another tenant, yet delivers to this shop's store below; its 5000 must not
    // appear.
    const Uuid stranger = supplier("Stranger", shop.add_tenant());
    // A supplier no longer active keeps its row for what it delivered.
    pool().execute("UPDATE supplier SET active = FALSE WHERE id = $1", {retired});
    const Uuid other_store = shop.add_store("R2", "UTC");

    purchase(grocer, "received", "2024-03-05 10:00+00", 1150, 150);
    const Uuid second = purchase(grocer, "received", "2024-03-06 10:00+00", 2300, 300);
    // Lowers the net amount to 3450 - 460 = 2990 but leaves the two deliveries, the received
    // amount and the tax of 450 untouched.
    purchase_return(second, grocer, "2024-03-07 10:00+00", 460);
    // Only a return in the period: its delivery lies before it.
    const Uuid old = purchase(baker, "received", "2024-02-20 10:00+00", 1000, 0);
    // Gives Baker a row with no deliveries and a net of -300.
    purchase_return(old, baker, "2024-03-08 10:00+00", 300);
    purchase(alpha, "received", "2024-03-09 10:00+00", 700, 0);
    purchase(retired, "received", "2024-03-09 10:00+00", 700, 0);
    // A delivery worth nothing still counts as one and still gives its supplier a row.
    purchase(free_goods, "received", "2024-03-10 10:00+00", 0, 0);
    // Not counted: ordered in the period but received after it, a draft, another store, another tenant's supplier.
    purchase(alpha, "received", "2024-04-01 10:00+00", 5000, 0);
    // This and the other purchases left out are 5000 each, far above the expected amounts, so one
    // that slipped in would show at once in the totals.
    purchase(alpha, "draft", std::nullopt, 5000, 0);
    purchase(alpha, "received", "2024-03-09 10:00+00", 5000, 0, other_store);
    purchase(stranger, "received", "2024-03-09 10:00+00", 5000, 0);

    const json r = body("reports/purchases?from=2024-03-01&to=2024-03-31");
    // Sorted by the amount received, highest first, and then by name. Net can't be the key,
    // because Baker with -300 stands before Freebies with 0. Alpha and Retired, both at 700, show
    // the order by name.
    EXPECT_EQ(r.at("rows"), json::parse(R"([
        {"supplier":"Grocer","deliveries":2,"received_minor":3450,"tax_minor":450,"returned_minor":460,"net_minor":2990},
        {"supplier":"Alpha","deliveries":1,"received_minor":700,"tax_minor":0,"returned_minor":0,"net_minor":700},
        {"supplier":"Retired","deliveries":1,"received_minor":700,"tax_minor":0,"returned_minor":0,"net_minor":700},
        {"supplier":"Baker","deliveries":0,"received_minor":0,"tax_minor":0,"returned_minor":300,"net_minor":-300},
        {"supplier":"Freebies","deliveries":1,"received_minor":0,"tax_minor":0,"returned_minor":0,"net_minor":0}])"));
    // 3450 + 700 + 700; the returns of 460 and 300 are totalled separately and not taken off here.
    EXPECT_EQ(r.at("received_minor"), 4850);
    EXPECT_EQ(r.at("returned_minor"), 760);
    EXPECT_EQ(r.at("tax_minor"), 450);
    EXPECT_EQ(body("reports/purchases?from=2025-01-01&to=2025-01-31").at("rows"), json::array());
}

// Seeds 123 documents: three with numbers chosen for the searches, and 120 training ones to exceed
// the default limit of 100.
TEST_F(ReportRoutes, TheDocumentsListFiltersAndLimits) {
    const Uuid priya = cashier("priya", "Priya Ramdin");
    const Uuid first = document({.kind = "tax_invoice",
                                 .at = "2024-03-05 10:00+00",
                                 .taxable = 100,
                                 .tax = 15,
                                 .cashier = priya,
                                 .fiscal = "acked"},
                                "R1-A01-000001");
    document({.kind = "credit_note",
              .at = "2024-03-05 11:00+00",
              .taxable = 50,
              .reverses = first,
              .fiscal = "pending",
              .held = true,
              .failure = "already registered"},
             "R1-B02-000002");
    // The latest of all the documents, so it heads the list whenever no filter excludes it.
    document({.kind = "proforma", .at = "2024-03-05 12:00+00", .taxable = 10}, "R1-X/7");
    // One second apart, from 10:00:00 to 10:01:59, and days before the three above, so they fill
    // the list without displacing its first entries.
    for (int i = 0; i < 120; ++i) {
        document({.kind = "training", .at = fmt::format("2024-03-01 10:{:02}:{:02}+00", i / 60, i % 60)});
    }

    const json all = body("documents?kind=tax_invoice");
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0],
              json::parse(R"({"number":"R1-A01-000001","kind":"tax_invoice","issued_at":"2024-03-05T10:00:00Z",)"
                          R"("taxable_minor":100,"tax_minor":15,"gross_minor":115,"cashier":"Priya Ramdin",)"
                          R"("fiscal_state":"acked","authority_ref":"IRN-R1-A01-000001","failure_reason":null,)"
                          R"("held_by_authority":false,"reverses":null})"));
    const json note = body("documents?kind=credit_note").at(0);
    EXPECT_EQ(note.at("reverses"), "R1-A01-000001");
    EXPECT_EQ(note.at("held_by_authority"), true);
    EXPECT_EQ(note.at("failure_reason"), "already registered");
    // Without a cashier the member is present and null; at() would throw if it were missing.
    EXPECT_EQ(note.at("cashier"), nullptr);
    const json bare = body("documents?kind=proforma").at(0);
    EXPECT_EQ(bare.at("fiscal_state"), nullptr);
    // A document without a fiscal record has a null state, but this flag still reads as false.
    EXPECT_EQ(bare.at("held_by_authority"), false);

    struct Case {
        std::string query;
        std::size_t rows;
        std::string first = "";  // the newest number answered, when it matters
    };
    // A limit below 1 is raised to 1, and the large ones return all 123. kind is compared exactly,
    // and an unknown one gives an empty list, not a refusal. An empty kind or a blank q means no
    // filter. q ignores case and is used as a pattern, so "%" alone matches each number. page has
    // no effect.
    const std::vector<Case> cases = {
        {"", 100, "R1-X/7"},
        {"limit=0", 1, "R1-X/7"},
        {"limit=-5", 1},
        {"limit=10000", 123},
        {"limit=500", 123},
        {"kind=", 100},
        {"kind=TAX_INVOICE", 0},
        {"kind=%27", 0},
        {"q=a01", 1, "R1-A01-000001"},
        {"q=A01", 1, "R1-A01-000001"},
        {"q=%20%20", 100},
        {"q=%25&limit=500", 123},
        {"q=b_2", 1, "R1-B02-000002"},  // "_" is any one character
        {"q=%5C", 0},                   // a lone "\" escapes the closing "%"
        {"q=1%25x", 1, "R1-X/7"},       // "%" is any run of characters
        {"q=%C3%812", 0},               // Á2 folds to a2: no number holds it
        {"page=3&limit=2", 2},
    };
    for (const auto& c : cases) {
        const json list = body("documents?" + c.query);
        EXPECT_EQ(list.size(), c.rows) << c.query;
        // EXPECT lets the test go on after a wrong size, so an empty list has to be kept away from
        // list[0].
        if (!c.first.empty() && !list.empty()) {
            EXPECT_EQ(list[0].at("number"), c.first) << c.query;
        }
    }
    // Unlike kind, an empty limit is refused. The long number is one more than a signed 64-bit
    // integer can hold, so it fails while being parsed instead of being lowered like an ordinary
    // large limit.
    for (const std::string query : {"limit=", "limit=1e3", "limit=9223372036854775808", "limit=ten", "kind=a&kind=b"}) {
        const Answer a = route("documents?" + query);
        EXPECT_EQ(a.status, 400) << query;
        EXPECT_TRUE(a.body.starts_with("Failed to deserialize query string")) << query << ": " << a.body;
    }
    EXPECT_EQ(route("/v1/stores/r1/documents").status, 404);
}

// Today's figures come first, while the seeded sales are the whole content of the shop; the stock
// cases follow.
TEST_F(ReportRoutes, TheDashboardsTrendAndLowStock) {
    // Read once and reused, so the seeded times and the days expected in the trend are the same
    // date.
    const std::string day = today();
    const Uuid rice = item("RICE");
    // Three sales of 100, 100 and 101, and a credit note of 300 (over a sale of another day).
    const Uuid old = sale("tax_invoice", "2024-03-05 10:00+00", 1000, 0, rice);
    for (const std::int64_t amount : {100, 100, 101}) sale("tax_invoice", local(day, "09:00"), amount, 0, rice);
    sale("credit_note", local(day, "10:00"), 300, 0, rice, old);
    sale("proforma", local(day, "11:00"), 999, 0, rice);
    document({.kind = "tax_invoice", .at = local(day, "12:00"), .taxable = 50, .pays = {{"card", 50}}});

    const json d = body("dashboard");
    EXPECT_EQ(d.at("today_sales_minor"), 51);  // 351 less 300
    EXPECT_EQ(d.at("today_transactions"), 4);
    // 351 over four sales is 87.75, and the fraction is dropped. The refund plays no part in it:
    // 51 over four would give 12.
    EXPECT_EQ(d.at("today_average_minor"), 87);
    EXPECT_EQ(d.at("today_refunds_minor"), 300);
    // Cash is 100 + 100 + 101; the credit note's 300 is not taken off.
    EXPECT_EQ(d.at("payment_split"),
              json::parse(R"([{"method":"cash","amount_minor":301},{"method":"card","amount_minor":50}])"));
    // The trend shows sales before refunds, 351, where today_sales_minor shows 51.
    EXPECT_EQ(d.at("trend").back(), (json{{"day", day}, {"sales_minor", 351}, {"transactions", 4}}));
    // Seven entries with today as the last, so the first is six days back. Days without sales are
    // filled in with zeros.
    EXPECT_EQ(d.at("trend").at(0),
              (json{{"day", add_days(*parse_calendar_date(day), -6)->iso()}, {"sales_minor", 0}, {"transactions", 0}}));
    EXPECT_EQ(d.at("recent").size(), 7u);
    // None of the seven documents was given a fiscal state, and having none counts as
    // unfiscalised, the proforma and the old sale included.
    EXPECT_EQ(d.at("unfiscalised"), 7);

    struct Days {
        std::string query;
        std::size_t entries;
    };
    // days is held between 1 and 90: zero and negative values give today alone, and larger ones
    // give 90.
    for (const auto& c : std::vector<Days>{{"", 7},
                                           {"days=1", 1},
                                           {"days=0", 1},
                                           {"days=-3", 1},
                                           {"days=365", 90},
                                           {"days=90", 90},
                                           {"days=2147483647", 90}}) {
        const json trend = body("dashboard?" + c.query).at("trend");
        EXPECT_EQ(trend.size(), c.entries) << c.query;
        EXPECT_EQ(trend.back().at("day"), day) << c.query;
    }
    // 2147483648 is one past a signed 32-bit integer and is refused, whereas the value just below
    // it is accepted above and cut to 90.
    for (const std::string query : {"days=", "days=2147483648", "days=1.5", "days=1&days=2"}) {
        EXPECT_EQ(route("dashboard?" + query).status, 400) << query;
    }

    // Low stock: under the item's level, or under ten units without one; strictly.
    struct Stock {
        std::string sku;
        // In thousandths of a unit, like the movements: 5000 is a level of five.
        std::optional<std::int64_t> level;
        std::vector<std::int64_t> movements;  // none: never moved in the store
        bool low;
    };
    // Pairs on both sides of each limit: 9999 is low without a level and 10000 is not, 4999 is low
    // at level 5000 and 5000 is not. Stock is the sum of the movements, so 1000 and -1000 leave 0,
    // which is not under a level of 0. An item that never moved is left out even though it has a
    // level.
    const std::vector<Stock> stock_cases = {
        {"NOLEVEL-9999", std::nullopt, {9999}, true},
        {"NOLEVEL-10", std::nullopt, {10000}, false},
        {"LEVEL5-4", 5000, {4999}, true},
        {"LEVEL5-5", 5000, {5000}, false},
        {"LEVEL20-15", 20000, {15000}, true},
        {"LEVEL0-0", 0, {1000, -1000}, false},
        {"LEVEL0-NEG", 0, {-250}, true},
        {"NEVER", 5000, {}, false},
    };
    for (const auto& s : stock_cases) {
        const Uuid id = item(s.sku, std::nullopt, s.level);
        for (const auto m : s.movements) stock(id, m);
    }
    const json low = body("dashboard").at("low_stock");
    // Runs from the lowest stock to the highest, not by how far each item is below its level:
    // LEVEL20-15 lacks 5000 and still comes last.
    EXPECT_EQ(
        only(low, {"sku", "on_hand_milli"}),
        json::parse(R"([{"sku":"LEVEL0-NEG","on_hand_milli":-250},{"sku":"LEVEL5-4","on_hand_milli":4999},)"
                    R"({"sku":"NOLEVEL-9999","on_hand_milli":9999},{"sku":"LEVEL20-15","on_hand_milli":15000}])"));
    // Ten more items under ten units bring the low ones to fourteen, and the list stops at eight.
    for (int i = 0; i < 10; ++i) stock(item(fmt::format("LOW{}", i)), 100 + i);
    EXPECT_EQ(body("dashboard").at("low_stock").size(), 8u);
}

// Takings and bills cover the lane's open shift, while unfiscalised covers the lane's documents
// whether or not a shift is open.
TEST_F(ReportRoutes, TheLanesAndTheirOpenShifts) {
    const Uuid lane1 = shop.lane("01");
    // Added before lane 02, so that the expected order shows sorting by code and not by creation.
    const Uuid lane3 = shop.add_till("03");
    const Uuid lane2 = shop.add_till("02");
    // An inactive lane stays in the list.
    pool().execute("UPDATE till SET active = FALSE WHERE id = $1", {lane3});
    // Already closed, so neither its cashier nor its float of 1000 may appear for lane 01.
    shift(lane1, "Old shift", "2024-03-04 09:00+00", 1000, "2024-03-04 18:00+00");
    shift(lane1, "Priya", "2024-03-05 09:00+00", 5000);
    // Leaving fiscal out stores a document without a fiscal record, which counts as unfiscalised.
    auto on = [&](const Uuid& till, std::string_view kind, std::string_view at, std::int64_t gross,
                  std::optional<std::string> fiscal = std::nullopt) {
        return document(
            {.kind = std::string(kind), .at = std::string(at), .taxable = gross, .till = till, .fiscal = fiscal});
    };
    // One second before the shift opens, so its 500 is not in the takings. The next bill falls
    // exactly on the opening time and is: 500 + 300 = 800 over two bills.
    const Uuid before = on(lane1, "tax_invoice", "2024-03-05 08:59:59+00", 500, "acked");
    on(lane1, "tax_invoice", "2024-03-05 09:00+00", 500, "acked");
    on(lane1, "bill_of_supply", "2024-03-05 10:00+00", 300, "pending");
    // A credit note in the shift neither adds nor takes away, and has no fiscal record.
    document({.kind = "credit_note", .at = "2024-03-05 11:00+00", .taxable = 200, .till = lane1, .reverses = before});
    // No shift is open on this lane, so the 700 gives no takings and no bill, but it does count as
    // unfiscalised.
    on(lane2, "tax_invoice", "2024-03-05 10:00+00", 700);

    // The 2 for lane 01 are the pending bill of supply and the credit note; the two acked invoices
    // are not counted.
    EXPECT_EQ(body("lanes"), json::parse(R"([
        {"till_code":"01","name":"Lane 1","cashier":"Priya","opened_at":"2024-03-05T09:00:00Z",
         "opening_float_minor":5000,"takings_minor":800,"bills":2,"unfiscalised":2},
        {"till_code":"02","name":"Lane 02","cashier":null,"opened_at":null,"opening_float_minor":null,
         "takings_minor":0,"bills":0,"unfiscalised":1},
        {"till_code":"03","name":"Lane 03","cashier":null,"opened_at":null,"opening_float_minor":null,
         "takings_minor":0,"bills":0,"unfiscalised":0}])"));
    // A store just added has no lanes and is answered with an empty array, where an unknown store
    // code gets a 404.
    shop.add_store("R2", "UTC");
    EXPECT_EQ(body("/v1/stores/R2/lanes"), json::array());
    EXPECT_EQ(route("/v1/stores/r1/lanes").status, 404);
}

}  // namespace
}  // namespace tarvenel::test::reports
