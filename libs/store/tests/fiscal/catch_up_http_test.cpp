// Catching up a store's waiting documents through the route, against the loopback fake gateway:
// what is selected and in which order, the one batch with its key, the gateway's refusals, the
// slice a large backlog is cut into, and a document a till is fiscalising at the same moment.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "api_client.hpp"
#include "fiscal/catch_up.hpp"
#include "fiscal/claims.hpp"
#include "fiscal_fixture.hpp"

namespace tarvenel::test::fiscal {
namespace {

using store::fiscal::payload_digest_id;

// The production case of TheCertificationLabel compares the answer's message with this whole text,
// so a change of wording in the server has to be made here too.
const std::string PRODUCTION_LABEL =
    "this store is set to Production, so a transmission cannot be labelled as a certification case. Set Settings → "
    "MRA e-invoicing → Environment to Development, save, and send again.";

// "2026-03-02T10:00:00Z" and the minutes after it, so that the queue's order is the numbers'.
std::string minute(int n) {
    // Minutes carry into the hour: 0 gives 10:00, 59 gives 10:59, 60 gives 11:00 and 119 gives
    // 11:59. Both fields are zero-padded, so text order is time order. From 840 on the hour would
    // be 24, which is no valid time of the same day.
    char text[32];
    std::snprintf(text, sizeof text, "2026-03-02T%02d:%02d:00Z", 10 + n / 60, n % 60);
    return text;
}

class CatchUpTest : public ShopApiTest {
  protected:
    QuickGateway quick;
    FakeGateway gateway;
    std::string token = sign_in(shop, "marie", "sunrise2024");
    Uuid item = add_taxed_item(shop, {{"2025-01-01"}});
    // Shared by all calls of bill() within a test: each document is issued one minute after the
    // one before, so the order of the calls is the order of the queue.
    int issued = 0;

    // Called from the test bodies because the environment differs between them, and may be called
    // again within a test to change it. ARefusedBatchTellsWhetherTheGatewayHadBegunFiling uses
    // configure() directly, since it also changes the endpoint.
    void setup(const std::string& environment = "development") {
        configure(shop, gateway.base_url(), environment, gateway.api_key());
    }
    // With the defaults this is an ordinary invoice of one line. An empty list of lines makes a
    // document that exists but cannot be built, which UnbuildableDocumentsDoNotTakeTheSlice relies
    // on.
    Uuid bill(const std::string& number, const std::string& kind = "tax_invoice",
              std::optional<Uuid> reverses = std::nullopt, std::vector<int64_t> lines = {11500}) {
        return insert_bill(shop, {.number = number,
                                  .item = item,
                                  .issued_at = minute(issued++),
                                  .kind = kind,
                                  .line_gross = std::move(lines),
                                  .reverses_id = reverses});
    }
    // The query is appended as it stands, so it must bring its own "?" and be percent-encoded
    // already.
    Answer catch_up(const std::string& query = {}) {
        return send("POST", "/v1/stores/AB/fiscal/catch-up" + query, token);
    }
    // Leaves out the status polls, which are not POSTs, so the size of the result is the number of
    // submissions and not of all traffic. Order of arrival is kept.
    std::vector<GatewayRequest> posts() {
        std::vector<GatewayRequest> out;
        for (auto& r : gateway.requests()) {
            if (r.method == "POST") out.push_back(r);
        }
        return out;
    }
    std::vector<std::string> listed(const Answer& a) {
        std::vector<std::string> out;
        // The parsed answer needs a name: looping straight over a member of a temporary would
        // leave the range dangling. The order of the documents is kept, as most callers check it.
        const auto body = a.json();
        for (const auto& d : body["documents"]) out.push_back(d["number"]);
        return out;
    }
    // The invoice numbers a request carried, whether it sent one invoice or a batch.
    static std::vector<std::string> carried(const GatewayRequest& post) {
        // The value is const, and nlohmann's const operator[] requires the key to exist, so this
        // is for requests known to carry invoices.
        const auto body = nlohmann::json::parse(post.body);
        if (!body.is_array()) return {body["invoiceIdentifier"]};
        std::vector<std::string> out;
        for (const auto& invoice : body) out.push_back(invoice["invoiceIdentifier"]);
        return out;
    }
    // Tests read these columns by position: 0 state, 2 failure_reason, 3 gateway_ref, 4 attempts,
    // 5 payload_hash, 7 payload, 8 transmission_ref. Add new columns at the end, or the indexes
    // shift. The result is empty when the document has no entry, which is itself checked for
    // unbuildable ones.
    std::optional<db::Row> entry(const Uuid& id) {
        return shop.pool.query_opt(
            "SELECT state, authority_ref, failure_reason, gateway_ref, attempts, payload_hash, held_by_authority, "
            "payload, transmission_ref FROM fiscal_entry WHERE document_id = $1",
            {id});
    }
    // Plants the entry an earlier send would have left, with a payload and key that are
    // recognisable later: P1 gets "till-key-P1". The row is selected from sale_document, so the
    // bill must be inserted first, otherwise nothing is written and nothing fails. An empty
    // gateway_ref is stored as NULL, meaning there is nothing to poll.
    void waiting_under(const Uuid& id, const std::string& gateway_ref, bool held = false) {
        shop.pool.execute(
            "INSERT INTO fiscal_entry (document_id, tenant_id, jurisdiction, payload, payload_hash, issued_at, "
            "gateway_ref, held_by_authority) SELECT id, tenant_id, 'MU', 'till payload', 'till-key-' || number, "
            "issued_at, $2, $3 FROM sale_document WHERE id = $1",
            {id, gateway_ref.empty() ? std::nullopt : std::optional<std::string>(gateway_ref), held});
    }
};

// The whole body is compared, which fixes the order of the fields and also that "batched" is true
// when there was nothing to send.
TEST_F(CatchUpTest, AnEmptyQueueAsksTheGatewayNothing) {
    setup();
    auto a = catch_up();
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.body, R"({"pending":0,"fiscalised":0,"batched":true,"documents":[]})");
    EXPECT_TRUE(gateway.requests().empty());
}

// The issue order is A1, C1, B1, yet C1 comes first in the answer: documents that fail to build
// are reported ahead of the batch, and the batch keeps its issue order.
TEST_F(CatchUpTest, AnUnbuildableNoteIsListedFirstAndTheRestGoAsOneBatch) {
    setup();
    const Uuid invoice = bill("A1");
    const Uuid note = bill("C1", "credit_note", invoice);
    const Uuid other = bill("B1");
    auto a = catch_up();
    ASSERT_EQ(a.status, 200) << a.body;
    auto body = a.json();
    // The count covers the note as well: three were waiting, two were filed, and one failed build
    // does not turn "batched" to false.
    EXPECT_EQ(body["pending"], 3);
    EXPECT_EQ(body["fiscalised"], 2);
    EXPECT_EQ(body["batched"], true);
    EXPECT_EQ(listed(a), (std::vector<std::string>{"C1", "A1", "B1"}));
    const auto& failed = body["documents"][0];
    EXPECT_EQ(failed["kind"], "credit_note");
    EXPECT_EQ(failed["state"], "pending");
    EXPECT_TRUE(failed["authority_ref"].is_null());
    const auto reason = failed["failure_reason"].get<std::string>();
    EXPECT_TRUE(reason.starts_with("could not be built: ")) << reason;
    EXPECT_NE(reason.find("CRN"), std::string::npos) << reason;
    EXPECT_FALSE(entry(note)) << "a document that could not be built is not written";

    auto sent = posts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(carried(sent[0]), (std::vector<std::string>{"A1", "B1"}));
    // The key is worked out again from the body that arrived. The number in its prefix is the
    // count of invoices in the batch, 2 here, and not the 3 that were waiting.
    EXPECT_EQ(sent[0].header("x-idempotency-key"), payload_digest_id("batch-2", sent[0].body));
    EXPECT_EQ(sent[0].header("x-test-case-id"), std::nullopt);
    for (const auto& [id, number] : {std::pair{invoice, "A1"}, std::pair{other, "B1"}}) {
        auto row = entry(id);
        ASSERT_TRUE(row) << number;
        EXPECT_EQ(row->get<std::string>(0), "acked");
        // Each document keeps its own key, not the batch's.
        EXPECT_EQ(row->get<std::string>(5), payload_digest_id(number, row->get<std::string>(7)));
        EXPECT_EQ(row->get<std::optional<std::string>>(8), "req-2") << "the batch's one request";
    }
    // The transmission record is waited for, so the test does not depend on it being stored by the
    // time the answer arrives. The count of 1 also shows that two documents share one record,
    // which the next query needs to be true.
    ASSERT_TRUE(eventually([&] { return count(shop.pool, "SELECT count(*) FROM fiscal_transmission") == 1; }));
    EXPECT_EQ(shop.pool.query_one("SELECT documents FROM fiscal_transmission").get<std::vector<std::string>>(0),
              (std::vector<std::string>{"A1", "B1"}));
}

// The label is trimmed and upper-cased before it is judged: "tc5" is sent as "TC5", " TC8 " is
// refused as "TC8", and blanks alone count as no label. One containing a line break is refused
// outright, so it does not reach the request header.
TEST_F(CatchUpTest, TheCertificationLabel) {
    struct Case {
        const char* query;
        std::string environment;
        int status;
        std::string message;
        // Expected both in the header the gateway receives and in the stored test_case. Empty
        // means no header and NULL in the column.
        std::optional<std::string> header;
    };
    const Case cases[] = {
        {"?test_case=tc5", "development", 200, "", "TC5"},
        {"?test_case=%20TC8%20", "development", 400, "TC8 is not a certification case — expected TC1 to TC7",
         std::nullopt},
        {"?test_case=%20%20%20", "development", 200, "", std::nullopt},
        {"?test_case=TC1%0D%0AX:%201", "development", 400,
         "TC1\r\nX: 1 is not a certification case — expected TC1 to TC7", std::nullopt},
        {"?test_case=TC1", "production", 400, PRODUCTION_LABEL, std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        setup(c.environment);
        // The gateway lives through all the cases, so earlier requests must go before this case's
        // are counted.
        gateway.clear_requests();
        const std::string number = "L" + std::to_string(++n);
        // A production store is refused even with nothing waiting.
        if (c.environment != "production") bill(number);
        auto a = catch_up(c.query);
        ASSERT_EQ(a.status, c.status) << a.body;
        // A refused label must stop the call before any traffic, so the bill just made stays in
        // the queue for the next case.
        if (c.status != 200) {
            EXPECT_EQ(a.message(), c.message);
            EXPECT_TRUE(gateway.requests().empty());
            continue;
        }
        auto sent = posts();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].header("x-test-case-id"), c.header);
        ASSERT_TRUE(eventually([&] {
            // Looked up by this case's own number, because a batch may hold more: L2 is still
            // waiting after the TC8 refusal and goes out together with L3 in the blank-label case.
            return count(shop.pool, "SELECT count(*) FROM fiscal_transmission WHERE $1 = ANY(documents)", {number}) ==
                   1;
        }));
        EXPECT_EQ(shop.pool.query_one("SELECT test_case FROM fiscal_transmission WHERE $1 = ANY(documents)", {number})
                      .get<std::optional<std::string>>(0),
                  c.header);
    }
}

// The same two documents go through all four cases. That works only if each failure leaves them
// pending, without a gateway reference and with their claims released, so the next call selects
// and submits them again.
TEST_F(CatchUpTest, ARefusedBatchTellsWhetherTheGatewayHadBegunFiling) {
    const std::string endpoint_down = "http://127.0.0.1:" + std::to_string(closed_loopback_port());
    struct Case {
        const char* what;
        std::optional<GatewayScript> script;
        bool reachable;
        // A prefix, not the full reason: the 413 text stops before the gateway's message, and the
        // unreachable one before the details of the connection error.
        std::string starts;
    };
    // A 401 or 413 is taken as proof that nothing was filed. A 500 or a lost connection proves
    // nothing, so the reason must warn that documents may already be with the MRA.
    const Case cases[] = {
        {"401", GatewayScript::reply(401, R"({"message":"wrong key"})"), true,
         "the batch of 2 was refused before any document was read, so nothing was sent: fiscal gateway returned "
         "401: {\"message\":\"wrong key\"}"},
        {"413", GatewayScript::reply(413, R"({"message":"too large"})"), true,
         "the batch of 2 was refused before any document was read, so nothing was sent: fiscal gateway returned 413"},
        {"500", GatewayScript::reply(500, R"({"message":"boom"})"), true,
         "the batch of 2 was refused after the gateway had begun filing it, so nothing was sent again — some of these "
         "may already be with the MRA. Check the portal before retrying. Gateway said: fiscal gateway returned 500: "
         "{\"message\":\"boom\"}"},
        {"unreachable", std::nullopt, false,
         "the batch of 2 was refused after the gateway had begun filing it, so nothing was sent again — some of these "
         "may already be with the MRA. Check the portal before retrying. Gateway said: fiscal gateway unreachable: "},
    };
    const Uuid one = bill("R1");
    const Uuid two = bill("R2");
    int attempts = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        configure(shop, c.reachable ? gateway.base_url() : endpoint_down, "development", gateway.api_key());
        // One reply is queued per case. Were the documents sent again one by one after the
        // refusal, those requests would meet the gateway's unscripted behaviour, and the zero for
        // "fiscalised" below would no longer hold.
        if (c.script) gateway.script(*c.script);
        auto a = catch_up();
        // The call itself succeeds even when the gateway refuses; the failure is told per
        // document.
        ASSERT_EQ(a.status, 200) << a.body;
        ++attempts;
        auto body = a.json();
        EXPECT_EQ(body["batched"], false);
        EXPECT_EQ(body["fiscalised"], 0);
        EXPECT_EQ(listed(a), (std::vector<std::string>{"R1", "R2"})) << "the claims of the last call were released";
        for (const auto& d : body["documents"]) {
            EXPECT_EQ(d["state"], "pending");
            EXPECT_TRUE(d["failure_reason"].get<std::string>().starts_with(c.starts)) << d["failure_reason"];
        }
        for (const auto& id : {one, two}) {
            auto row = entry(id);
            ASSERT_TRUE(row);
            EXPECT_TRUE(row->get<std::string>(2).starts_with(c.starts));
            // Each refused call adds one attempt to both documents, so the value runs from 1 to 4
            // over the cases.
            EXPECT_EQ(row->get<int32_t>(4), attempts);
            // A reference here would make the next call poll the document and leave it out of the
            // batch.
            EXPECT_EQ(row->get<std::optional<std::string>>(3), std::nullopt);
        }
    }
}

TEST_F(CatchUpTest, FewerIdsThanDocuments) {
    setup();
    const Uuid first = bill("F1");
    const Uuid second = bill("F2");
    // Replies are used in the order they are queued: this one answers the batch, the next one the
    // status poll for "gw-only". Swapping them would break the test.
    gateway.script(GatewayScript::reply(200, R"({"invoiceIds":["gw-only"],"requestId":"req-f","mode":"SANDBOX"})"));
    gateway.script(GatewayScript::reply(
        200, R"({"status":"SUCCESS","mode":"SANDBOX","fiscal":{"irn":"IRN-F1","qrCode":"SANDBOX:F1"}})"));
    auto a = catch_up();
    ASSERT_EQ(a.status, 200) << a.body;
    auto body = a.json();
    EXPECT_EQ(body["batched"], true);
    EXPECT_EQ(body["fiscalised"], 1);
    EXPECT_EQ(body["documents"][0]["authority_ref"], "IRN-F1");
    EXPECT_EQ(body["documents"][1]["failure_reason"],
              "the gateway accepted the batch but returned no reference for this document — look it up on the MRA "
              "portal and use Record IRN");
    // Ids are matched to documents by position, so the single id belongs to F1, the first in the
    // batch. F2 is left without one and stays pending with advice to check the portal.
    EXPECT_EQ(entry(first)->get<std::optional<std::string>>(3), "gw-only");
    EXPECT_EQ(entry(first)->get<std::optional<std::string>>(8), "req-f");
    EXPECT_EQ(entry(second)->get<std::optional<std::string>>(3), std::nullopt);
    EXPECT_EQ(entry(second)->get<std::string>(0), "pending");
}

// P1 already has a gateway reference, so its outcome is asked for under that reference and it is
// not submitted again. Only N1 is new.
TEST_F(CatchUpTest, APolledDocumentStaysOutOfTheBatch) {
    setup();
    const Uuid polled = bill("P1");
    waiting_under(polled, "gw-earlier");
    bill("N1");
    // Meant for the poll of P1, which must therefore be the first request to arrive; the check of
    // requests[0] below confirms it.
    gateway.script(GatewayScript::reply(
        200, R"({"status":"SUCCESS","mode":"SANDBOX","fiscal":{"irn":"IRN-P1","qrCode":"SANDBOX:P1"}})"));
    auto a = catch_up();
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(listed(a), (std::vector<std::string>{"P1", "N1"}));
    EXPECT_EQ(a.json()["fiscalised"], 2);
    auto requests = gateway.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].target, "/status/gw-earlier");
    auto sent = posts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(carried(sent[0]), std::vector<std::string>{"N1"});
    // A single new document still goes under a batch key, with a count of 1.
    EXPECT_EQ(sent[0].header("x-idempotency-key"), payload_digest_id("batch-1", sent[0].body));
    auto row = entry(polled);
    EXPECT_EQ(row->get<std::string>(0), "acked");
    EXPECT_EQ(row->get<std::string>(7), "till payload") << "a polled document keeps its payload and key";
    EXPECT_EQ(row->get<std::string>(5), "till-key-P1");
}

TEST_F(CatchUpTest, AHeldDocumentIsNeverSelected) {
    setup();
    // The reference is left empty so that the held flag alone keeps H1 out. It is missing from the
    // pending count as well as from the list.
    waiting_under(bill("H1"), "", true);
    bill("W1");
    auto a = catch_up();
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json()["pending"], 1);
    EXPECT_EQ(listed(a), std::vector<std::string>{"W1"});
    for (const auto& p : posts()) EXPECT_EQ(carried(p), std::vector<std::string>{"W1"});
}

// Of 120 waiting, the first call takes Q000 to Q049 and the second Q050 to Q099. "pending" is the
// size of the queue when the call starts, so it reads 120 and then 70, while the list covers just
// the slice.
TEST_F(CatchUpTest, ABacklogGoesOutFiftyAtATime) {
    setup();
    std::vector<std::string> numbers;
    for (int i = 0; i < 120; ++i) {
        char number[8];
        std::snprintf(number, sizeof number, "Q%03d", i);
        numbers.push_back(number);
        bill(number);
    }
    auto first = catch_up();
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.json()["pending"], 120);
    EXPECT_EQ(first.json()["fiscalised"], 50);
    EXPECT_EQ(listed(first), std::vector<std::string>(numbers.begin(), numbers.begin() + 50));
    auto sent = posts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(carried(sent[0]), std::vector<std::string>(numbers.begin(), numbers.begin() + 50));
    // Building a document takes a counter row, so 50 rows show that the other 70 were not touched.
    EXPECT_EQ(count(shop.pool, "SELECT count(*) FROM fiscal_counter"), 50) << "rows past the cut are not loaded";

    gateway.clear_requests();
    auto second = catch_up();
    ASSERT_EQ(second.status, 200) << second.body;
    EXPECT_EQ(second.json()["pending"], 70);
    sent = posts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(carried(sent[0]), std::vector<std::string>(numbers.begin() + 50, numbers.begin() + 100));
}

// The 60 documents without lines are issued first and outnumber the slice of 50. If they counted
// towards it, G0 to G4 would have to wait behind them on every call.
TEST_F(CatchUpTest, UnbuildableDocumentsDoNotTakeTheSlice) {
    setup();
    for (int i = 0; i < 60; ++i) bill("E" + std::to_string(100 + i), "tax_invoice", std::nullopt, {});
    for (int i = 0; i < 5; ++i) bill("G" + std::to_string(i));
    auto a = catch_up();
    ASSERT_EQ(a.status, 200) << a.body;
    auto body = a.json();
    EXPECT_EQ(body["pending"], 65);
    EXPECT_EQ(body["fiscalised"], 5);
    // All 65 are listed, which is more than 50: the limit applies to what is sent, not to what is
    // reported.
    ASSERT_EQ(body["documents"].size(), 65u);
    EXPECT_EQ(body["documents"][0]["failure_reason"], "this document has no lines to fiscalise");
    auto sent = posts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(carried(sent[0]), (std::vector<std::string>{"G0", "G1", "G2", "G3", "G4"}));
}

TEST_F(CatchUpTest, ALoadTheDatabaseRefusesShowsNoDatabaseText) {
    setup();
    bill("D1");
    // Makes the insert into fiscal_counter fail while D1 is being loaded, with a text distinctive
    // enough to search for in both the answer and the log.
    shop.pool.batch(R"sql(
        CREATE FUNCTION refuse_counter() RETURNS trigger LANGUAGE plpgsql AS $$
        BEGIN RAISE EXCEPTION 'counter table on fire'; END $$;
        CREATE TRIGGER refuse_counter BEFORE INSERT ON fiscal_counter
            FOR EACH ROW EXECUTE FUNCTION refuse_counter();)sql");
    // Has to exist before the call, so that the lines logged during it are captured.
    LogCapture logs(store::fiscal::LOG_TARGET);
    auto a = catch_up();
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json()["documents"][0]["failure_reason"], "the store server could not complete the request");
    // The whole body is searched, so the database's text may not appear in any other field either.
    // The log is where the real cause must be found.
    EXPECT_EQ(a.body.find("on fire"), std::string::npos);
    bool logged = false;
    for (const auto& line : logs.lines()) logged = logged || line.find("counter table on fire") != std::string::npos;
    EXPECT_TRUE(logged);
    EXPECT_TRUE(gateway.requests().empty());
}

TEST_F(CatchUpTest, ADocumentATillIsSendingIsLeftToIt) {
    setup();
    bill("S1");
    bill("O1");
    // Queued before the till starts, so that its request is the one held for 800 ms. That delay is
    // the window in which catch-up has to run into the claim on S1.
    gateway.script(GatewayScript::reply(200, R"({"invoiceIds":["gw-slow"],"requestId":"r","mode":"SANDBOX"})",
                                        std::chrono::milliseconds(800)));
    auto till = std::async(std::launch::async, [&] { return send("POST", "/v1/bills/S1/fiscalise", token); });
    // Once the gateway has the till's request, S1 is known to be claimed. Starting catch-up
    // earlier could let it take S1 first.
    ASSERT_TRUE(eventually([&] { return posts().size() == 1; }));
    auto a = catch_up();
    // The till is waited for before anything is asserted, so both calls have ended when the
    // gateway's requests are counted.
    auto single = till.get();
    ASSERT_EQ(a.status, 200) << a.body;
    ASSERT_EQ(single.status, 200) << single.body;
    const auto answer = a.json();
    const auto& busy = answer["documents"][0];
    EXPECT_EQ(busy["number"], "S1");
    EXPECT_EQ(busy["state"], "pending");
    EXPECT_EQ(busy["failure_reason"], std::string(store::fiscal::DOCUMENT_BUSY));
    int sent = 0;
    for (const auto& p : posts()) {
        // The comparison adds 1 for each time S1 was carried, whether in the till's single invoice
        // or in a batch, so a second submission by either route would give 2.
        for (const auto& number : carried(p)) sent += number == "S1";
    }
    EXPECT_EQ(sent, 1) << "the gateway sees the document once";
}

}  // namespace
}  // namespace tarvenel::test::fiscal
