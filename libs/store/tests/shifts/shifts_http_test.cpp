// The shift routes over the real HTTP server: opening one shift per till, cash movements and their
// refusals in the order they are checked, the report's counts, the close's reconciliation, and the
// close against a second close, a movement and a bill arriving while it runs.

#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <thread>

#include "shift_fixture.hpp"

namespace tarvenel::test::shifts {
namespace {

// Requests go through helpers such as open, move, close and report, which return an Answer with a
// status and a body, and the tests then read the shift and cash_movement rows through pool() to
// see what was really stored. Success bodies are mostly compared as whole strings, so key order
// and extra keys count, while refusals are compared by status and message. Races are tested in two
// ways: requests launched together with std::async, where any winner is accepted, and a
// transaction held open by the test until another session waits for its lock. A till must be free
// before it can open again, so the tests that reuse one close its shift first.
constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();

class ShiftsHttp : public ShiftShop {
  protected:
    // A NULL column comes back as nullopt, so nullopt means the shift is still open. query_one is
    // used because the id is the shift's key and the row is expected to exist.
    std::optional<Instant> closed_at(const Uuid& shift) {
        return pool().query_one("SELECT closed_at FROM shift WHERE id = $1", {shift}).get<std::optional<Instant>>(0);
    }
};

TEST_F(ShiftsHttp, OpensOneShiftPerTillAndFindsIt) {
    // The second argument is the opening float. The row count below shows that the refusal comes
    // before anything is inserted.
    Answer a = open("01", -1);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body, R"({"error":"bad_request","message":"an opening float cannot be negative"})");
    EXPECT_EQ(rows("shift"), 0);

    // The body is written out to send an empty cashier name and a zero float. Both are accepted,
    // and the name is stored as empty text, not turned into NULL.
    a = api.post("/v1/shifts",
                 {{"store_code", "AB"}, {"till_code", "01"}, {"cashier_name", ""}, {"opening_float_minor", 0}}, token);
    ASSERT_EQ(a.status, 200) << a.body;
    // The id and the time are chosen by the server, so they are taken from the answer and put back
    // into the expected text. The comparison then fixes the key order, the currency and the
    // absence of other keys.
    const std::string id = a.json().at("shift_id").get<std::string>();
    const std::string opened = a.json().at("opened_at").get<std::string>();
    EXPECT_EQ(a.body, R"({"shift_id":")" + id + R"(","opened_at":")" + opened + R"(","currency":"MUR"})");
    // The trailing Z means the time is given in UTC.
    EXPECT_TRUE(opened.ends_with("Z")) << opened;

    a = open("01");
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.message(), "till AB/01 already has an open shift — close it first");
    EXPECT_EQ(open("02").status, 200);  // another till of the store

    // An unknown store, a store code in other letters and an unknown till of a known store get the
    // same 404, so codes are matched by case. Looking up the open shift of such a till is no
    // error: it answers null, just as for a till that exists but has no open shift.
    for (const auto& [store, till, key] :
         {std::tuple{"Q9", "01", "Q9/01"}, std::tuple{"ab", "01", "ab/01"}, std::tuple{"AB", "99", "AB/99"}}) {
        a = open(till, 0, store);
        EXPECT_EQ(a.status, 404) << key;
        EXPECT_EQ(a.message(), fmt::format("till '{}' not found", key));
        EXPECT_EQ(api.get(fmt::format("/v1/tills/{}/{}/open-shift", store, till), token).body, "null") << key;
    }
    // The two shifts are those of tills 01 and 02; the refused openings added no row.
    EXPECT_EQ(rows("shift"), 2);

    // The opening time is read from the table so that the lookup's answer can be compared with the
    // stored value, not with the text the opening returned.
    const auto row = pool().query_one("SELECT opened_at, cashier_name, cashier_id IS NULL FROM shift WHERE id = $1",
                                      {*Uuid::parse(id)});
    a = api.get("/v1/tills/AB/01/open-shift", token);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.body, R"({"shift_id":")" + id + R"(","cashier_name":"","opened_at":")" +
                          to_rfc3339(row.get<Instant>(0)) + R"(","opening_float_minor":0,"currency":"MUR"})");
    EXPECT_EQ(row.get<std::string>(1), "");
    EXPECT_TRUE(row.get<bool>(2));

    // Once closed, the till has no open shift and opens a new one.
    ASSERT_EQ(close(*Uuid::parse(id), {{"declared_minor", 0}}).status, 200);
    EXPECT_EQ(api.get("/v1/tills/AB/01/open-shift", token).body, "null");
    EXPECT_EQ(open("01").status, 200);
}

TEST_F(ShiftsHttp, TenParallelOpeningsOfOneTillOpenOneShift) {
    std::vector<std::future<Answer>> answers;
    // launch::async gives each request its own thread, and keeping the futures in the vector lets
    // them overlap. A future dropped inside the loop would block in its destructor and run the
    // openings one after another.
    for (int i = 0; i < 10; ++i) answers.push_back(std::async(std::launch::async, [&] { return open("01"); }));
    int opened = 0;
    for (auto& f : answers) {
        const Answer a = f.get();
        // Which request wins is left open. The losers must get the ordinary refusal with status
        // 400, not a database error from a clash between two inserts.
        if (a.status == 200) {
            ++opened;
        } else {
            EXPECT_EQ(a.status, 400) << a.body;
            EXPECT_EQ(a.message(), "till AB/01 already has an open shift — close it first");
        }
    }
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(rows("shift"), 1);
}

TEST_F(ShiftsHttp, RefusesAMovementForItsFirstFaultAndWritesNothing) {
    const Uuid shift = open_shift("01");
    // The closed shift sits on the second till because the first till is still held by the open
    // one.
    const Uuid closed = open_shift("02");
    ASSERT_EQ(close(closed, {{"declared_minor", 1000}}).status, 200);
    // A well-formed id that no row has, so it passes the URL parsing and fails at the lookup.
    const Uuid unknown = Uuid::v7();
    struct Case {
        std::string label;
        Uuid shift;
        // Raw text, because a JSON object built in code could not hold the same key twice.
        std::string body;
        int status;
        std::string message;  // the JSON error's message, or the start of a plain-text refusal
    };
    // Several cases carry more than one fault, and the answer shows which check comes first: the
    // shift, then the kind, then the amount, then the reason. For example, a paid_out of 0 without
    // a reason is refused for its amount. A reason made only of blanks counts as missing,
    // including the tab and the two Unicode spaces. A body that does not fit the expected shape
    // gets 422 in plain text instead of a JSON error.
    const std::vector<Case> cases = {
        {"closed wins over a bad kind and amount", closed, R"({"kind":"gold","amount_minor":0})", 400,
         "this shift is closed; cash cannot move through it"},
        {"unknown shift", unknown, R"({"kind":"gold","amount_minor":0})", 404,
         "shift '" + unknown.str() + "' not found"},
        {"a kind in other letters wins over the amount", shift, R"({"kind":"Paid_Out","amount_minor":0})", 400,
         "unknown movement 'Paid_Out'"},
        {"zero before the missing reason", shift, R"({"kind":"paid_out","amount_minor":0})", 400,
         "a cash movement must be a positive amount"},
        {"negative paid in", shift, R"({"kind":"paid_in","amount_minor":-5})", 400,
         "a cash movement must be a positive amount"},
        {"paid out without a reason", shift, R"({"kind":"paid_out","amount_minor":500,"reason":null})", 400,
         "a paid out requires a reason"},
        {"a reason of blanks", shift, R"({"kind":"paid_out","amount_minor":500,"reason":"   "})", 400,
         "a paid out requires a reason"},
        {"a reason of one tab", shift, R"({"kind":"paid_out","amount_minor":500,"reason":"\t"})", 400,
         "a paid out requires a reason"},
        {"a reason of Unicode blanks", shift, R"({"kind":"safe_drop","amount_minor":500,"reason":"\u3000\u00a0"})", 400,
         "a safe drop requires a reason"},
        {"no kind", shift, R"({"amount_minor":500})", 422, "Failed to deserialize the JSON body into the target type"},
        {"a reason that is no text", shift, R"({"kind":"paid_in","amount_minor":5,"reason":5})", 422,
         "Failed to deserialize the JSON body into the target type"},
        {"a key twice", shift, R"({"kind":"paid_in","kind":"paid_in","amount_minor":5})", 422,
         "Failed to deserialize the JSON body into the target type"},
    };
    for (const auto& c : cases) {
        const Answer a = api.send("POST", "/v1/shifts/" + c.shift.str() + "/movements", token, c.body);
        EXPECT_EQ(a.status, c.status) << c.label << ": " << a.body;
        // Refusals come in two forms, and message() needs a JSON body, so plain text is compared
        // directly.
        const std::string text = a.body.starts_with("{") ? a.message() : a.body;
        // Only the start is compared, because the plain-text refusals may go on with details of
        // the parsing failure.
        EXPECT_TRUE(text.starts_with(c.message)) << c.label << ": " << a.body;
    }
    // An id that is no UUID fails while the URL is parsed, which gives 400 in plain text, unlike
    // the 404 of an unknown id.
    const Answer a = api.send("POST", "/v1/shifts/x/movements", token, R"({"kind":"paid_in","amount_minor":5})");
    EXPECT_EQ(a.status, 400);
    EXPECT_TRUE(a.body.starts_with("Invalid URL: ")) << a.body;
    EXPECT_EQ(rows("cash_movement"), 0);
}

TEST_F(ShiftsHttp, StoresAMovementAsSent) {
    const Uuid shift = open_shift();
    struct Case {
        nlohmann::json body;
        std::string kind;
        std::optional<std::string> reason;
    };
    // The amounts 1 to 4 differ so that the query below can find each movement by its amount. The
    // reasons show that a missing one stays NULL, an empty one stays empty for paid_in, and
    // surrounding blanks are kept.
    const std::vector<Case> cases = {
        {{{"kind", "paid_in"}, {"amount_minor", 1}}, "paid_in", std::nullopt},
        {{{"kind", "paid_in"}, {"amount_minor", 2}, {"reason", ""}}, "paid_in", ""},
        {{{"kind", "safe_drop"}, {"amount_minor", 3}, {"reason", " to the safe "}}, "safe_drop", " to the safe "},
        {{{"kind", "paid_out"}, {"amount_minor", 4}, {"reason", "milk"}, {"actor_id", Uuid::v7().str()}},
         "paid_out",
         "milk"},
    };
    for (const auto& c : cases) {
        const Answer a = move(shift, c.body);
        ASSERT_EQ(a.status, 200) << a.body;
        EXPECT_EQ(a.body, R"({"recorded":true})");
        // The time is compared with the database's own clock, within a minute. The actor must be
        // NULL even in the case whose body sends an actor_id: that key is accepted but not stored.
        const auto row = pool().query_one(
            "SELECT kind, reason, currency, actor_id IS NULL, occurred_at <= now() AND occurred_at > now() - "
            "interval '1 minute' FROM cash_movement WHERE shift_id = $1 AND amount_minor = $2",
            {shift, c.body.at("amount_minor").get<int64_t>()});
        EXPECT_EQ(row.get<std::string>(0), c.kind);
        EXPECT_EQ(row.get<std::optional<std::string>>(1), c.reason);
        EXPECT_EQ(row.get<std::string>(2), "MUR");
        EXPECT_TRUE(row.get<bool>(3));
        EXPECT_TRUE(row.get<bool>(4));
    }
    // The table's own rule holds too: a movement is never changed or removed.
    EXPECT_THROW(pool().execute("UPDATE cash_movement SET amount_minor = 9"), db::DbError);
    EXPECT_THROW(pool().execute("DELETE FROM cash_movement"), db::DbError);
}

TEST_F(ShiftsHttp, ReportsTheShiftsTakingsAndClosesWithTheVariance) {
    const Uuid shift = open_shift("01", 1000);
    const Uuid other = open_shift("02", 0);
    // The braces hold the tenders by method, and the last list holds the discounts. The amounts
    // differ enough that a sum taken over the wrong documents shows in the figures.
    document(shift, "tax_invoice", {{"cash", 2500}, {"card", 1000}}, {50});
    document(shift, "bill_of_supply", {{"card", 400}});
    document(shift, "training", {{"cash", 100}});
    document(shift, "proforma", {});
    document(shift, "credit_note", {{"cash", 300}, {"card", 200}}, {20});
    document(shift, "credit_note", {});
    // Takings of another shift and of no shift at all. Their large amounts would stand out at once
    // if the report did not filter by shift.
    document(other, "tax_invoice", {{"cash", 9999}}, {9});
    document(std::nullopt, "tax_invoice", {{"cash", 8888}}, {8});
    audit(shift, "sale.line_voided", second_lane);  // counted whatever till it came from
    audit(shift, "drawer.no_sale", shop.lane("01"));
    audit(std::nullopt, "drawer.no_sale", shop.lane("01"));
    audit(other, "sale.line_voided", second_lane);

    // Card is 1000 + 400 and cash is 2500 + 100, so training tenders count but those of the credit
    // note do not; its 300 in cash appears as refunded cash instead. Discounts are 50 + 20, so the
    // credit note's discount is included. bill_count takes in the training and proforma documents.
    // The tenders are listed with card before cash.
    const std::string activity =
        R"({"bill_count":4,"discounts_minor":70,"no_sale_opens":1,"refund_count":3,"refunded_cash_minor":300,)"
        R"("tenders":[{"amount_minor":1400,"count":2,"method":"card"},{"amount_minor":2600,"count":2,"method":"cash"}],)"
        R"("voided_lines":1})";
    const std::string opened_at =
        to_rfc3339(pool().query_one("SELECT opened_at FROM shift WHERE id = $1", {shift}).get<Instant>(0));
    // The query asks for z, but the answer says x: the shift's state decides the kind, not the
    // parameter.
    Answer a = report(shift, "?kind=z");
    ASSERT_EQ(a.status, 200) << a.body;
    // While the shift is open, the float stands at the top level and the reconciliation is null.
    // The close's answer below carries the float inside the reconciliation instead.
    EXPECT_EQ(a.body, R"({"activity":)" + activity +
                          R"(,"cashier":"Anna","closed_at":null,"currency":"MUR","kind":"x","opened_at":")" +
                          opened_at + R"(","opening_float_minor":1000,"reconciliation":null,"shift_id":")" +
                          shift.str() + R"("})");

    ASSERT_EQ(move(shift, {{"kind", "paid_in"}, {"amount_minor", 200}}).status, 200);
    ASSERT_EQ(move(shift, {{"kind", "paid_out"}, {"amount_minor", 150}, {"reason", "milk"}}).status, 200);
    ASSERT_EQ(move(shift, {{"kind", "safe_drop"}, {"amount_minor", 1000}, {"reason", "safe"}}).status, 200);
    // A movement of the other shift, which must not reach the expected cash: it would turn 2350
    // into 2357.
    ASSERT_EQ(move(other, {{"kind", "paid_in"}, {"amount_minor", 7}}).status, 200);

    const nlohmann::json breakdown = {{"notes", {{"500", 4}}}, {"coins", 300}};
    a = close(shift, {{"declared_minor", 2300}, {"breakdown", breakdown}});
    ASSERT_EQ(a.status, 200) << a.body;
    // The closing time is set by the server, so it is taken from the answer here and compared with
    // the stored column further down.
    const std::string closed = a.json().at("closed_at").get<std::string>();
    // 1000 + 2600 - 300 + 200 - 150 - 1000
    EXPECT_EQ(a.body, R"({"activity":)" + activity + R"(,"cashier":"Anna","closed_at":")" + closed +
                          R"(","currency":"MUR","kind":"z","opened_at":")" + opened_at +
                          R"(","reconciliation":{"balanced":false,"cash_sales_minor":2600,"declared_minor":2300,)"
                          R"("expected_minor":2350,"opening_float_minor":1000,"paid_in_minor":200,)"
                          R"("paid_out_minor":150,"refunded_cash_minor":300,"safe_drops_minor":1000,"short":true,)"
                          R"("variance_minor":-50},"shift_id":")" +
                          shift.str() + R"("})");
    // The variance is declared minus expected, 2300 - 2350 = -50, and a negative one is reported
    // as short. The breakdown must come back from the declaration column equal to what was sent.
    const auto row = pool().query_one(
        "SELECT closed_at, declared_minor, expected_minor, variance_minor, declaration FROM shift WHERE id = $1",
        {shift});
    EXPECT_EQ(to_rfc3339(row.get<Instant>(0)), closed);
    EXPECT_EQ(row.get<int64_t>(1), 2300);
    EXPECT_EQ(row.get<int64_t>(2), 2350);
    EXPECT_EQ(row.get<int64_t>(3), -50);
    EXPECT_EQ(row.get<nlohmann::json>(4), breakdown);

    // Later the report shows the stored figures, and the activity as it is now.
    document(shift, "tax_invoice", {{"cash", 500}});
    // The shift is now closed, so asking for x still gives z.
    a = report(shift, "?kind=x");
    ASSERT_EQ(a.status, 200);
    const auto later = a.json();
    EXPECT_EQ(later.at("kind"), "z");
    EXPECT_EQ(later.at("closed_at"), closed);
    EXPECT_EQ(later.at("opening_float_minor"), 1000);
    // After the close the report gives just the three stored figures, not the parts they were
    // built from. Expected stays 2350 although the late invoice raises the cash takings to 2600 +
    // 500 = 3100 in the activity.
    EXPECT_EQ(later.at("reconciliation").dump(),
              R"({"declared_minor":2300,"expected_minor":2350,"variance_minor":-50})");
    EXPECT_EQ(later.at("activity").at("bill_count"), 5);
    EXPECT_EQ(later.at("activity").at("tenders").at(1).at("amount_minor"), 3100);

    // This count would balance, yet it is refused, and the first count of 2300 must remain in the
    // row.
    a = close(shift, {{"declared_minor", 2350}});
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.message(), "this shift is already closed");
    EXPECT_EQ(pool().query_one("SELECT declared_minor FROM shift WHERE id = $1", {shift}).get<int64_t>(0), 2300);
    a = move(shift, {{"kind", "paid_in"}, {"amount_minor", 5}});
    EXPECT_EQ(a.message(), "this shift is closed; cash cannot move through it");

    // A repeated query key is refused with 400, although the value of a single one has no effect.
    EXPECT_EQ(report(shift, "?kind=x&kind=z").status, 400);
    a = report(Uuid::v7());
    EXPECT_EQ(a.status, 404);
    // As with movements, an id that cannot be parsed gives 400, while an unknown but well-formed
    // one gives 404.
    EXPECT_EQ(api.get("/v1/shifts/12/report", token).status, 400);
}

TEST_F(ShiftsHttp, ClosesEmptyBalancedOverAndOverflowingShifts) {
    struct Case {
        std::string label;
        std::int64_t float_minor;
        // A zero skips the document altogether, so those cases reconcile a shift without takings.
        std::int64_t cash_sale;  // 0: none
        nlohmann::json close;
        int status;
        std::string reconciliation_or_message;
    };
    // The variance keeps its sign: 1300 - (1000 + 250) = 50 is over and not short, while -20 - 100
    // = -120 is short, and a negative count is accepted. In the overflow case, MAX - 10 + 11 is
    // one more than 64 bits can hold, so the close is refused with 422 instead of storing a
    // wrapped figure.
    const std::vector<Case> cases = {
        {"nothing happened",
         5000,
         0,
         {{"declared_minor", 5000}},
         200,
         R"({"balanced":true,"cash_sales_minor":0,"declared_minor":5000,"expected_minor":5000,)"
         R"("opening_float_minor":5000,"paid_in_minor":0,"paid_out_minor":0,"refunded_cash_minor":0,)"
         R"("safe_drops_minor":0,"short":false,"variance_minor":0})"},
        {"over",
         1000,
         250,
         {{"declared_minor", 1300}, {"breakdown", nullptr}},
         200,
         R"({"balanced":false,"cash_sales_minor":250,"declared_minor":1300,"expected_minor":1250,)"
         R"("opening_float_minor":1000,"paid_in_minor":0,"paid_out_minor":0,"refunded_cash_minor":0,)"
         R"("safe_drops_minor":0,"short":false,"variance_minor":50})"},
        {"a negative count",
         100,
         0,
         {{"declared_minor", -20}},
         200,
         R"({"balanced":false,"cash_sales_minor":0,"declared_minor":-20,"expected_minor":100,)"
         R"("opening_float_minor":100,"paid_in_minor":0,"paid_out_minor":0,"refunded_cash_minor":0,)"
         R"("safe_drops_minor":0,"short":true,"variance_minor":-120})"},
        {"expected cash beyond 64 bits", MAX - 10, 11, {{"declared_minor", 0}}, 422, "money error: monetary overflow"},
        {"no count",
         0,
         0,
         {{"breakdown", {{"coins", 1}}}},
         422,
         "Failed to deserialize the JSON body into the target type"},
    };
    for (const auto& c : cases) {
        // Every case uses the same till, so the shift of the case before must be closed by now.
        const Uuid shift = open_shift("01", c.float_minor);
        if (c.cash_sale) document(shift, "tax_invoice", {{"cash", c.cash_sale}});
        const Answer a = close(shift, c.close);
        EXPECT_EQ(a.status, c.status) << c.label << ": " << a.body;
        if (c.status == 200) {
            EXPECT_EQ(a.json().at("reconciliation").dump(), c.reconciliation_or_message) << c.label;
            // None of the successful cases sends a real breakdown. One sends an explicit null,
            // which must be stored as SQL NULL like a missing key, not as a JSON null.
            EXPECT_TRUE(pool().query_one("SELECT declaration IS NULL FROM shift WHERE id = $1", {shift}).get<bool>(0))
                << c.label;
        } else {
            const std::string text = a.body.starts_with("{") ? a.message() : a.body;
            EXPECT_TRUE(text.starts_with(c.reconciliation_or_message)) << c.label << ": " << a.body;
            // Refused: the shift stays open, with nothing of the close stored.
            EXPECT_EQ(closed_at(shift), std::nullopt) << c.label;
            EXPECT_NE(api.get("/v1/tills/AB/01/open-shift", token).body, "null") << c.label;
            EXPECT_TRUE(pool()
                            .query_one("SELECT declared_minor IS NULL AND declaration IS NULL FROM shift WHERE id = $1",
                                       {shift})
                            .get<bool>(0))
                << c.label;
            // Out of the way of the next case's opening.
            pool().execute("UPDATE shift SET closed_at = now(), declared_minor = 0, expected_minor = 0 WHERE id = $1",
                           {shift});
        }
    }
}

TEST_F(ShiftsHttp, FiveParallelClosesCloseOnce) {
    const Uuid shift = open_shift("01", 1000);
    std::vector<std::future<Answer>> answers;
    for (int i = 0; i < 5; ++i) {
        // i is captured by value because the loop changes it while the threads run. Each close
        // declares another amount, 1000 to 1004, so the stored amount tells which one won.
        answers.push_back(std::async(std::launch::async, [&, i] {
            return close(shift, {{"declared_minor", 1000 + i}});
        }));
    }
    std::vector<Answer> closes;
    // All answers are collected before the row is read. A losing close that overwrote the winner's
    // figures would therefore show up in the comparison below.
    for (auto& f : answers) closes.push_back(f.get());
    int done = 0;
    for (const auto& a : closes) {
        if (a.status == 200) {
            ++done;
            const auto stored = pool().query_one("SELECT declared_minor, closed_at FROM shift WHERE id = $1", {shift});
            EXPECT_EQ(stored.get<int64_t>(0), a.json().at("reconciliation").at("declared_minor").get<int64_t>());
            EXPECT_EQ(to_rfc3339(stored.get<Instant>(1)), a.json().at("closed_at").get<std::string>());
        } else {
            EXPECT_EQ(a.status, 400) << a.body;
            EXPECT_EQ(a.message(), "this shift is already closed");
        }
    }
    EXPECT_EQ(done, 1);
}

TEST_F(ShiftsHttp, AMovementDuringACloseWaitsAndIsRefused) {
    const Uuid shift = open_shift("01", 1000);
    // A close in progress: the shift's row held, the closing figures written, not yet committed.
    auto closing = pool().begin();
    // FOR UPDATE holds the row until the commit, so a request that needs a lock on the same shift
    // has to wait.
    closing.query("SELECT id FROM shift WHERE id = $1 FOR UPDATE", {shift});
    auto movement = std::async(std::launch::async, [&] {
        return move(shift, {{"kind", "paid_in"}, {"amount_minor", 100}});
    });
    // This makes sure the request has reached the lock before the close goes on. Without it the
    // commit could come first, and the movement would meet a shift that was already closed,
    // without any waiting.
    ASSERT_TRUE(someone_waits_for_a_lock(pool()));
    closing.execute(
        "UPDATE shift SET closed_at = now(), declared_minor = 1000, expected_minor = 1000, variance_minor = 0 "
        "WHERE id = $1",
        {shift});
    // The commit releases the row. The waiting movement must then judge the shift by its new
    // state; deciding on what it saw before the wait would record cash in a closed shift.
    closing.commit();
    const Answer a = movement.get();
    EXPECT_EQ(a.status, 400) << a.body;
    EXPECT_EQ(a.message(), "this shift is closed; cash cannot move through it");
    EXPECT_EQ(rows("cash_movement"), 0);
}

TEST_F(ShiftsHttp, ABillInFlightWhenTheCloseStartsIsInItsReconciliation) {
    const Uuid shift = open_shift("01", 1000);
    // A bill being recorded holds the key-share lock its foreign key takes on the shift.
    auto bill = pool().begin();
    // The insert stays uncommitted, so other sessions cannot see the bill yet, but its reference
    // to the shift already stands in the way of a lock for the close.
    bill.execute(
        "INSERT INTO sale_document (id, tenant_id, store_id, till_id, kind, number, fiscal_year, issued_at, "
        "currency, taxable_minor, tax_minor, gross_minor, payable_minor, shift_id) "
        "VALUES ($1, $2, $3, $4, 'tax_invoice', 'AB01-26-900001', '26', now(), 'MUR', 400, 0, 400, 400, $5)",
        {Uuid::v7(), shop.tenant_id, shop.store_id, shop.lane("01"), shift});
    // The document's id was generated inside the insert above, so the tender finds it by its
    // number.
    bill.execute(
        "INSERT INTO tender (id, document_id, method, amount_minor, currency) "
        "SELECT $1, id, 'cash', 400, 'MUR' FROM sale_document WHERE number = 'AB01-26-900001'",
        {Uuid::v7()});
    auto closing = std::async(std::launch::async, [&] { return close(shift, {{"declared_minor", 1400}}); });
    // The close must be waiting before the bill commits. Otherwise it might start after the commit
    // and find the bill without any overlap.
    ASSERT_TRUE(someone_waits_for_a_lock(pool()));
    bill.commit();
    const Answer a = closing.get();
    ASSERT_EQ(a.status, 200) << a.body;
    // The close must read the takings after it has the lock: 1000 + 400 = 1400. Sums taken before
    // the wait would miss the bill and give 1000.
    EXPECT_EQ(a.json().at("reconciliation").at("cash_sales_minor"), 400);
    EXPECT_EQ(a.json().at("reconciliation").at("expected_minor"), 1400);
    EXPECT_EQ(a.json().at("activity").at("bill_count"), 1);
}

TEST_F(ShiftsHttp, AMovementRacingACloseIsEitherReconciledOrRefused) {
    // The order of the two requests is up to the scheduler, so several rounds give both outcomes a
    // chance; neither is required to occur.
    for (int round = 0; round < 8; ++round) {
        const Uuid shift = open_shift("01", 1000);
        auto movement = std::async(std::launch::async, [&] {
            return move(shift, {{"kind", "paid_in"}, {"amount_minor", 100}});
        });
        auto closing = std::async(std::launch::async, [&] { return close(shift, {{"declared_minor", 0}}); });
        const Answer m = movement.get();
        const Answer c = closing.get();
        // The close must succeed whichever request comes first. The next round also depends on it,
        // because it opens the same till again.
        ASSERT_EQ(c.status, 200) << c.body;
        const int64_t expected = c.json().at("reconciliation").at("expected_minor").get<int64_t>();
        const int64_t stored = count(pool(), "SELECT count(*) FROM cash_movement WHERE shift_id = $1", {shift});
        // The answers, the expected cash and the table must tell one story. An accepted movement
        // gives 1000 + 100 = 1100 and one row; a refused one gives 1000 and no row. What must not
        // happen is a movement that is recorded but absent from the close's figures.
        if (m.status == 200) {
            EXPECT_EQ(expected, 1100) << round;
            EXPECT_EQ(stored, 1) << round;
        } else {
            EXPECT_EQ(m.message(), "this shift is closed; cash cannot move through it") << round;
            EXPECT_EQ(expected, 1000) << round;
            EXPECT_EQ(stored, 0) << round;
        }
    }
}

}  // namespace
}  // namespace tarvenel::test::shifts
