// The printers tills report, on a real database: one row per till overwritten in place, the
// order of the refusals, and the scoping of every route to the session's tenant and till.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

#include "core/error.hpp"
#include "printing/till_printers.hpp"
#include "printing_fixture.hpp"

namespace tarvenel::store::printing {
namespace {

using test::api_error;
using test::count;

// Saves printer reports for tills of two tenants and checks the returned row, the list of a store
// and the number of rows in till_printer. Both tenants hold a store S1 with lanes 01 and 02, so
// equal codes must still lead to separate rows, chosen by the tenant in the session. Refusals are
// told apart by sending a request with several faults at once and seeing which one is answered:
// the till first, then the session's till, then the kind, then the paper.
class TillPrintersPg : public ::testing::Test {
  protected:
    test::printing::TwoTenants t;
    db::Pool& pool() { return t.shop.pool; }
};

const ReportPrinter NETWORK{"network", "192.168.1.20:9100", "mm80", true, false, "1.4.0"};
// Wrong in both kind and paper. It is sent where an earlier check should answer, so a 400 in those
// places would mean the order had changed.
const ReportPrinter BAD_KIND{"Network", "", "80mm", true, false, ""};

TEST_F(TillPrintersPg, AReportCreatesTheRowAndTheNextOverwritesIt) {
    const TillPrinterRow first = save_till_printer(pool(), t.shop.owner, "S1", "01", NETWORK);
    // Guards the dereferences below, as a row's printer can be absent.
    ASSERT_TRUE(first.printer);
    EXPECT_EQ(json::write(first).dump(),
              R"({"till_code":"01","till_name":"Lane 01","active":true,"printer":{"kind":"network",)"
              R"("target":"192.168.1.20:9100","paper":"mm80","cut":true,"auto_print":false,"app_version":"1.4.0",)"
              R"("reported_at":")" +
                  to_rfc3339(first.printer->reported_at) + R"("}})");
    // Matching on the returned time shows that the answer carries exactly the value stored, with
    // no precision lost between them.
    EXPECT_EQ(count(pool(), "SELECT count(*) FROM till_printer WHERE role = 'receipt' AND reported_at = $1",
                    {first.printer->reported_at}),
              1);

    // Puts a measurable gap between the two reports, as the later check needs the second time to
    // be strictly greater.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Every member differs from the first report, so a column left out of the overwrite would
    // show. The target loses its tab and no-break space, and the 50-character version is trimmed
    // and then cut to 40.
    const TillPrinterRow second =
        save_till_printer(pool(), t.shop.owner, "S1", "01",
                          {"usb", " \tKitchen\u00A0", "mm58", false, true, "  " + std::string(50, 'v') + "\n"});
    ASSERT_TRUE(second.printer);
    EXPECT_EQ(second.printer->kind, "usb");
    EXPECT_EQ(second.printer->target, "Kitchen");
    EXPECT_EQ(second.printer->paper, "mm58");
    EXPECT_FALSE(second.printer->cut);
    EXPECT_TRUE(second.printer->auto_print);
    EXPECT_EQ(second.printer->app_version, std::string(40, 'v'));
    EXPECT_GT(second.printer->reported_at, first.printer->reported_at);
    EXPECT_EQ(t.printer_rows(t.s1), 1);

    // Lane 02 has not reported yet and is listed all the same, with a null printer.
    const auto listed = load_store_printers(pool(), t.shop.owner, "S1");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(json::write(listed[0]), json::write(second));
    EXPECT_EQ(json::write(listed[1]).dump(),
              R"({"till_code":"02","till_name":"Lane 02","active":true,"printer":null})");

    // A target of 250 characters is cut to 200, not refused.
    const auto long_target = save_till_printer(pool(), t.shop.owner, "S1", "02",
                                               {"network", std::string(250, 't'), "mm80", true, false, ""});
    EXPECT_EQ(long_target.printer->target, std::string(200, 't'));
}

TEST_F(TillPrintersPg, KindAndPaperMustMatchExactlyAndTheKindIsTestedFirst) {
    struct Case {
        std::string kind;
        std::string paper;
        std::string message;
    };
    // Kinds and papers are neither trimmed nor case-folded, so "usb " with its trailing space is
    // refused. The last case is wrong in both and gets the message about the kind.
    const std::vector<Case> cases = {
        {"Network", "mm80", "'Network' is not a kind of printer connection this server knows"},
        {"usb ", "mm80", "'usb ' is not a kind of printer connection this server knows"},
        {"none", "80mm", "'80mm' is not a paper width this server knows"},
        {"none", "mm76", "'mm76' is not a paper width this server knows"},
        {"Network", "80mm", "'Network' is not a kind of printer connection this server knows"},
    };
    for (const Case& c : cases) {
        const ApiError e = api_error([&] {
            save_till_printer(pool(), t.shop.owner, "S1", "01", {c.kind, "", c.paper, true, false, ""});
        });
        EXPECT_EQ(e.status(), 400) << c.kind << " " << c.paper;
        EXPECT_EQ(e.text(), c.message);
    }
    EXPECT_EQ(t.printer_rows(t.s1), 0);
}

TEST_F(TillPrintersPg, AnotherStoresTillIsNotFoundBeforeTheBodyIsJudged) {
    t.shop.add_till("03");  // a lane of the shop's store "AB", not of "S1"
    // In turn: a till of another store, a till that does not exist, an unknown store, and a store
    // code in the wrong case. All four get the same wording, so the answer does not tell which
    // part was missing.
    for (const auto& [store, till] :
         {std::pair{"S1", "03"}, std::pair{"S1", "99"}, std::pair{"ZZ", "01"}, std::pair{"s1", "01"}}) {
        const ApiError e = api_error([&] { save_till_printer(pool(), t.shop.owner, store, till, BAD_KIND); });
        EXPECT_EQ(e.status(), 404);
        EXPECT_EQ(e.text(), fmt::format("till '{}/{}' not found", store, till));
    }
    // The codes are taken exactly as sent.
    EXPECT_EQ(api_error([&] { save_till_printer(pool(), t.shop.owner, "S1", " 01", NETWORK); }).status(), 404);
}

TEST_F(TillPrintersPg, EachTenantReachesOnlyItsOwnStore) {
    save_till_printer(pool(), t.shop.owner, "S1", "01", NETWORK);
    EXPECT_EQ(t.printer_rows(t.other_s1), 0);
    const auto theirs = load_store_printers(pool(), t.other(), "S1");
    ASSERT_EQ(theirs.size(), 2u);
    // Lane 01 of the other tenant's S1 stays without a printer although the first tenant's lane 01
    // has just reported.
    EXPECT_FALSE(theirs[0].printer);

    save_till_printer(pool(), t.other(), "S1", "02", NETWORK);
    EXPECT_EQ(t.printer_rows(t.other_s1), 1);
    EXPECT_EQ(t.printer_rows(t.s1), 1);

    // The same unreachable store is refused in two ways: saving names the till with its store,
    // listing names the store alone.
    const ApiError e = api_error([&] { save_till_printer(pool(), t.other(), t.shop.code, "01", NETWORK); });
    EXPECT_EQ(e.text(), "till '" + t.shop.code + "/01' not found");
    EXPECT_EQ(api_error([&] { load_store_printers(pool(), t.other(), t.shop.code); }).text(),
              "store '" + t.shop.code + "' not found");
    EXPECT_EQ(t.printer_rows(t.shop.store_id), 0);
}

TEST_F(TillPrintersPg, ASessionOfATillReportsOnlyForThatTill) {
    const ApiError e = api_error([&] { save_till_printer(pool(), t.at_till("01"), "S1", "02", BAD_KIND); });
    EXPECT_EQ(e.status(), 403);
    EXPECT_EQ(e.text(), "this session belongs to till 01");
    // Not found comes first; the kind only after the till check.
    EXPECT_EQ(api_error([&] { save_till_printer(pool(), t.at_till("01"), "S1", "77", BAD_KIND); }).status(), 404);
    // With the session's own till the first two checks pass, and only now does the bad kind give a
    // 400.
    EXPECT_EQ(api_error([&] { save_till_printer(pool(), t.at_till("01"), "S1", "01", BAD_KIND); }).status(), 400);
    EXPECT_EQ(t.printer_rows(t.s1), 0);

    EXPECT_TRUE(save_till_printer(pool(), t.at_till("01"), "S1", "01", NETWORK).printer);
    // The owner's session is not tied to a till, so it may report for lane 02.
    EXPECT_TRUE(save_till_printer(pool(), t.shop.owner, "S1", "02", NETWORK).printer);
    EXPECT_EQ(t.printer_rows(t.s1), 2);
}

TEST_F(TillPrintersPg, TheListHoldsEveryTillInCodeOrder) {
    const Uuid s2 = t.shop.add_store("S2");
    // Added out of order, so the sorted list cannot come from insertion order. Only A1 is
    // inactive.
    for (const char* code : {"B2", "A1", "09", "10"}) t.add_till(s2, t.shop.tenant_id, code, std::string(code) != "A1");
    // Each till sends its own code as app_version, so a printer attached to the wrong till would
    // be noticed. B2 sends no report.
    for (const char* code : {"10", "A1", "09"})
        save_till_printer(pool(), t.shop.owner, "S2", code, {"none", "", "mm58", true, false, code});

    const auto listed = load_store_printers(pool(), t.shop.owner, "S2");
    std::vector<std::string> codes;
    for (const auto& row : listed) codes.push_back(row.till_code);
    EXPECT_EQ(codes, (std::vector<std::string>{"09", "10", "A1", "B2"}));
    EXPECT_FALSE(listed[2].active);  // retired, and still reporting
    ASSERT_TRUE(listed[2].printer);
    EXPECT_EQ(listed[2].printer->app_version, "A1");
    EXPECT_FALSE(listed[3].printer);

    // A store without tills gives an empty list, not a refusal.
    t.shop.add_store("S3");
    EXPECT_TRUE(load_store_printers(pool(), t.shop.owner, "S3").empty());
}

}  // namespace
}  // namespace tarvenel::store::printing
