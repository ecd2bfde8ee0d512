// The printing routes over the real HTTP server: what a recorded print stores and answers, the
// readers' refusals, and the groups that guard the four routes.

#include <gtest/gtest.h>

#include "api_client.hpp"

namespace tarvenel::store::printing {
namespace {

using nlohmann::ordered_json;
using test::Answer;

// Sends requests to the printing routes as the owner, the cashier or nobody, and checks the
// status, the answer's body and the number of rows left in print_log. Prints and printer reports
// are sent to a path naming store and till, and are read back through lists that name only the
// store. Because the row count covers the whole table, a refused request that still wrote
// something would show up in the running total.
class PrintingHttp : public test::SignedInShopTest {
  protected:
    // Puts the till into the path unchanged, so a caller has to percent-encode it: "%2001%20"
    // stands for 01 with a space on either side.
    std::string log_of(std::string_view till) const {
        return "/v1/tills/" + shop.code + "/" + std::string(till) + "/print-log";
    }
    std::string list() const { return "/v1/stores/" + shop.code + "/print-log"; }
    int64_t rows() { return test::count(pool(), "SELECT count(*) FROM print_log"); }
};

// Repeats a whole string, which lets a multi-byte character or a percent escape be multiplied. A
// count of zero or less gives an empty string.
std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST_F(PrintingHttp, ARecordedPrintStoresTheTrimmedAndCutValues) {
    // The JSON type of `expected` selects the branch in the loop below: a string means a refusal,
    // an object means an accepted print.
    struct Case {
        std::string name;
        std::string till;  // as it goes in the path
        std::string body;
        // The answer's members after `id` and `occurred_at`, or the refusal's message.
        ordered_json expected;
    };
    const std::string refused = "a failed print has to say what went wrong";
    // The over-long case shows the limits in characters: till code 8, kind 24, document 40, target
    // 200, error 2000. Ten encoded é in the path therefore come back as eight. A null or absent
    // document stays null, while a blank one becomes an empty string.
    const std::vector<Case> cases = {
        {"ok without an error",
         "01",
         R"({"kind":"receipt","ok":true})",
         {{"till_code", "01"},
          {"kind", "receipt"},
          {"document", nullptr},
          {"target", ""},
          {"ok", true},
          {"error", nullptr}}},
        {"failure with a blank error", "01", R"({"kind":"test","ok":false,"error":" \n\t\u00a0"})", refused},
        {"failure with a null error", "01", R"({"kind":"test","ok":false,"error":null})", refused},
        {"failure without an error", "01", R"({"kind":"test","ok":false})", refused},
        {"error with spaces around it",
         "01",
         R"({"kind":"receipt","ok":true,"error":"  paper low \n"})",
         {{"till_code", "01"},
          {"kind", "receipt"},
          {"document", nullptr},
          {"target", ""},
          {"ok", true},
          {"error", "paper low"}}},
        {"blank document, padded target",
         "%2001%20",
         R"({"kind":"reprint","document":"  ","target":" 10.0.0.5 ","ok":false,"error":"offline"})",
         {{"till_code", "01"},
          {"kind", "reprint"},
          {"document", ""},
          {"target", "10.0.0.5"},
          {"ok", false},
          {"error", "offline"}}},
        {"null document",
         "02",
         R"({"kind":"test","document":null,"ok":true})",
         {{"till_code", "02"},
          {"kind", "test"},
          {"document", nullptr},
          {"target", ""},
          {"ok", true},
          {"error", nullptr}}},
        {"over-long values",
         repeat("%C3%A9", 10),
         ordered_json{{"kind", repeat("é", 30)},
                      {"document", repeat("𝄞", 50)},
                      {"target", repeat("é", 250)},
                      {"ok", false},
                      {"error", repeat("𝄞", 2100)}}
             .dump(),
         {{"till_code", repeat("é", 8)},
          {"kind", repeat("é", 24)},
          {"document", repeat("𝄞", 40)},
          {"target", repeat("é", 200)},
          {"ok", false},
          {"error", repeat("𝄞", 2000)}}},
        {"ASCII cut",
         "0123456789",
         ordered_json{{"kind", std::string(30, 'k')}, {"ok", true}}.dump(),
         {{"till_code", "01234567"},
          {"kind", std::string(24, 'k')},
          {"document", nullptr},
          {"target", ""},
          {"ok", true},
          {"error", nullptr}}},
    };
    // Counts the accepted prints so far, which is what the table must hold after each case.
    int64_t stored = 0;
    for (const Case& c : cases) {
        const Answer a = send("POST", log_of(c.till), owner, c.body);
        if (c.expected.is_string()) {
            EXPECT_EQ(a.status, 400) << c.name;
            EXPECT_EQ(a.body, ordered_json({{"error", "bad_request"}, {"message", c.expected}}).dump()) << c.name;
            EXPECT_EQ(rows(), stored) << c.name;
            continue;
        }
        // Stops the test here on failure, because the lines below read the id from a successful
        // answer.
        ASSERT_EQ(a.status, 200) << c.name << ": " << a.body;
        ++stored;
        ordered_json got = a.json();
        // The time is set during the request, so it cannot stand in the table of cases. Reading it
        // from the row also proves that the answer gives the stored time.
        const auto row =
            pool().query_one("SELECT occurred_at FROM print_log WHERE id = $1", {got.at("id").get<std::string>()});
        // ordered_json compares members in order, and occurred_at sits between till_code and kind.
        // These three are therefore placed by hand, and the loop adds the rest without till_code.
        ordered_json expected = {{"id", got["id"]},
                                 {"till_code", c.expected["till_code"]},
                                 {"occurred_at", to_rfc3339(row.get<Instant>(0))}};
        for (const auto& [k, v] : c.expected.items())
            if (k != "till_code") expected[k] = v;
        EXPECT_EQ(got, expected) << c.name;
    }
    // Six of the nine cases are accepted, so six rows are expected here and in the list.
    EXPECT_EQ(rows(), stored);
    // What the list shows is what the answers showed.
    EXPECT_EQ(get(list(), owner).json().size(), static_cast<std::size_t>(stored));
}

TEST_F(PrintingHttp, TheStoreIsLookedUpBeforeTheBodyIsJudged) {
    // ZZ does not exist and ab is the shop's code in the wrong case. The body is a failed print
    // without an error, which would be a 400 in a known store, so the 404 shows which check runs
    // first.
    for (const std::string store : {"ZZ", "ab"}) {
        const Answer a = post("/v1/tills/" + store + "/01/print-log", {{"kind", "test"}, {"ok", false}}, owner);
        EXPECT_EQ(a.status, 404) << store;
        EXPECT_EQ(a.body, R"({"error":"not_found","message":"store ')" + store + R"(' not found"})");
        EXPECT_EQ(get("/v1/stores/" + store + "/print-log", owner).status, 404);
        EXPECT_EQ(get("/v1/stores/" + store + "/printers", owner).status, 404);
    }
    EXPECT_EQ(rows(), 0);
}

TEST_F(PrintingHttp, TheListsQueryAndGroups) {
    EXPECT_EQ(get(list(), owner).body, "[]");
    // The cashier writes both entries and the owner reads them, since the cashier's own read is
    // refused further down.
    ASSERT_EQ(post(log_of("01"), {{"kind", "receipt"}, {"ok", true}}, cashier).status, 200);
    ASSERT_EQ(post(log_of("01"), {{"kind", "receipt"}, {"ok", false}, {"error", "jam"}}, cashier).status, 200);
    EXPECT_EQ(get(list(), owner).json().size(), 2u);
    EXPECT_EQ(get(list() + "?failures=false", owner).json().size(), 2u);
    const Answer failures = get(list() + "?failures=true", owner);
    ASSERT_EQ(failures.json().size(), 1u);
    EXPECT_EQ(failures.json()[0]["error"], "jam");
    // A word other than true or false, a repeated parameter and an empty value are each refused
    // instead of being taken as false.
    for (const std::string q : {"?failures=yes", "?failures=true&failures=false", "?failures="})
        EXPECT_EQ(get(list() + q, owner).status, 400) << q;

    // Any signed-in session writes; reading needs the reports permission.
    EXPECT_EQ(get(list(), cashier).status, 403);
    EXPECT_EQ(get("/v1/stores/" + shop.code + "/printers", cashier).status, 403);
    EXPECT_EQ(get(list(), std::nullopt).status, 401);
    EXPECT_EQ(get("/v1/stores/" + shop.code + "/printers", std::nullopt).status, 401);
    EXPECT_EQ(post(log_of("01"), {{"kind", "receipt"}, {"ok", true}}, std::nullopt).status, 401);
    const std::string printer = "/v1/tills/" + shop.code + "/01/printer";
    const ordered_json report = {{"kind", "network"}, {"paper", "mm80"}, {"cut", true}, {"auto_print", false}};
    EXPECT_EQ(put(printer, report, std::nullopt).status, 401);
    // The two prints from the start are still the only rows, so the request without a session
    // wrote nothing.
    EXPECT_EQ(rows(), 2);
}

TEST_F(PrintingHttp, ATillReportsItsPrinterAndTheOfficeListsIt) {
    const std::string printer = "/v1/tills/" + shop.code + "/01/printer";
    // The target is padded and app_version is left out: the answer has the trimmed address and an
    // empty version.
    Answer a =
        put(printer,
            {{"kind", "network"}, {"target", " 10.0.0.9 "}, {"paper", "mm80"}, {"cut", true}, {"auto_print", false}},
            cashier);
    ASSERT_EQ(a.status, 200) << a.body;
    // Taken from the answer because the time is not known beforehand. The rest of the body is then
    // compared as exact text, which fixes the member order too.
    const std::string at = a.json()["printer"]["reported_at"].get<std::string>();
    EXPECT_EQ(a.body, R"({"till_code":"01","till_name":")" +
                          pool().query_one("SELECT name FROM till WHERE code = '01'").get<std::string>(0) +
                          R"(","active":true,"printer":{"kind":"network","target":"10.0.0.9","paper":"mm80",)"
                          R"("cut":true,"auto_print":false,"app_version":"","reported_at":")" +
                          at + R"("}})");
    EXPECT_EQ(at.back(), 'Z');
    // The shop has one lane, so the list is the answer to the report wrapped in brackets.
    EXPECT_EQ(get("/v1/stores/" + shop.code + "/printers", owner).body, "[" + a.body + "]");

    // Missing or mistyped members are the reader's to refuse; nothing changes.
    for (const ordered_json& body :
         {ordered_json{{"kind", "usb"}, {"paper", "mm58"}, {"auto_print", false}},
          ordered_json{{"kind", "usb"}, {"paper", "mm58"}, {"cut", true}},
          ordered_json{{"kind", "usb"}, {"paper", "mm58"}, {"cut", "yes"}, {"auto_print", false}},
          ordered_json{
              {"kind", "usb"}, {"target", nullptr}, {"paper", "mm58"}, {"cut", true}, {"auto_print", false}}}) {
        const Answer refused = put(printer, body, cashier);
        EXPECT_GE(refused.status, 400) << body.dump();
        EXPECT_LT(refused.status, 500) << body.dump();
        // A match at position 0 is a prefix test, so a charset after the type is allowed. A
        // missing header becomes an empty string and fails. Plain text sets these refusals apart
        // from the JSON error an unknown kind gets below.
        EXPECT_EQ(refused.header("content-type").value_or("").rfind("text/plain", 0), 0u) << body.dump();
    }
    EXPECT_EQ(get("/v1/stores/" + shop.code + "/printers", owner).body, "[" + a.body + "]");

    // Kind and paper are both unknown here, and the message names only the kind.
    a = put(printer, {{"kind", "Network"}, {"paper", "80mm"}, {"cut", true}, {"auto_print", false}}, cashier);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body,
              R"({"error":"bad_request","message":"'Network' is not a kind of printer connection this server knows"})");
}

}  // namespace
}  // namespace tarvenel::store::printing
