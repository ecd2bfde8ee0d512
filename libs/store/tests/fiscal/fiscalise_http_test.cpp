// Fiscalising one bill through the route, against the loopback fake gateway: the environments,
// a document the gateway already holds, the gateway's odd answers, a key that stays the same
// across resends, and requests that overlap or hang.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <thread>

#include "api_client.hpp"
#include "core/seal.hpp"
#include "fiscal/claims.hpp"
#include "fiscal/fiscalise.hpp"
#include "fiscal_fixture.hpp"
#include "http/server.hpp"
#include "tarvenel/mra/einvoice.hpp"

namespace tarvenel::test::fiscal {
namespace {

using store::fiscal::fiscalise_document;

// Compared in full with the answer's failure_reason and also searched for in the captured log, so
// a change of wording in the module shows up here.
const std::string TEST_FISCALISED =
    "this store is configured for testing but the gateway fiscalised the invoice for real — test transactions have "
    "reached MRA";
// Expected with the state "pending": a simulated answer does not count as an acknowledgement for a
// production store.
const std::string PRODUCTION_SIMULATED =
    "this store is configured for production but the gateway simulated the invoice — the sales are real and nothing "
    "has been fiscalised";

// The gateway's pacing is shortened before a test can send anything, since members are built in
// order. The item's only rate starts on 2025-01-01 and has no end, so it covers the default issue
// date of the bills, 2 March 2026.
class FiscaliseTest : public ShopApiTest {
  protected:
    QuickGateway quick;
    FakeGateway gateway;
    std::string token = sign_in(shop, "marie", "sunrise2024");
    Uuid item = add_taxed_item(shop, {{"2025-01-01"}});

    // May be called again within a test to move the same store to another environment.
    void setup(const std::string& environment) { configure(shop, gateway.base_url(), environment, gateway.api_key()); }
    // The default bill has one line of 11500 gross. Its taxable part is 11500 * 10000 / 11500 =
    // 10000, which leaves 1500 of tax. Numbers have to differ within a test, since the route finds
    // a bill by its number.
    Uuid bill(const std::string& number) { return insert_bill(shop, {.number = number, .item = item}); }
    Answer fiscalise(const std::string& number) { return send("POST", "/v1/bills/" + number + "/fiscalise", token); }
    // Leaves out status polls and health checks, so that its size counts the submissions.
    std::vector<GatewayRequest> posts() {
        std::vector<GatewayRequest> out;
        for (auto& r : gateway.requests()) {
            if (r.method == "POST") out.push_back(r);
        }
        return out;
    }
    // Callers read the columns by position: 0 state, 1 authority_ref, 2 failure_reason, 3
    // gateway_ref, 4 attempts, 5 payload_hash, 6 held_by_authority, 7 environment, 8 payload. A
    // new column belongs at the end, or the numbers in the tests shift. payload_hash holds the key
    // under which the document is sent.
    db::Row entry(const Uuid& id) {
        return shop.pool.query_one(
            "SELECT state, authority_ref, failure_reason, gateway_ref, attempts, payload_hash, held_by_authority, "
            "environment, payload FROM fiscal_entry WHERE document_id = $1",
            {id});
    }
};

TEST_F(FiscaliseTest, EachEnvironmentAgainstWhatTheGatewayDid) {
    struct Case {
        std::string environment;
        FakeGateway::Mode mode;
        std::string state;
        std::optional<std::string> warning;
        std::optional<std::string> reason;
    };
    // The state depends on the pair, not on the environment alone. A production store accepts only
    // a live answer, while a test store is acknowledged in both modes and complains about a live
    // one.
    const Case cases[] = {
        {"development", FakeGateway::Mode::sandbox, "acked", "TEST SYSTEM — NOT A VALID FISCAL DOCUMENT", std::nullopt},
        {"production", FakeGateway::Mode::sandbox, "pending", std::nullopt, PRODUCTION_SIMULATED},
        // A real filing from a test store keeps its real IRN, and says so.
        {"sandbox", FakeGateway::Mode::live, "acked", "SANDBOX — NOT A VALID FISCAL DOCUMENT", TEST_FISCALISED},
        {"production", FakeGateway::Mode::live, "acked", std::nullopt, std::nullopt},
    };
    // Has to exist before the loop, because the line searched for afterwards is logged during the
    // third case.
    LogCapture logs(store::fiscal::LOG_TARGET);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment);
        setup(c.environment);
        gateway.set_mode(c.mode);
        // A fresh bill, E1 to E4, for each case: a document already acknowledged would be answered
        // from its record and never meet the new mode.
        const std::string number = "E" + std::to_string(++n);
        const Uuid id = bill(number);
        auto a = fiscalise(number);
        ASSERT_EQ(a.status, 200) << a.body;
        auto body = a.json();
        EXPECT_EQ(body["number"], number);
        EXPECT_EQ(body["state"], c.state);
        // JSON null becomes an empty optional here, so that one comparison covers both a text and
        // its absence.
        EXPECT_EQ(body["receipt_warning"].is_null() ? std::nullopt
                                                    : std::optional(body["receipt_warning"].get<std::string>()),
                  c.warning);
        EXPECT_EQ(
            body["failure_reason"].is_null() ? std::nullopt : std::optional(body["failure_reason"].get<std::string>()),
            c.reason);
        auto row = entry(id);
        EXPECT_EQ(row.get<std::string>(0), c.state);
        // The entry keeps the environment it was sent under, although the store's setting changes
        // with the next case.
        EXPECT_EQ(row.get<std::string>(7), c.environment);
        EXPECT_EQ(row.get<int32_t>(4), 2) << "the acceptance, then the verdict";
        EXPECT_TRUE(row.get<std::string>(5).starts_with("tarvenel-" + number + "-"));
        if (c.state == "acked") {
            EXPECT_EQ(body["authority_ref"], row.get<std::string>(1));
            EXPECT_FALSE(body["qr_payload"].is_null());
            // For the real filing from a test store the answer carries the complaint while the
            // stored column is empty, so the two are checked apart.
            EXPECT_EQ(row.get<std::optional<std::string>>(2), std::nullopt) << "failure_reason is cleared on an ack";
        }
    }
    // The loop looks at the captured lines as a whole, because other messages may be logged around
    // this one.
    bool logged = false;
    for (const auto& line : logs.lines()) logged = logged || line.find(TEST_FISCALISED) != std::string::npos;
    EXPECT_TRUE(logged) << "a real filing from a test store is logged as an error";

    // An acknowledged document is answered from its record, without the gateway.
    gateway.clear_requests();
    // The store is now set to production, but E1 was acknowledged under development and stays so.
    auto again = fiscalise("E1");
    EXPECT_EQ(again.json()["state"], "acked");
    EXPECT_TRUE(gateway.requests().empty());
}

TEST_F(FiscaliseTest, AStoredGatewayIdIsOnlyPolled) {
    setup("development");
    const Uuid id = bill("G1");
    // Plants an entry as it stands after an acceptance whose verdict never came: a gateway id is
    // stored, and the reason says that it is still waiting. The payload and key are recognisable
    // texts, so a rebuilt one would show.
    shop.pool.execute(
        "INSERT INTO fiscal_entry (document_id, tenant_id, jurisdiction, payload, payload_hash, issued_at, "
        "gateway_ref, "
        "failure_reason) SELECT id, tenant_id, 'MU', 'till payload', 'till-key', issued_at, 'gw-held', $2 "
        "FROM sale_document WHERE id = $1",
        {id, std::string(store::fiscal::WAITING_FOR_VERDICT)});
    // The only scripted answer, meant for the status poll. A submission would use it up first and
    // fail the checks on the request below.
    gateway.script(GatewayScript::reply(
        200, R"({"status":"SUCCESS","mode":"SANDBOX","fiscal":{"irn":"IRN-H","qrCode":"SANDBOX:H","noteHash":"h"}})"));
    auto a = fiscalise("G1");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json()["state"], "acked");
    EXPECT_EQ(a.json()["authority_ref"], "IRN-H");
    auto requests = gateway.requests();
    // One request in all: the document is not submitted again while the gateway's id for it is
    // known.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/status/gw-held");
    auto row = entry(id);
    EXPECT_EQ(row.get<std::string>(8), "till payload") << "the stored payload and key stay";
    EXPECT_EQ(row.get<std::string>(5), "till-key");
}

TEST_F(FiscaliseTest, AnAcceptanceWithoutAUsableIdStoresNoAcceptance) {
    setup("development");
    // The id becomes the last part of the path /status/<id>. An empty one names no document, and
    // "." and ".." are path steps that would lead to another address, so all of these count as no
    // id.
    const std::string bodies[] = {R"({"invoiceIds":[],"requestId":"r"})", R"({"invoiceIds":[""]})",
                                  R"({"invoiceIds":["."]})", R"({"invoiceIds":[".."]})"};
    int n = 0;
    for (const auto& body : bodies) {
        const std::string number = "N" + std::to_string(++n);
        const Uuid id = bill(number);
        gateway.script(GatewayScript::reply(200, body));
        auto a = fiscalise(number);
        ASSERT_EQ(a.status, 200) << a.body;
        EXPECT_EQ(a.json()["state"], "pending") << body;
        EXPECT_EQ(a.json()["failure_reason"], "the gateway accepted the document but returned no invoice id") << body;
        // With no gateway id stored, the next attempt has nothing to poll.
        EXPECT_EQ(entry(id).get<std::optional<std::string>>(3), std::nullopt) << body;
    }
    // Looks at all four documents together: none of these answers led to a status request.
    for (const auto& r : gateway.requests()) EXPECT_EQ(r.target.find("/status/"), std::string::npos) << r.target;
}

TEST_F(FiscaliseTest, ADocumentTheAuthorityAlreadyHoldsIsExplainedAndHeld) {
    // A live gateway: a test store would hear that a real gateway answered, not why.
    setup("production");
    gateway.set_mode(FakeGateway::Mode::live);
    const Uuid id = bill("H1");
    // Filed earlier under another key (a lost answer, another machine).
    mra::EInvoice earlier;
    // The same invoice number under a different key. The gateway then cannot take the bill below
    // for a resend of this one, and has to recognise it by its number.
    earlier.invoiceIdentifier = "H1";
    auto client = mra::gateway_client_new(gateway.base_url(), gateway.api_key());
    // Goes to the gateway directly, past the store, so that the store's database knows nothing of
    // the filing. The test means nothing unless this is accepted.
    ASSERT_TRUE(mra::submit_invoice(client, earlier, "tarvenel-H1-earlier"));

    auto a = fiscalise("H1");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json()["state"], "pending");
    const auto reason = a.json()["failure_reason"].get<std::string>();
    EXPECT_TRUE(reason.starts_with("MRA already holds H1, but its IRN never reached this store.")) << reason;
    auto row = entry(id);
    // The flag is stored next to the text, so that the state of being held does not have to be
    // read out of the reason.
    EXPECT_TRUE(row.get<bool>(6));
    EXPECT_EQ(row.get<std::string>(2), reason);
}

TEST_F(FiscaliseTest, AGatewayThatForgotTheDocumentGetsItAgainUnderTheSameKey) {
    setup("development");
    const Uuid id = bill("F1");
    // Only the submission is scripted. The gateway itself never issued gw-lost, so the poll that
    // follows gets its ordinary 404.
    gateway.script(GatewayScript::reply(200, R"({"invoiceIds":["gw-lost"],"requestId":"r-lost","mode":"SANDBOX"})"));
    auto first = fiscalise("F1");
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.json()["state"], "pending");
    EXPECT_NE(first.json()["failure_reason"].get<std::string>().find("404"), std::string::npos) << first.body;
    EXPECT_EQ(entry(id).get<std::optional<std::string>>(3), std::nullopt) << "the forgotten id is cleared";

    // With the id cleared, this call submits again instead of polling, and this time the gateway
    // answers unscripted.
    auto second = fiscalise("F1");
    ASSERT_EQ(second.status, 200) << second.body;
    EXPECT_EQ(second.json()["state"], "acked");
    auto sent = posts();
    ASSERT_EQ(sent.size(), 2u);
    // Key and body both have to repeat. The same key lets the gateway recognise a resend, and a
    // body that differed under it would be another document.
    EXPECT_EQ(sent[0].header("x-idempotency-key"), sent[1].header("x-idempotency-key"));
    EXPECT_EQ(sent[0].body, sent[1].body);
    // The key is kept in the entry across attempts, which is what makes it the same the second
    // time.
    EXPECT_EQ(entry(id).get<std::string>(5), sent[1].header("x-idempotency-key"));
}

TEST_F(FiscaliseTest, AnAcceptanceTheDatabaseRefusesIsSentAgainLater) {
    setup("development");
    const Uuid id = bill("D1");
    // Refuses only writes that carry a gateway id. The entry can still be inserted and updated
    // without one, so the failure itself can be recorded.
    shop.pool.batch(R"sql(
        CREATE FUNCTION refuse_gateway_ref() RETURNS trigger LANGUAGE plpgsql AS $$
        BEGIN
            IF NEW.gateway_ref IS NOT NULL THEN RAISE EXCEPTION 'no gateway ids today'; END IF;
            RETURN NEW;
        END $$;
        CREATE TRIGGER refuse_gateway_ref BEFORE INSERT OR UPDATE ON fiscal_entry
            FOR EACH ROW EXECUTE FUNCTION refuse_gateway_ref();)sql");
    // Captures the log from before the call, because the cause is expected there and not in the
    // answer.
    LogCapture logs(store::fiscal::LOG_TARGET);
    auto a = fiscalise("D1");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json()["state"], "pending");
    EXPECT_EQ(a.json()["failure_reason"],
              "the gateway accepted the document, but the store server could not record that; the next attempt "
              "sends it again under the same key");
    // The database's own message stays out of what the caller sees; the log below has to carry it.
    EXPECT_EQ(a.body.find("no gateway ids today"), std::string::npos);
    bool cause_logged = false;
    for (const auto& line : logs.lines())
        cause_logged = cause_logged || line.find("no gateway ids today") != std::string::npos;
    EXPECT_TRUE(cause_logged);
    // One attempt, where a document that also gets its verdict counts two.
    EXPECT_EQ(entry(id).get<int32_t>(4), 1);
    // An id that could not be stored is not polled either, so no verdict arrives that the store
    // has no id for.
    for (const auto& r : gateway.requests()) EXPECT_EQ(r.target.find("/status/"), std::string::npos);
}

TEST_F(FiscaliseTest, TwoRequestsAtOnceSendTheDocumentOnce) {
    setup("development");
    bill("T1");
    // The delay of 800 ms keeps the first request at the gateway long enough for the second to
    // overlap it.
    gateway.script(GatewayScript::reply(200, R"({"invoiceIds":["gw-slow"],"requestId":"r","mode":"SANDBOX"})",
                                        std::chrono::milliseconds(800)));
    auto one = std::async(std::launch::async, [&] { return fiscalise("T1"); });
    // The second comes while the first is at the gateway (a busy machine may take longer than
    // any fixed pause to get it there).
    ASSERT_TRUE(eventually([&] { return posts().size() == 1; }));
    // Answered at once with the busy reason, not queued behind the first. It is still a 200 and
    // "pending", because the document's fate is open and not an error.
    auto two = fiscalise("T1");
    auto first = one.get();
    ASSERT_EQ(two.status, 200) << two.body;
    EXPECT_EQ(two.json()["state"], "pending");
    EXPECT_EQ(two.json()["failure_reason"], std::string(store::fiscal::DOCUMENT_BUSY));
    EXPECT_EQ(first.status, 200) << first.body;
    // Counted after both calls have ended, so a late submission by either would be seen.
    EXPECT_EQ(posts().size(), 1u);
}

TEST_F(FiscaliseTest, HangingGatewayCallsLeaveTheServerAnswering) {
    setup("development");
    // May not be smaller than OUTSIDE_REQUESTS_AT_ONCE: the wait below asks for exactly that many
    // requests at the gateway and would otherwise run out.
    constexpr int HANGING = 8;
    for (int i = 0; i < HANGING; ++i) {
        bill("W" + std::to_string(i));
        gateway.script(GatewayScript::hang());
    }
    std::vector<std::future<Answer>> waiting;
    for (int i = 0; i < HANGING; ++i) {
        // i is captured by value, since the loop moves on before the thread reads it.
        waiting.push_back(std::async(std::launch::async, [&, i] { return fiscalise("W" + std::to_string(i)); }));
    }
    // As many as may be out at once reach the gateway; the others answer at once.
    ASSERT_TRUE(eventually([&] { return gateway.requests().size() == store::http::OUTSIDE_REQUESTS_AT_ONCE; }));
    // Asked while the calls still hang: one route without a sign-in, and one that needs the token
    // and the database.
    EXPECT_EQ(api.get("/v1/health").status, 200);
    EXPECT_EQ(get("/v1/stores/AB/fiscal", token).status, 200);
    for (auto& w : waiting) {
        // A hanging call ends by the three-second limit of the fixture's pacing, and ends as
        // "pending", not as an error.
        auto a = w.get();
        EXPECT_EQ(a.status, 200) << a.body;
        EXPECT_EQ(a.json()["state"], "pending");
    }
}

// A request holds no connection of the pool while the gateway keeps it waiting, at the submission
// or at the wait for the verdict: with a pool of one, a statement runs meanwhile, and the request
// takes a connection again to record what came of it.
TEST_F(FiscaliseTest, NoConnectionIsHeldWhileTheGatewayKeepsTheRequestWaiting) {
    // Replaces the fixture's three-second limit with a minute, so that a hanging call is still
    // hanging when the pool is tried. Otherwise a connection could be free merely because the
    // request had ended.
    const QuickGateway patient(std::chrono::milliseconds(60'000));
    struct Case {
        const char* waiting_at;
        std::vector<GatewayScript> steps;  // the last one never answers
    };
    const Case cases[] = {
        {"the submission", {GatewayScript::hang()}},
        {"the verdict",
         {GatewayScript::reply(200, R"({"invoiceIds":["gw-7"],"requestId":"r","mode":"SANDBOX"})"),
          GatewayScript::hang()}},
    };
    store::AppState narrow = shop.state;
    // The request and the test share a single connection. If the request kept it while waiting,
    // the statement below would fail after five seconds instead of blocking the test for good.
    narrow.pool = db::Pool::open(shop.pool.url(), {.max_connections = 1, .acquire_timeout = std::chrono::seconds(5)});
    // A second server over the narrow pool, with the same shop and database behind it, so the
    // fixture's token and bills work there too.
    TestHttpServer server_of_one{narrow};
    const ApiClient at{server_of_one.port()};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.waiting_at);
        // Each case needs its own gateway, because the case ends by stopping it. The store is
        // pointed at the new address before the bill is sent.
        FakeGateway held;
        configure(shop, held.base_url(), "development", held.api_key());
        for (const auto& step : c.steps) held.script(step);
        const std::string number = "N" + std::to_string(++n);
        const Uuid id = bill(number);
        auto call = std::async(std::launch::async,
                               [&] { return at.send("POST", "/v1/bills/" + number + "/fiscalise", token); });
        // Once all the steps have been asked for, the request is at the last one, which hangs. For
        // the verdict that means two requests: the answered submission and the poll.
        ASSERT_TRUE(eventually([&] { return held.requests().size() == c.steps.size(); }));
        // Runs on the pool of one while the request waits, and succeeds only if the request has
        // given its connection back.
        EXPECT_EQ(narrow.pool.query_one("SELECT 7").get<int32_t>(0), 7);
        held.stop();  // the waiting call ends as an unreachable one
        const Answer a = call.get();
        ASSERT_EQ(a.status, 200) << a.body;
        EXPECT_EQ(a.json()["state"], "pending");
        // Read through the shop's own pool. It shows that the request could write its outcome
        // after the wait, for which it needed the connection again.
        EXPECT_EQ(entry(id).get<std::string>(0), "pending");
    }
}

TEST_F(FiscaliseTest, AKeyThatCannotBeUnsealedIsNeverSent) {
    setup("development");
    bill("K1");
    // Read without a store in the condition, which works because AB's is the only credential so
    // far; CD's comes afterwards.
    const auto sealed = shop.pool.query_one("SELECT secret FROM fiscal_credential").get<std::string>(0);
    const Uuid other = shop.add_store("CD", "Indian/Mauritius");
    // A key sealed properly, with the same key file, but for another store. Moved into AB's row it
    // must not open, so a sealed key is tied to its store.
    configure(shop, gateway.base_url(), "development", "other-key", "CD");
    const auto others =
        shop.pool.query_one("SELECT secret FROM fiscal_credential WHERE store_id = $1", {other}).get<std::string>(0);
    std::string tampered = sealed;
    // Picks a different character whatever was there: A becomes B, and anything else becomes A.
    // The text is therefore sure to change.
    tampered[10] = tampered[10] == 'A' ? 'B' : 'A';

    auto elsewhere = shop.state;
    // Changes a copy of the configuration. shop.state shares the original with the running server,
    // which has to keep its real key file. The random name makes sure that the file does not
    // exist.
    auto moved = std::make_shared<store::StoreConfig>(*shop.state.config);
    moved->seal_key_file = std::filesystem::temp_directory_path() / ("tarvenel-no-such-key-" + Uuid::v7().str());
    elsewhere.config = moved;

    struct Case {
        const char* what;
        std::string secret;
        const store::AppState* state;
    };
    const Case cases[] = {{"tampered", tampered, &shop.state},
                          {"another store's", others, &shop.state},
                          {"no key file", sealed, &elsewhere}};
    LogCapture logs(store::fiscal::LOG_TARGET);
    for (const auto& c : cases) {
        shop.pool.execute("UPDATE fiscal_credential SET secret = $2 WHERE store_id = $1", {shop.store_id, c.secret});
        // Called directly and not through the route, because the third case needs a state that
        // differs from the server's.
        auto e = api_error([&] { fiscalise_document(c.state->pool, *c.state, std::nullopt, "K1"); });
        EXPECT_EQ(e.status(), 400) << c.what;
        EXPECT_EQ(e.text(), "the installed API key cannot be unsealed on this machine — install the key again")
            << c.what;
        // The gateway test reads the same credential and has to refuse it in the same words.
        auto t = api_error(
            [&] { store::fiscal::check_fiscal_gateway(c.state->pool, *c.state->config, std::nullopt, "AB"); });
        EXPECT_EQ(t.text(), e.text()) << c.what;
    }
    EXPECT_TRUE(gateway.requests().empty());
    // The answer says only that the key has to be installed again, and something about the failure
    // reaches the log.
    EXPECT_FALSE(logs.lines().empty());
    // The key is opened before the entry is written, so a refused attempt leaves no trace that a
    // later one would have to continue.
    EXPECT_EQ(count(shop.pool, "SELECT count(*) FROM fiscal_entry"), 0);
}

TEST_F(FiscaliseTest, TheGatewayTestNeedsAReadyStoreAndWritesNothing) {
    auto unready = send("POST", "/v1/stores/AB/fiscal/test", token);
    EXPECT_EQ(unready.status, 400);
    // Only the start is compared, up to the first thing missing; UnknownDocumentsAndUnreadyStores
    // checks the full list.
    EXPECT_TRUE(unready.message().starts_with("fiscalisation is not fully configured — still needed: gateway address"))
        << unready.body;
    EXPECT_TRUE(gateway.requests().empty());

    setup("development");
    auto a = send("POST", "/v1/stores/AB/fiscal/test", token);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json()["reachable"], true);
    auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/health");
    // The health check goes out without the API key, so it shows that the gateway can be reached,
    // not that the key is accepted.
    EXPECT_FALSE(requests[0].header("x-api-key"));
    // Health checks are not documents, and the transmission log stays empty.
    EXPECT_EQ(count(shop.pool, "SELECT count(*) FROM fiscal_transmission"), 0);
    EXPECT_EQ(send("POST", "/v1/stores/ZZ/fiscal/test", token).status, 404);
}

TEST_F(FiscaliseTest, UnknownDocumentsAndUnreadyStores) {
    // The store has no settings yet, but the unknown number is reported first. Only a bill that
    // exists gets as far as the check of the settings.
    EXPECT_EQ(fiscalise("NOPE").status, 404);
    bill("U1");
    auto a = fiscalise("U1");
    EXPECT_EQ(a.status, 400);
    // All that is missing is named at once, in this order, so that it can be put right in one go.
    EXPECT_EQ(a.message(),
              "fiscalisation is not fully configured — still needed: gateway address, API key, legal name, trading "
              "name, TAN, BRN, business address");
}

// A gateway that takes every request and never answers: the calls that find the outside requests
// at their bound answer "pending" at once without a request to it, and the rest of the shop goes
// on answering while the others wait.
TEST_F(FiscaliseTest, AGatewayThatNeverAnswersLeavesTheShopAnswering) {
    // Twenty seconds in place of the fixture's three, so that the calls are still waiting when the
    // shop is tried. They are released by stopping the gateway, not by this limit.
    const QuickGateway patient(std::chrono::milliseconds(20'000));
    setup("development");
    // Has to be larger than OUTSIDE_REQUESTS_AT_ONCE, or no call would find the bound reached.
    constexpr int CALLS = 32;
    for (int i = 0; i < CALLS; ++i) {
        gateway.script(GatewayScript::hang());
        bill("H" + std::to_string(i));
    }
    std::vector<std::future<Answer>> calls;
    for (int i = 0; i < CALLS; ++i) {
        calls.push_back(std::async(std::launch::async, [this, i] { return fiscalise("H" + std::to_string(i)); }));
    }
    // The calls beyond the bound answer at once and the rest hang at the gateway: wait for both
    // (a loaded machine may take a while to send 32 calls), so none comes after the gateway stops.
    const auto ready = [&] {
        return std::count_if(calls.begin(), calls.end(), [](const std::future<Answer>& call) {
            // A wait of zero seconds only looks whether the call has ended. It does not block, so
            // all the calls can be counted again and again.
            return call.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
    };
    // Bounds the wait below. If it runs out the test goes on, and the counts at the end show what
    // was missing.
    const auto deadline = std::chrono::steady_clock::now() + test::scaled(std::chrono::seconds(15));
    // Both halves are needed. The early answers alone don't show that the others have reached the
    // gateway, and the requests alone don't show that the surplus calls were turned away.
    while ((ready() < CALLS - static_cast<int>(store::http::OUTSIDE_REQUESTS_AT_ONCE) ||
            gateway.requests().size() < store::http::OUTSIDE_REQUESTS_AT_ONCE) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(api.get("/v1/setup").status, 200);
    // Far below the twenty seconds that a call may hang, so an answer that had to wait for one of
    // them would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));

    gateway.stop();  // the waiting calls end as unreachable ones
    int busy = 0;
    for (auto& call : calls) {
        const Answer a = call.get();
        ASSERT_EQ(a.status, 200) << a.body;
        EXPECT_EQ(a.json()["state"], "pending");
        // All the calls end as "pending", so only the reason tells a call that was turned away
        // from one that waited at the gateway.
        if (a.json()["failure_reason"].get<std::string>().find("too many requests to outside services") !=
            std::string::npos)
            ++busy;
    }
    EXPECT_EQ(busy, CALLS - static_cast<int>(store::http::OUTSIDE_REQUESTS_AT_ONCE));
    // Still the same number after all the calls have ended: those turned away did not go to the
    // gateway later, and those that were cut off did not try again.
    EXPECT_EQ(gateway.requests().size(), store::http::OUTSIDE_REQUESTS_AT_ONCE);
}

}  // namespace
}  // namespace tarvenel::test::fiscal
