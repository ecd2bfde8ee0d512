// The read side over the real HTTP server: one day of every document kind through every route,
// the store's local day in zones around the world, the faults of double-counted taxable and
// totals beyond 64 bits, and who may call what.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "reports_seed.hpp"

namespace tarvenel::test::reports {
namespace {

using json = nlohmann::ordered_json;

// Tests the store's read routes from outside: a test writes rows straight into the tables, asks a
// route for JSON and compares single values or whole arrays with sums worked out by hand.
// Googletest builds the fixture anew for each test, so rows never carry over from one test to
// another, but inside a test they pile up, and scenes that share a store keep to separate dates.
// The store's zone is the state that matters most, since it decides on which local day an instant
// falls; tests that name calendar dates set it before asking. Most cases sit in tables of path,
// JSON pointer and expected value that one loop works through.
class ReportsHttp : public ReportsShop {};

// The value at a JSON pointer, or null when there is none.
json pick(const json& doc, const std::string& pointer) {
    // An empty pointer means the whole document, which is how a case compares an answer that is a
    // bare array. Asking contains() first turns a missing path into null, so the comparison fails
    // with its label instead of at() throwing out of the loop.
    const json::json_pointer at(pointer);
    return doc.contains(at) ? doc.at(at) : json();
}

// Whether a captured line holds the text.
bool logged(const LogCapture& log, std::string_view text) {
    // The lines are held in a local so that begin() and end() belong to the same vector.
    const std::vector<std::string> lines = log.lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
}

// Keeps the array's order, so callers can check sorting as well as content. An element without the
// key, or with a value that is not a string, throws and fails the test.
std::vector<std::string> strings_at(const json& array, std::string_view key) {
    std::vector<std::string> out;
    for (const auto& e : array) out.push_back(e.at(std::string(key)).get<std::string>());
    return out;
}

TEST_F(ReportsHttp, OneDayOfEveryKindThroughEveryRoute) {
    // Read once, so that the rows, the period asked for and the expected trend entry all name the
    // same date.
    const std::string day = today();
    const Uuid soap = item("SOAP");
    // The opening float of 5000 must not show up in the lane's takings, which are expected to be
    // the 2300 of the invoice alone.
    shift(shop.lane("01"), "Priya", local(day, "00:00"), 5000);
    // The only sale of the day, 2000 + 300 = 2300, and the only document with an acknowledged
    // fiscal record. The other four have none, hence the 4 unfiscalised on both the dashboard and
    // the lane.
    const Uuid invoice = document({.kind = "tax_invoice",
                                   .at = local(day, "10:00"),
                                   .taxable = 2000,
                                   .tax = 300,
                                   .lines = {{soap, 2000, 300, {{1500, 300}}}},
                                   .pays = {{"cash", 2300}},
                                   .fiscal = "acked"});
    // A credit note is written with positive amounts, and the reports subtract it because of its
    // kind: 2300 - 1150 leaves 1150 gross. Its quantity of 1000 cancels the invoice's, so top
    // items show qty_milli 0 beside a gross of 1150.
    sale("credit_note", local(day, "11:00"), 1000, 150, soap, invoice);
    // Adds 100 + 15 to the VAT return: 2000 - 1000 + 100 = 1100 taxable and 300 - 150 + 15 = 165
    // tax, 1265 together. Its card tender must appear neither in the payments report nor in the
    // dashboard's split.
    document({.kind = "debit_note",
              .at = local(day, "12:00"),
              .taxable = 100,
              .tax = 15,
              .lines = {{soap, 100, 15, {{1500, 15}}}},
              .pays = {{"card", 115}},
              .reverses = invoice});
    // Proforma and training documents must leave every money figure alone. They still appear in
    // the document lists and in the unfiscalised counts.
    sale("proforma", local(day, "13:00"), 400, 60, soap);
    sale("training", local(day, "14:00"), 800, 120, soap);

    const std::string period = "from=" + day + "&to=" + day;
    struct Case {
        std::string path;
        std::string pointer;
        json expected;
    };
    // Some dashboard figures are net of refunds and some are not: today's sales are 2300 - 1150 =
    // 1150, while the average, the payment split and the trend keep the full 2300. Objects of
    // ordered_json compare in key order, so the expected ones must list their keys as the answer
    // does.
    const std::vector<Case> cases = {
        {"reports/sales?" + period, "/gross_minor", 1150},
        {"reports/sales?" + period, "/bills", 1},
        {"reports/sales?" + period, "/refunds", 1},
        {"reports/sales?" + period, "/rows/0/taxable_minor", 1000},
        {"reports/sales?" + period + "&by=category", "/gross_minor", 1150},
        {"reports/payments?" + period, "/rows",
         json::parse(R"([{"method":"cash","count":1,"amount_minor":1150,"refunded_minor":1150}])")},
        {"reports/top-items?" + period, "",
         json::parse(R"([{"sku":"SOAP","name":"Item SOAP","qty_milli":0,"gross_minor":1150}])")},
        // The debit note's tax counts in the VAT return only.
        {"reports/vat?" + period, "/lines", json::parse(R"([{"rate_bps":1500,"taxable_minor":1100,"tax_minor":165}])")},
        {"reports/vat?" + period, "/gross_minor", 1265},
        {"dashboard", "/today_sales_minor", 1150},
        {"dashboard", "/today_transactions", 1},
        {"dashboard", "/today_average_minor", 2300},
        {"dashboard", "/today_refunds_minor", 1150},
        {"dashboard", "/payment_split", json::parse(R"([{"method":"cash","amount_minor":2300}])")},
        {"dashboard", "/trend/6", json{{"day", day}, {"sales_minor", 2300}, {"transactions", 1}}},
        {"dashboard", "/unfiscalised", 4},
        {"lanes", "/0/takings_minor", 2300},
        {"lanes", "/0/bills", 1},
        {"lanes", "/0/unfiscalised", 4},
    };
    for (const auto& c : cases) {
        const json got = body(c.path);
        EXPECT_EQ(pick(got, c.pointer), c.expected) << c.path << " " << c.pointer;
    }
    // The list shows all five, newest first; the dashboard's recent ones too.
    const std::vector<std::string> kinds = {"training", "proforma", "debit_note", "credit_note", "tax_invoice"};
    // The documents lie an hour apart, so newest first has exactly one right order, the reverse of
    // the seeding above.
    EXPECT_EQ(strings_at(body("documents"), "kind"), kinds);
    EXPECT_EQ(strings_at(body("dashboard").at("recent"), "kind"), kinds);
}

// All scenes write to the one store R1, whose zone changes between them, so earlier rows are still
// there when a later scene asks. Their dates are chosen so that no case's figure takes in another
// scene's rows.
TEST_F(ReportsHttp, ARecordFallsOnItsLocalDayInItsStoresZone) {
    const Uuid soap = item("SOAP");
    auto at = [&](std::string_view from, std::string_view to) { return fmt::format("from={}&to={}", from, to); };
    struct Case {
        std::string label;
        std::string path;
        std::string pointer;
        json expected;
    };
    // The seed is a function rather than rows written at once, so that a scene's rows appear only
    // when its turn comes, after its zone has been set.
    struct Scene {
        std::string zone;
        std::function<void()> seed;
        std::vector<Case> cases;
    };
    const Uuid grocer = supplier("Grocer");
    // Sales of 1, 10, 100, 1,000 and 10,000 at the instants given: the three inside the period add
    // up to 1,110.
    const auto period_edges = [&](std::vector<std::string> instants) {
        // The instants are captured by copy because they are a parameter of the outer lambda and
        // are gone once it returns. The item is captured by reference, which holds because it
        // lives in the test body until the scenes have run.
        return [&, instants] {
            std::int64_t taxable = 1;
            // Powers of ten make the total show which sales were counted: 10 + 100 + 1,000 =
            // 1,110. Letting in the instant before the period would give 1,111, letting in the one
            // after it 11,110, and a lost sale leaves a zero in its digit.
            for (const auto& instant : instants) {
                sale("tax_invoice", instant, taxable, 0, soap);
                taxable *= 10;
            }
        };
    };
    // Three routes through item and category figures, each of which must count the same three
    // bills. The count guards against a total that is right by accident.
    const auto edge_cases = [&](std::string_view from, std::string_view to) {
        return std::vector<Case>{
            {"top items", "reports/top-items?" + at(from, to), "/0/gross_minor", 1110},
            {"by category", "reports/sales?by=category&" + at(from, to), "/gross_minor", 1110},
            {"bills by category", "reports/sales?by=category&" + at(from, to), "/bills", 3},
        };
    };
    // In Dubai, four hours ahead, 21:30 UTC on 1 March is 01:30 on 2 March, so the bill belongs to
    // the 2nd and to hour "01". For Kiritimati, 1 May begins at 10:00 UTC on 30 April and 3 May
    // ends at 10:00 UTC on 3 May; for twelve hours behind, 1 June begins at 12:00 UTC that day.
    const std::vector<Scene> scenes = {
        {"Asia/Dubai",
         [&] { sale("tax_invoice", "2024-03-01 21:30+00", 1000, 150, soap); },
         {
             {"sales on the next local day", "reports/sales?" + at("2024-03-02", "2024-03-02"), "/bills", 1},
             {"sales not on the UTC day", "reports/sales?" + at("2024-03-01", "2024-03-01"), "/bills", 0},
             {"local hour", "reports/sales?by=hour&" + at("2024-03-02", "2024-03-02"), "/rows/0/key", "01"},
             {"payments", "reports/payments?" + at("2024-03-02", "2024-03-02"), "/total_minor", 1150},
             {"payments not on the UTC day", "reports/payments?" + at("2024-03-01", "2024-03-01"), "/total_minor", 0},
             {"top items", "reports/top-items?" + at("2024-03-02", "2024-03-02"), "/0/gross_minor", 1150},
             {"top items not on the UTC day", "reports/top-items?" + at("2024-03-01", "2024-03-01"), "", json::array()},
             {"VAT", "reports/vat?" + at("2024-03-02", "2024-03-02"), "/tax_minor", 150},
             {"VAT not on the UTC day", "reports/vat?" + at("2024-03-01", "2024-03-01"), "/tax_minor", 0},
         }},
        {"Etc/GMT+5",  // five hours behind UTC
         [&] {
             // 23:30 at five hours behind is 04:30 UTC on 1 April, so grouping by UTC date would
             // move the delivery into the next month's return.
             const Uuid p = purchase(grocer, "received", "2024-03-31 23:30-05", 1150, 150);
             // The return crosses the same UTC midnight and must also stay in March, where it
             // lowers the supplier's net to 1150 - 115 = 1035.
             purchase_return(p, grocer, "2024-03-31 23:45-05", 115);
         },
         {
             {"received at 23:30 on the last day", "reports/vat?" + at("2024-03-01", "2024-03-31"),
              "/input_purchases_minor", 150},
             {"not on the UTC day", "reports/vat?" + at("2024-04-01", "2024-04-01"), "/input_purchases_minor", 0},
             {"purchases", "reports/purchases?" + at("2024-03-01", "2024-03-31"), "/rows/0",
              json::parse(R"({"supplier":"Grocer","deliveries":1,"received_minor":1150,"tax_minor":150,)"
                          R"("returned_minor":115,"net_minor":1035})")},
             {"purchases not on the UTC day", "reports/purchases?" + at("2024-04-01", "2024-04-01"), "/rows",
              json::array()},
         }},
        {"Europe/London",
         [&] {
             // Both ends of the day on which the clocks go forward (23 hours) and back (25 hours).
             sale("tax_invoice", "2024-03-31 00:30+00", 100, 0, soap);
             // The offset is +01 here and +00 for the morning sale because the clocks change
             // between them. Both must land in the one row for 31 March, with no row for either
             // neighbouring day.
             sale("tax_invoice", "2024-03-31 23:30+01", 100, 0, soap);
             // This is 23:30 UTC on 26 October, still before the clocks go back, and so the start
             // of the local 27th.
             sale("tax_invoice", "2024-10-27 00:30+01", 100, 0, soap);
             // 24 and a half hours after local midnight: a day reckoned as a fixed 24 hours would
             // lose this sale, and the case that asks for the 27th alone would count one bill
             // instead of two.
             sale("tax_invoice", "2024-10-27 23:30+00", 100, 0, soap);
         },
         {
             {"spring day", "reports/sales?" + at("2024-03-30", "2024-04-01"), "/rows",
              json::parse(R"([{"key":"2024-03-31","label":"31 Mar 2024","bills":2,"refunds":0,"taxable_minor":200,)"
                          R"("tax_minor":0,"gross_minor":200}])")},
             {"autumn day", "reports/sales?" + at("2024-10-26", "2024-10-28"), "/rows/0/bills", 2},
             {"autumn day alone", "reports/sales?" + at("2024-10-27", "2024-10-27"), "/bills", 2},
             {"autumn hours", "reports/sales?by=hour&" + at("2024-10-27", "2024-10-27"), "/rows/1/key", "23"},
             {"autumn payments", "reports/payments?" + at("2024-10-27", "2024-10-27"), "/total_minor", 200},
         }},
        // The first and last instants of a three-day period at both ends of the world, each beside
        // the instant just outside it; the middle day's sale lies inside in any zone.
        {"Pacific/Kiritimati",  // 14 hours ahead of UTC
         period_edges({"2024-04-30 09:59:59+00", "2024-04-30 10:00+00", "2024-05-02 00:00+00", "2024-05-03 09:59:59+00",
                       "2024-05-03 10:00+00"}),
         edge_cases("2024-05-01", "2024-05-03")},
        {"Etc/GMT+12",  // twelve hours behind UTC
         period_edges({"2024-06-01 11:59:59+00", "2024-06-01 12:00+00", "2024-06-02 12:00+00", "2024-06-04 11:59:59+00",
                       "2024-06-04 12:00+00"}),
         edge_cases("2024-06-01", "2024-06-03")},
    };
    for (const auto& scene : scenes) {
        // The zone goes first, so that the rows are written, and every case asked, under the
        // scene's own zone.
        set_zone(scene.zone);
        scene.seed();
        for (const auto& c : scene.cases) {
            const json got = body(c.path);
            EXPECT_EQ(pick(got, c.pointer), c.expected) << scene.zone << ": " << c.label;
        }
    }
}

TEST_F(ReportsHttp, TheDashboardsTodayIsTheStoresOwnAtBothEndsOfTheWorld) {
    // Two stores 26 hours apart: their todays differ, and each sees only its own bill as today's.
    const Uuid soap = item("SOAP");
    std::vector<std::string> todays;
    // The loop variable hides the fixture's zone(), and today() and local() are given it
    // explicitly; without an argument they would use the zone of R1.
    for (const std::string zone : {"Pacific/Kiritimati", "Etc/GMT+12"}) {
        const std::string code = zone == "Etc/GMT+12" ? "M12" : "P14";
        const Uuid store = shop.add_store(code, zone);
        const std::string day = today(zone);
        todays.push_back(day);
        // Noon may still lie ahead of the clock when the test runs. The bill counts as today's
        // because of its local date, not because its instant has passed.
        document({.kind = "tax_invoice",
                  .at = local(day, "12:00", zone),
                  .taxable = 1000,
                  .tax = 0,
                  .lines = {{soap, 1000, 0}},
                  .pays = {{"cash", 1000}},
                  .store = store});
        // The leading slash makes route() send this as a whole target instead of putting R1's path
        // in front.
        const json d = body(fmt::format("/v1/stores/{}/dashboard", code));
        EXPECT_EQ(d.at("today_transactions"), 1) << zone;
        EXPECT_EQ(d.at("today_sales_minor"), 1000) << zone;
        // An assertion that ends the test, because back() and front() below must not be called on
        // an empty array.
        ASSERT_EQ(d.at("trend").size(), 7u) << zone;
        EXPECT_EQ(d.at("trend").back(), (json{{"day", day}, {"sales_minor", 1000}, {"transactions", 1}})) << zone;
        // Seven days with today as the last one, so the first is today less six.
        EXPECT_EQ(d.at("trend").front().at("day"), add_days(*parse_calendar_date(day), -6)->iso()) << zone;
    }
    // With 26 hours between the two zones, more than a whole day, their dates differ at every
    // moment, so the two stores cannot pass by sharing one date.
    EXPECT_NE(todays[0], todays[1]);
}

TEST_F(ReportsHttp, ALineWithTwoComponentsHasItsTaxableCountedOnce) {
    const Uuid soap = item("SOAP");
    const Uuid tea = item("TEA");
    // Two components at two rates, then two at one rate.
    document({.kind = "tax_invoice",
              .at = "2024-03-05 10:00+00",
              .taxable = 3000,
              .tax = 450,
              .lines = {{soap, 1000, 250, {{1500, 150, "VAT"}, {1000, 100, "LEVY"}}},
                        {tea, 2000, 200, {{500, 100, "VAT"}, {500, 100, "LEVY"}}}},
              .pays = {{"cash", 3450}}});
    set_zone("UTC");
    // The tea line has two components at 500, so that row must show 2000 taxable, not 4000, with
    // both taxes added: 100 + 100 = 200. The soap line's 1000 appears under each of its two rates,
    // so the rows add up to 4000 while the report's own total stays 3000.
    const json vat = body("reports/vat?from=2024-03-05&to=2024-03-05");
    EXPECT_EQ(vat.at("lines"), json::parse(R"([{"rate_bps":1500,"taxable_minor":1000,"tax_minor":150},)"
                                           R"({"rate_bps":1000,"taxable_minor":1000,"tax_minor":100},)"
                                           R"({"rate_bps":500,"taxable_minor":2000,"tax_minor":200}])"));
    EXPECT_EQ(vat.at("taxable_minor"), 3000);  // what was sold, as the sales report has it
    EXPECT_EQ(vat.at("tax_minor"), 450);
    EXPECT_EQ(vat.at("gross_minor"), 3450);
    EXPECT_EQ(body("reports/sales?from=2024-03-05&to=2024-03-05").at("gross_minor"), vat.at("gross_minor"));
}

TEST_F(ReportsHttp, TotalsBeyond64BitsAreADatabaseFaultAndLogged) {
    set_zone("UTC");
    const Uuid soap = item("SOAP");
    const Uuid grocer = supplier("Grocer");
    const Uuid baker = supplier("Baker");
    // Ten below the largest 64-bit value: one such amount can be stored and summed by itself,
    // while two together are almost twice the limit.
    const std::int64_t near = std::numeric_limits<std::int64_t>::max() - 10;
    // Each group fits in 64 bits; the sum of two does not.
    document({.kind = "tax_invoice",
              .at = "2024-03-05 10:00+00",
              .taxable = near,
              .lines = {{soap, near, 0, {{1500, 0}}}},
              .pays = {{"cash", near}}});
    // Differs from the first bill in day, rate and tender, so sales, VAT and payments each get two
    // groups that fit, and only adding the groups together overflows.
    document({.kind = "tax_invoice",
              .at = "2024-03-06 10:00+00",
              .taxable = near,
              .lines = {{soap, near, 0, {{0, 0}}}},
              .pays = {{"card", near}}});
    purchase(grocer, "received", "2024-03-05 10:00+00", near, 0);
    purchase(baker, "received", "2024-03-05 10:00+00", near, 0);
    const std::string period = "from=2024-03-05&to=2024-03-06";
    for (const std::string& path : {"reports/sales?" + period, "reports/payments?" + period, "reports/vat?" + period,
                                    "reports/purchases?" + period}) {
        // A new capture for each path, opened before the request, so that a line logged for an
        // earlier report cannot satisfy the check for this one.
        LogCapture log("tarvenel_store::error");
        const Answer a = route(path);
        EXPECT_EQ(a.status, 500) << path << ": " << a.body;
        // The client gets the general message, while the cause goes to the log alone.
        EXPECT_EQ(a.message(), "the store server could not complete the request") << path;
        EXPECT_TRUE(logged(log, "database error: monetary overflow: ")) << path;
    }

    // Today: refunds so far below zero that sales less refunds leaves 64 bits.
    const std::string day = today();
    const Uuid big = document({.kind = "tax_invoice", .at = local(day, "10:00"), .taxable = near});
    // Sales less refunds is near - (-near), twice near. The document's own gross still fits in 64
    // bits, so the row can be written and the overflow comes up only in the dashboard's
    // subtraction.
    document({.kind = "credit_note", .at = local(day, "11:00"), .taxable = -near, .reverses = big});
    LogCapture log("tarvenel_store::error");
    const Answer a = route("dashboard");
    EXPECT_EQ(a.status, 500) << a.body;
    EXPECT_TRUE(logged(log, "database error: monetary overflow: today's sales on the dashboard")) << a.body;
}

TEST_F(ReportsHttp, AZoneTheDatabaseDoesNotKnowIsAFaultWithoutItsText) {
    set_zone("Mars/Olympus_Mons");
    // The instant has an explicit offset because local() would have to ask the database about the
    // unknown zone and fail before any route was called.
    sale("tax_invoice", "2024-03-05 10:00+00", 100, 0, item("SOAP"));
    for (const char* path : {"reports/sales", "reports/sales?from=2024-03-01&to=2024-03-31", "reports/payments",
                             "reports/top-items", "reports/vat", "reports/purchases", "dashboard"}) {
        const Answer a = route(path);
        EXPECT_EQ(a.status, 500) << path;
        // The whole body is compared, so neither the zone's name nor the database's own wording
        // can slip into the answer.
        EXPECT_EQ(a.body, R"({"error":"database","message":"the store server could not complete the request"})")
            << path;
    }
}

TEST_F(ReportsHttp, EachGroupAdmitsWhomItShould) {
    // One permission in each role, so that a status can be put down to that permission alone.
    shop.add_role("seller", "Seller", {"sell"});
    shop.add_role("analyst", "Analyst", {"view_reports"});
    shop.add_user({"sam", "Sam", std::nullopt, std::string("seller")});
    shop.add_user({"ana", "Ana", std::nullopt, std::string("analyst")});
    const std::string bare = api.sign_in("R1", "sam", "2580");
    const std::string analyst = api.sign_in("R1", "ana", "2580");
    struct Case {
        std::string path;
        int bare;  // a session without view_reports
        int none;  // no session at all
    };
    // 403 is for a session that lacks the permission, 401 for no session. The dashboard and the
    // document list ask only for a session, so the seller gets 200 there.
    const std::vector<Case> cases = {
        {"reports/sales", 403, 401}, {"reports/payments", 403, 401},  {"reports/top-items", 403, 401},
        {"reports/vat", 403, 401},   {"reports/purchases", 403, 401}, {"lanes", 403, 401},
        {"dashboard", 200, 401},     {"documents", 200, 401},
    };
    for (const auto& c : cases) {
        const std::string target = "/v1/stores/R1/" + c.path;
        // Uses get() with a token of its own, since route() would sign every request as the owner.
        EXPECT_EQ(get(target, bare).status, c.bare) << c.path;
        EXPECT_EQ(get(target, std::nullopt).status, c.none) << c.path;
        EXPECT_EQ(get(target, analyst).status, 200) << c.path;
    }
}

}  // namespace
}  // namespace tarvenel::test::reports
