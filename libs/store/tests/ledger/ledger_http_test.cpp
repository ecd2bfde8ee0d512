// The ledger routes over the real HTTP server: the refusals of a new entry in the order they are
// checked, what is stored of what was sent, the list and the summary with their periods and
// search, and the void.

#include <gtest/gtest.h>

#include <algorithm>

#include "api_client.hpp"
#include "ledger_fixture.hpp"

namespace tarvenel::test::ledger {
namespace {

// Puts a running server in front of the fixture's shop. The members depend on each other in the
// order written: the client needs the server's port and the token needs the client, so they must
// not be reordered.
class LedgerHttp : public LedgerShop {
  protected:
    TestHttpServer server{shop.state};
    ApiClient api{server.port()};
    std::string token = api.sign_in(shop.code, "marie", "sunrise2024");

    Answer post_entry(const nlohmann::json& b, std::string_view code = "ST1") {
        return api.post(fmt::format("/v1/stores/{}/ledger", code), b, token);
    }
    // Sends the text as it stands. A body built as a JSON object could not hold the same key
    // twice, which one of the refusals needs.
    Answer post_raw(std::string text, std::string_view code = "ST1") {
        return api.send("POST", fmt::format("/v1/stores/{}/ledger", code), token, std::move(text));
    }
    Answer get(std::string_view target) { return api.get(target, token); }
    // Takes the date from the database's clock in the given zone, so the expected day does not
    // depend on the clock or zone of the machine running the test.
    std::string db_today(std::string_view zone) {
        return pool()
            .query_one("SELECT to_char((now() AT TIME ZONE $1)::date, 'YYYY-MM-DD')", {zone})
            .get<std::string>(0);
    }
    // Subtracts whole days from a date, not hours from a time, so a change of clocks in the zone
    // cannot shift the result.
    std::string days_ago(std::string_view zone, int days) {
        return pool()
            .query_one("SELECT to_char((now() AT TIME ZONE $1)::date - $2::int, 'YYYY-MM-DD')", {zone, days})
            .get<std::string>(0);
    }
    // Keeps the order of the answer, so comparing the result checks the sorting as well as the
    // choice of entries.
    std::vector<std::string> numbers(const Answer& a) {
        std::vector<std::string> out;
        for (const auto& e : a.json()) out.push_back(e.at("number").get<std::string>());
        return out;
    }
};

// Applies a JSON merge patch and returns the text to send. In such a patch a null removes the key,
// so it cannot be used to send a null.
std::string with(const nlohmann::json& base, const nlohmann::json& patch) {
    nlohmann::json b = base;
    b.merge_patch(patch);
    return b.dump();
}

// Several cases hold two faults to show which is found first. Bodies that cannot be read answer
// 422 in plain text, broken rules answer 400 or 404, and what fails deeper down answers 500 with a
// general message.
TEST_F(LedgerHttp, RefusesABadEntryInTheOrderOfItsChecksAndWritesNothing) {
    const nlohmann::json expense = body("expense");
    const std::string unknown = Uuid::v7().str();
    struct Case {
        std::string label;
        std::string code;
        std::string text;
        int status;
        std::string message;  // the JSON error's message, or the start of a plain-text refusal
    };
    // The first case has a wrong direction and a negative amount, and the direction answers. For
    // the doubled key a second direction is put in front of the dumped body, whose opening brace
    // substr(1) cuts off. With net 0 and tax -1 the sum is negative too, and the answer is the one
    // for negatives, not the one for a missing amount.
    const std::vector<Case> cases = {
        {"capital direction", "ST1", with(expense, {{"direction", "Expense"}, {"net_minor", -1}}), 400,
         "direction must be expense or income, not Expense"},
        {"empty direction", "ST1", with(expense, {{"direction", ""}}), 400,
         "direction must be expense or income, not "},
        {"direction twice", "ST1", R"({"direction":"expense",)" + expense.dump().substr(1), 422,
         "Failed to deserialize the JSON body into the target type"},
        {"negative before zero", "ST1", with(expense, {{"net_minor", -1}, {"tax_minor", 5}}), 400,
         "an amount cannot be negative — record the other direction instead"},
        {"negative tax", "ST1", with(expense, {{"net_minor", 0}, {"tax_minor", -1}}), 400,
         "an amount cannot be negative — record the other direction instead"},
        {"no amount", "ST1", with(expense, {{"net_minor", 0}, {"tax_minor", 0}}), 400, "an entry needs an amount"},
        {"category of the other side", "ST1", with(expense, {{"category_id", category("COMM").str()}}), 400,
         "that category is for income, not expense"},
        {"unknown category", "ST1", with(expense, {{"category_id", unknown}}), 404,
         "category '" + unknown + "' not found"},
        {"lower-case store", "st1", expense.dump(), 404, "store 'st1' not found"},
        {"net and tax beyond 64 bits", "ST1", with(expense, {{"net_minor", INT64_MAX}, {"tax_minor", 1}}), 500,
         "the store server could not complete the request"},
        {"fractional amount", "ST1", with(expense, {{"net_minor", 12.5}}), 422,
         "Failed to deserialize the JSON body into the target type"},
        {"month without its zero", "ST1", with(expense, {{"entry_date", "2024-2-5"}}), 422,
         "Failed to deserialize the JSON body into the target type"},
        {"no such day", "ST1", with(expense, {{"entry_date", "2023-02-29"}}), 422,
         "Failed to deserialize the JSON body into the target type"},
        {"year zero", "ST1", with(expense, {{"entry_date", "0000-01-01"}}), 422,
         "Failed to deserialize the JSON body into the target type"},
        {"NUL in a text", "ST1", with(expense, {{"description", std::string("van\0hire", 8)}}), 422,
         "Failed to deserialize the JSON body into the target type"},
        {"a method the table refuses", "ST1", with(expense, {{"method", "crypto"}}), 500,
         "the store server could not complete the request"},
    };
    // Has to exist before the requests are sent, since the reason for an overflow is looked for in
    // the log and not in the answer.
    LogCapture log("tarvenel_store::error");
    for (const auto& c : cases) {
        const Answer a = post_raw(c.text, c.code);
        EXPECT_EQ(a.status, c.status) << c.label << ": " << a.body;
        // A JSON error starts with a brace and its message is taken out; anything else is a
        // plain-text refusal and is used whole.
        const std::string message = a.body.starts_with("{") ? a.message() : a.body;
        EXPECT_TRUE(message.starts_with(c.message)) << c.label << ": " << a.body;
        // A prefix test would let "not " pass for any direction named after it. An expected
        // message that ends with a space is therefore compared in full, which proves that nothing
        // follows.
        if (c.message.ends_with(' ')) {
            EXPECT_EQ(message, c.message) << c.label;
        }
        // Checked after every case, so the failure names the case that wrote a row.
        EXPECT_EQ(entries(), 0) << c.label;
    }
    // One copy of the lines: each call of lines() is a copy of its own, whose ends do not pair.
    const auto logged = log.lines();
    // The client is told just that the request could not be completed; the cause, a sum beyond 64
    // bits, must reach the log.
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(),
                            [](const std::string& l) { return l.find("monetary overflow") != std::string::npos; }));

    // Expenses and income under one prefix: the second direction's number is taken.
    number_format("income", "EXP", 6);
    // The refused entries used up no number: this first accepted expense gets EXP-ST1-000001.
    ASSERT_EQ(post_entry(expense).status, 200);
    // Each direction counts for itself, so the first income also gets 1, and with the shared
    // prefix that makes EXP-ST1-000001 again. The answer is a conflict that names the prefix and
    // the remedy, not a general failure.
    const Answer clash = post_entry(body("income"));
    EXPECT_EQ(clash.status, 409) << clash.body;
    EXPECT_EQ(clash.body,
              R"({"error":"conflict","message":"number EXP-ST1-000001 is already used: expenses and income share the )"
              R"(prefix EXP; give one of them its own prefix in the numbering settings"})");
    // The refused income left no row, so the expense is still alone.
    EXPECT_EQ(entries(), 1);
}

TEST_F(LedgerHttp, StoresWhatWasSentAsTheRulesSay) {
    const Uuid supplier = add_supplier("Bolt Supplies");
    const Uuid customer = add_customer("Anjali");
    // The expected columns in the order the braces below fill them. An empty optional stands for a
    // null in the table, which is not the same as an empty text.
    struct Stored {
        std::string description;
        std::optional<std::string> reference;
        std::optional<Uuid> supplier_id;
        std::optional<Uuid> customer_id;
        int64_t tax_minor;
        int64_t gross_minor;
        std::string method;
        std::string created_by;
    };
    struct Case {
        std::string label;
        std::string direction;
        nlohmann::json patch;
        Stored stored;
    };
    // A blank description is stored as an empty text, a blank reference as null. Gross is net plus
    // tax: 1000 and 150 give 1150, and 0 and 150 give 150. The party kept is the one that fits the
    // direction, and the other is dropped without a refusal. An absent actor becomes back office,
    // while an empty one is kept as sent.
    const std::vector<Case> cases = {
        {"defaults",
         "expense",
         nlohmann::json::object(),
         {"", std::nullopt, std::nullopt, std::nullopt, 0, 1000, "cash", "back office"}},
        {"ASCII blanks trimmed, reference of blanks is none",
         "expense",
         {{"description", "  Van  "}, {"reference", "   "}, {"actor", nullptr}},
         {"Van", std::nullopt, std::nullopt, std::nullopt, 0, 1000, "cash", "back office"}},
        {"Unicode blanks trimmed, inner ones kept",
         "expense",
         {{"description", "\u00a0\u3000Van hire\u3000"}, {"reference", "\u3000INV 7\u00a0"}},
         {"Van hire", "INV 7", std::nullopt, std::nullopt, 0, 1000, "cash", "back office"}},
        {"texts of Unicode blanks only",
         "expense",
         {{"description", "\u00a0\u3000"}, {"reference", "\u3000"}},
         {"", std::nullopt, std::nullopt, std::nullopt, 0, 1000, "cash", "back office"}},
        {"expense keeps its supplier, drops a customer",
         "expense",
         {{"supplier_id", supplier.str()}, {"customer_id", customer.str()}, {"method", "bank"}},
         {"", std::nullopt, supplier, std::nullopt, 0, 1000, "bank", "back office"}},
        {"income keeps its customer, drops a supplier",
         "income",
         {{"supplier_id", supplier.str()}, {"customer_id", customer.str()}},
         {"", std::nullopt, std::nullopt, customer, 0, 1000, "cash", "back office"}},
        {"tax-only entry",
         "expense",
         {{"net_minor", 0}, {"tax_minor", 150}},
         {"", std::nullopt, std::nullopt, std::nullopt, 150, 150, "cash", "back office"}},
        {"net and tax",
         "expense",
         {{"tax_minor", 150}, {"actor", "Marie"}},
         {"", std::nullopt, std::nullopt, std::nullopt, 150, 1150, "cash", "Marie"}},
        {"an empty actor stays empty",
         "expense",
         {{"actor", ""}},
         {"", std::nullopt, std::nullopt, std::nullopt, 0, 1000, "cash", ""}},
    };
    for (const auto& c : cases) {
        nlohmann::json b = body(c.direction);
        // A null in the patch removes the key, so the case with a null actor is sent without an
        // actor.
        b.merge_patch(c.patch);
        const Answer a = post_entry(b);
        ASSERT_EQ(a.status, 200) << c.label << ": " << a.body;
        // The columns are read by position below, so the select list and the numbers 0 to 10 must
        // be changed together.
        const auto row = pool().query_one(
            "SELECT description, reference, supplier_id, customer_id, tax_minor, gross_minor, method, created_by, "
            "to_char(entry_date, 'YYYY-MM-DD'), currency, voided_at IS NULL FROM ledger_entry WHERE id = $1",
            {*Uuid::parse(a.json().at("id").get<std::string>())});
        EXPECT_EQ(row.get<std::string>(0), c.stored.description) << c.label;
        EXPECT_EQ(row.get<std::optional<std::string>>(1), c.stored.reference) << c.label;
        EXPECT_EQ(row.get<std::optional<Uuid>>(2), c.stored.supplier_id) << c.label;
        EXPECT_EQ(row.get<std::optional<Uuid>>(3), c.stored.customer_id) << c.label;
        EXPECT_EQ(row.get<int64_t>(4), c.stored.tax_minor) << c.label;
        EXPECT_EQ(row.get<int64_t>(5), c.stored.gross_minor) << c.label;
        EXPECT_EQ(row.get<std::string>(6), c.stored.method) << c.label;
        EXPECT_EQ(row.get<std::string>(7), c.stored.created_by) << c.label;
        EXPECT_EQ(row.get<std::string>(8), "2024-03-05") << c.label;
        EXPECT_EQ(row.get<std::string>(9), "MUR") << c.label;
        EXPECT_TRUE(row.get<bool>(10)) << c.label;
    }
}

TEST_F(LedgerHttp, AnswersTheNewEntryAndListsItWithEveryKey) {
    const Uuid supplier = add_supplier("Bolt Supplies");
    nlohmann::json b = body();
    b.merge_patch({{"supplier_id", supplier.str()}, {"tax_minor", 150}, {"description", "Van"}, {"method", "card"}});
    Answer a = post_entry(b);
    ASSERT_EQ(a.status, 200) << a.body;
    const std::string id = a.json().at("id").get<std::string>();
    // Compared as text, so the answer must hold these two keys in this order and nothing more.
    EXPECT_EQ(a.body, R"({"id":")" + id + R"(","number":"EXP-ST1-000001"})");
    // Parsing the id and writing it again gives the same text, so it was sent in the usual form of
    // a UUID.
    EXPECT_EQ(Uuid::parse(id)->str(), id);

    // page is not a parameter the list knows. It is ignored, so the entry is still shown and not
    // moved off to a second page.
    a = get("/v1/stores/ST1/ledger?direction=expense&from=2024-03-01&to=2024-03-31&page=2");
    ASSERT_EQ(a.status, 200) << a.body;
    // The list gives names where the entry holds ids: Rent for the category and the supplier's
    // name as the party. Fields without a value are written as null, not left out.
    EXPECT_EQ(a.body, R"([{"id":")" + id +
                          R"(","number":"EXP-ST1-000001","direction":"expense","category":"Rent",)"
                          R"("entry_date":"2024-03-05","description":"Van","reference":null,"party":"Bolt Supplies",)"
                          R"("currency":"MUR","net_minor":1000,"tax_minor":150,"gross_minor":1150,"method":"card",)"
                          R"("voided_at":null,"voided_reason":null}])");

    a = api.post("/v1/ledger/" + id + "/void", {{"reason", "  typed twice "}}, token);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.body, R"({"voided":true})");
    // The time is set by the server, so it is read from the row and formatted here before it is
    // compared with the listed one.
    const auto voided_at =
        pool().query_one("SELECT voided_at FROM ledger_entry WHERE id = $1", {*Uuid::parse(id)}).get<Instant>(0);
    // A void entry stays in the list, now with its time and its reason, which was trimmed before
    // it was stored.
    const auto listed = get("/v1/stores/ST1/ledger?direction=expense&from=2024-03-01&to=2024-03-31").json().at(0);
    EXPECT_EQ(listed.at("voided_at"), to_rfc3339(voided_at));
    EXPECT_EQ(listed.at("voided_reason"), "typed twice");
}

TEST_F(LedgerHttp, ReadsTheQueryStrictly) {
    struct Case {
        std::string query;
        std::string answer;  // the error's message, or the start of the plain-text refusal
    };
    // An empty from or to is a bad date, not an absent one. Without from the period starts 90 days
    // before its end: 31 March is day 90 of the year 1, so the start would fall before 1 January
    // and is refused. 1 April is day 91 and lands exactly on 0001-01-01, which the last two checks
    // accept.
    const std::vector<Case> cases = {
        {"direction=Expense", "direction must be expense or income, not Expense"},
        {"direction=", "direction must be expense or income, not "},
        {"direction=expense&direction=expense", "Failed to deserialize query string: duplicate field `direction`"},
        {"from=2024-01-01", "Failed to deserialize query string: missing field `direction`"},
        {"direction=expense&from=", "Failed to deserialize query string: from: "},
        {"direction=expense&to=2024-2-5", "Failed to deserialize query string: to: "},
        {"direction=expense&to=2023-02-29", "Failed to deserialize query string: to: "},
        {"direction=expense&to=0000-01-01", "Failed to deserialize query string: to: "},
        {"direction=expense&to=0001-03-31", "the period cannot start before the year 1"},
        {"direction=expense&q=%00", "Failed to deserialize query string: q: "},
    };
    for (const auto& c : cases) {
        // The list and the summary must refuse the same queries in the same words, so each case is
        // sent to both.
        for (std::string_view route : {"/v1/stores/ST1/ledger?", "/v1/stores/ST1/ledger/summary?"}) {
            const Answer a = get(std::string(route) + c.query);
            EXPECT_EQ(a.status, 400) << route << c.query << ": " << a.body;
            // Bad values come back as a JSON error, unreadable queries as plain text; both are
            // compared from their start.
            const std::string text = a.body.starts_with("{") ? a.message() : a.body;
            EXPECT_TRUE(text.starts_with(c.answer)) << route << c.query << ": " << a.body;
        }
    }
    const Answer a = get("/v1/stores/ST1/ledger/categories?direction=Income");
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.message(), "direction must be expense or income, not Income");
    EXPECT_EQ(get("/v1/stores/ST1/ledger?direction=expense&to=0001-04-01").body, "[]");
    EXPECT_EQ(get("/v1/stores/ST1/ledger/summary?direction=expense&to=0001-04-01").json().at("from"), "0001-01-01");
}

TEST_F(LedgerHttp, DefaultPeriodEndsOnTheStoresOwnToday) {
    // At any instant at least one of these two zones is on another date than UTC.
    bool one_differs = false;
    // Kiritimati is 14 hours ahead of UTC, so its date differs from 10:00 UTC on. Etc/GMT+12 is 12
    // hours behind, despite its sign, and differs until noon UTC. Between them they cover the
    // whole day, whenever the test runs.
    for (const auto& [code, zone] :
         {std::pair{"KI", "Pacific/Kiritimati"}, std::pair{"W12", "Etc/GMT+12"}, std::pair{"MU", "Indian/Mauritius"}}) {
        shop.add_store(code, zone);
        const std::string path = fmt::format("/v1/stores/{}/ledger/summary?direction=expense", code);
        const Answer a = get(path);
        ASSERT_EQ(a.status, 200) << a.body;
        const std::string today = db_today(zone);
        EXPECT_EQ(a.json().at("to"), today) << zone;
        // With neither date given, the period runs from 90 days before the store's today up to
        // that day.
        EXPECT_EQ(a.json().at("from"), days_ago(zone, 90)) << zone;
        // `from` alone ends today; `to` alone starts 90 days before it.
        EXPECT_EQ(get(path + "&from=2024-01-01").json().at("to"), today) << zone;
        // From 1 March 2024 back 60 days is 1 January, as February had 29 days that year, and 30
        // more give 2 December 2023.
        EXPECT_EQ(get(path + "&to=2024-03-01").json().at("from"), "2023-12-02") << zone;
        // The zone is a plain character pointer, so it is wrapped to compare the text and not the
        // address. Mauritius is left out because the claim above rests on the other two zones
        // alone.
        if (std::string_view(zone) != "Indian/Mauritius") one_differs |= today != db_today("UTC");
    }
    // Makes sure the loop tested something: had both zones shared the date of UTC, a server that
    // used the UTC date would have passed as well.
    EXPECT_TRUE(one_differs);

    // 90 days back is in the period, 91 is not.
    const std::string zone =
        pool().query_one("SELECT timezone FROM store WHERE id = $1", {shop.store_id}).get<std::string>(0);
    // The three entries get the numbers 1, 2 and 3 in this order. The list must show 3, from
    // today, then 1, from the first day of the period, and leave out 2, one day too old.
    record("expense", days_ago(zone, 90));
    record("expense", days_ago(zone, 91));
    record("expense", db_today(zone));
    EXPECT_EQ(numbers(get("/v1/stores/ST1/ledger?direction=expense")),
              (std::vector<std::string>{"EXP-ST1-000003", "EXP-ST1-000001"}));

    // Without `to` an unknown store is 404; with it, the list has nothing to show.
    Answer a = get("/v1/stores/Q9/ledger?direction=expense");
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.message(), "store 'Q9' not found");
    EXPECT_EQ(get("/v1/stores/Q9/ledger?direction=expense&to=2024-01-01").body, "[]");
    a = get("/v1/stores/Q9/ledger/summary?direction=expense&to=2024-01-01");
    // Unlike the list, the summary needs the store even when to is given, so an unknown code is
    // 404 here and not an empty answer.
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(get("/v1/stores/Q9/ledger/categories?direction=expense").body, "[]");
}

TEST_F(LedgerHttp, SearchesDescriptionNumberAndReferenceWithoutAccentsOrCase) {
    // A failed ASSERT in a lambda leaves the lambda alone, not the test. The test would go on with
    // an entry missing and fail at the searches.
    const auto add = [&](nlohmann::json patch) {
        nlohmann::json b = body();
        b.merge_patch(patch);
        ASSERT_EQ(post_entry(b).status, 200);
    };
    add({{"description", "Café supplies"}, {"reference", "R-1"}});  // EXP-ST1-000001
    // Has no reference. It must still be found by its description and its number, so a null in one
    // searched column may not hide the others.
    add({{"description", "Van 50% deposit"}});                      // 000002, no reference
    add({{"description", "it's_done"}, {"reference", "a\\b"}});     // 000003
    // Lies on the same day but on the other side. The search for inc-st1 must find nothing,
    // because direction still applies when q is given.
    insert_numbered("income", "INC-ST1-000001");
    struct Case {
        std::string q;
        std::vector<std::string> found;
    };
    // All three entries share a day, so the higher number comes first.
    const std::vector<std::string> all = {"EXP-ST1-000003", "EXP-ST1-000002", "EXP-ST1-000001"};
    // The text is used as a LIKE pattern in which % and _ keep their special meaning: a lone %
    // (sent as %25) or _ matches every entry. A search of blanks, the ideographic space %E3%80%80
    // included, is trimmed to nothing and filters nothing.
    const std::vector<Case> cases = {
        {"cafe", {"EXP-ST1-000001"}},
        {"CAFÉ", {"EXP-ST1-000001"}},
        {"exp-st1", all},
        {"000002", {"EXP-ST1-000002"}},
        {"deposit", {"EXP-ST1-000002"}},
        {"r-1", {"EXP-ST1-000001"}},
        {"%20%20%20", all},
        {"%E3%80%80", all},
        {"%25", all},
        {"50%25", {"EXP-ST1-000002"}},
        {"_", all},
        {"t's_d", {"EXP-ST1-000003"}},
        {"%5C", {}},  // a lone backslash escapes nothing after it, so LIKE matches no text
        {"'%3B%20--", {}},
        {"inc-st1", {}},
        {std::string(2000, 'x'), {}},
    };
    for (const auto& c : cases) {
        // The search text goes into the URL as written, so each case carries the percent-encoding
        // it needs.
        const Answer a = get("/v1/stores/ST1/ledger?direction=expense&from=2024-01-01&to=2024-12-31&q=" + c.q);
        ASSERT_EQ(a.status, 200) << c.q << ": " << a.body;
        EXPECT_EQ(numbers(a), c.found) << c.q;
    }
}

TEST_F(LedgerHttp, ListsNewestDayFirstAndSumsOnlyWhatIsNotVoid) {
    // Inserted by hand to fix number, day, amount and category. The last, on 1 April, lies one day
    // outside the period and must appear neither in the list nor in the sums.
    insert_numbered("expense", "EXP-ST1-000009", "2024-03-04", 100, "RENT");
    insert_numbered("expense", "EXP-ST1-000010", "2024-03-05", 200, "UTIL");
    insert_numbered("expense", "EXP-ST1-000011", "2024-03-05", 300, "RENT");
    insert_numbered("expense", "EXP-ST1-000012", "2024-03-05", 5000, "WAGES");
    insert_numbered("expense", "EXP-ST1-000013", "2024-04-01", 7, "RENT");
    pool().execute("UPDATE ledger_entry SET voided_at = now(), voided_reason = 'x' WHERE number = 'EXP-ST1-000012'");
    const std::string period = "direction=expense&from=2024-03-01&to=2024-03-31";
    // Within 5 March the higher number comes first. The void entry 12 is still listed, although
    // the summary leaves it out.
    EXPECT_EQ(numbers(get("/v1/stores/ST1/ledger?" + period)),
              (std::vector<std::string>{"EXP-ST1-000012", "EXP-ST1-000011", "EXP-ST1-000010", "EXP-ST1-000009"}));
    // The summary pays no heed to q: a search that matches nothing does not lower the sums. Rent
    // has two entries, 100 and 300, making 400; with 200 for utilities the total is 600. The void
    // 5000 is missing, and its category gets no line at all.
    Answer a = get("/v1/stores/ST1/ledger/summary?" + period + "&q=nothing");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.body, R"({"currency":"MUR","from":"2024-03-01","to":"2024-03-31","lines":[)"
                      R"({"category":"Rent","entries":2,"net_minor":400,"tax_minor":0,"gross_minor":400},)"
                      R"({"category":"Electricity and water","entries":1,"net_minor":200,"tax_minor":0,)"
                      R"("gross_minor":200}],"net_minor":600,"tax_minor":0,"gross_minor":600})");

    // A start after the end is no refusal: the period holds no day.
    EXPECT_EQ(get("/v1/stores/ST1/ledger?direction=expense&from=2024-03-06&to=2024-03-05").body, "[]");
    // The summary of an empty period repeats the dates as sent and gives zeros and an empty list
    // of lines, not nulls.
    a = get("/v1/stores/ST1/ledger/summary?direction=income&from=2024-03-06&to=2024-03-05");
    EXPECT_EQ(a.body, R"({"currency":"MUR","from":"2024-03-06","to":"2024-03-05","lines":[],"net_minor":0,)"
                      R"("tax_minor":0,"gross_minor":0})");
}

TEST_F(LedgerHttp, SummaryRefusesTotalsBeyondSixtyFourBits) {
    // Each category's sum fits; their total does not.
    insert_numbered("expense", "EXP-ST1-000001", "2024-03-05", INT64_MAX, "RENT");
    // Both rows go in by SQL because the route refuses an entry that would cause this, as the next
    // test shows. Rent's sum is exactly the largest value, and this 1 takes the total past it.
    insert_numbered("expense", "EXP-ST1-000002", "2024-03-05", 1, "UTIL");
    LogCapture log("tarvenel_store::error");
    const Answer a = get("/v1/stores/ST1/ledger/summary?direction=expense&from=2024-03-01&to=2024-03-31");
    EXPECT_EQ(a.status, 500);
    // The overflow is reported as a failure and not as a wrapped, negative total. The cause is
    // looked for in the log below, since the answer keeps it back.
    EXPECT_EQ(a.body, R"({"error":"database","message":"the store server could not complete the request"})");
    const auto lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("monetary overflow") != std::string::npos; }));
}

// Every summary of a direction adds up entries that are not void: an entry that would take their
// sum past 64 bits is refused, so no month's summary (nor any other period's) fails to read.
TEST_F(LedgerHttp, RefusesAnEntryThatWouldTakeTheTotalsPastSixtyFourBits) {
    const std::string too_large =
        "the ledger's totals would pass the largest amount the store can keep: check the amount; nothing was recorded";
    // Takes up the whole range: after this entry the expense total is exactly the largest amount,
    // which is still allowed.
    nlohmann::json largest = body("expense");
    largest["net_minor"] = INT64_MAX;
    largest["tax_minor"] = 0;
    ASSERT_EQ(post_entry(largest).status, 200);
    // Tax alone, and the smallest amount there is. The net total would stay at the maximum and the
    // tax total at 1, both within range; just the gross total passes the limit, so a check of net
    // and tax apart would miss it.
    nlohmann::json one = body("expense");
    one["net_minor"] = 0;
    one["tax_minor"] = 1;
    for (const auto& entry : {largest, one}) {
        const Answer a = post_entry(entry);
        // A refusal with 400 and a message the user can act on, unlike the 500 for an entry whose
        // own net and tax do not fit.
        EXPECT_EQ(a.status, 400) << a.body;
        EXPECT_EQ(a.message(), too_large);
    }
    EXPECT_EQ(entries(), 1);
    // The other direction has its own totals.
    EXPECT_EQ(post_entry(body("income")).status, 200);
    // The entry's own date is used for both ends, so the period is that single day.
    const std::string month = fmt::format("from={0}&to={0}", largest.at("entry_date").get<std::string>());
    // A total of exactly the largest amount must still be readable, which is why the entry that
    // reached it could be accepted.
    EXPECT_EQ(get("/v1/stores/ST1/ledger/summary?direction=expense&" + month).status, 200);

    // A void entry leaves the totals, and with it the room it took.
    const std::string id = get("/v1/stores/ST1/ledger?direction=expense&" + month).json().at(0).at("id");
    ASSERT_EQ(api.post("/v1/ledger/" + id + "/void", {{"reason", "typed wrong"}}, token).status,
              200);
    // The same entry that was refused above now fits, because the totals are worked out without
    // the void one.
    EXPECT_EQ(post_entry(one).status, 200);
}

TEST_F(LedgerHttp, OffersTheActiveCategoriesOfOneSideByName) {
    // Switches off one income category, which must then be missing from the names below.
    pool().execute("UPDATE ledger_category SET active = false WHERE tenant_id = $1 AND code = 'SCRAP'",
                   {shop.tenant_id});
    // from=x would be refused by the list and the summary. This route has no use for a period, so
    // it ignores the parameter.
    const Answer a = get("/v1/stores/ST1/ledger/categories?direction=income&from=x");
    ASSERT_EQ(a.status, 200) << a.body;
    std::vector<std::string> names;
    for (const auto& c : a.json()) names.push_back(c.at("name").get<std::string>());
    EXPECT_EQ(names, (std::vector<std::string>{"Commission", "Interest received", "Other income", "Rent received"}));
    EXPECT_EQ(a.json().at(0).dump(),
              R"({"id":")" + category("COMM").str() + R"(","code":"COMM","name":"Commission","direction":"income"})");
    // direction has no default here either: leaving it out is a bad query, not a request for both
    // sides.
    EXPECT_EQ(api.get("/v1/stores/ST1/ledger/categories", token).status, 400);
}

TEST_F(LedgerHttp, VoidsOnceAndAnswersAnUnknownEntryTheSameWay) {
    const std::string id = post_entry(body()).json().at("id").get<std::string>();
    const std::string path = "/v1/ledger/" + id + "/void";
    // The reason is trimmed of Unicode blanks too, so this one counts as empty. It is sent while
    // the entry can still be voided, so the refusal is due to the reason alone.
    Answer a = api.post(path, {{"reason", " \u3000 "}}, token);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.message(), "voiding an entry needs a reason — it stays on the record");
    EXPECT_EQ(api.post(path, {{"reason", "wrong store"}}, token).status, 200);
    // An entry already void and an id that never existed must give the same body, so the answer
    // does not tell the two apart.
    for (const std::string& target : {path, "/v1/ledger/" + Uuid::v7().str() + "/void"}) {
        a = api.post(target, {{"reason", "again"}}, token);
        EXPECT_EQ(a.status, 400);
        EXPECT_EQ(a.body, R"({"error":"bad_request","message":"that entry does not exist or is already void"})");
    }
    // The second attempt sent the reason again; the first one must remain. The table holds a
    // single entry, so the query needs no condition.
    EXPECT_EQ(pool().query_one("SELECT voided_reason FROM ledger_entry").get<std::string>(0), "wrong store");

    // An id that is not a UUID is refused while the path is read, in plain text, before any entry
    // is looked up.
    a = api.post("/v1/ledger/x/void", {{"reason", "r"}}, token);
    EXPECT_EQ(a.status, 400);
    EXPECT_TRUE(a.body.starts_with("Invalid URL: ")) << a.body;
    // The entry is already void, yet the answer is 422: a body without a reason is refused before
    // the entry's state matters. An array in place of an object is refused the same way.
    a = api.post(path, {{"why", "r"}}, token);
    EXPECT_EQ(a.status, 422);
    a = api.post(path, nlohmann::json::array({1}), token);
    EXPECT_EQ(a.status, 422);
}

TEST_F(LedgerHttp, NeedsASessionWithViewCost) {
    // An account whose role may sign in but may not use the ledger, which separates a missing
    // permission (403) from a missing session (401).
    shop.add_user({"priya", "Priya Ramdin", std::nullopt, std::string("cashier")});
    const std::string cashier = api.sign_in(shop.code, "priya", "2580");
    EXPECT_EQ(api.get("/v1/stores/ST1/ledger?direction=expense", cashier).status, 403);
    // The body is valid, so the refusal can come from the role alone; the count at the end shows
    // that nothing was written.
    EXPECT_EQ(api.post("/v1/stores/ST1/ledger", body(), cashier).status, 403);
    // Sent without a token, so there is no account whose permission could be tested, and the
    // answer is 401.
    EXPECT_EQ(api.get("/v1/stores/ST1/ledger/summary?direction=expense").status, 401);
    EXPECT_EQ(entries(), 0);
}

}  // namespace
}  // namespace tarvenel::test::ledger
