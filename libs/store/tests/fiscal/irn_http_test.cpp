// Recording an IRN read off the authority's portal, through the route: which texts are IRNs,
// what a never-sent and a held document become, the audit row that goes with it, and two
// operators filing at the same moment.

#include <gtest/gtest.h>

#include <future>

#include "api_client.hpp"
#include "fiscal/irn.hpp"
#include "fiscal_fixture.hpp"

namespace tarvenel::test::fiscal {
namespace {

using store::fiscal::payload_digest_id;

// Each test gets its own fixture object, with a signed-in user and one taxed item ready before the
// body runs. The fiscal configuration is not part of that: a test has to call setup() first, and
// the test of a store that is not ready depends on leaving it out.
class RecordIrnTest : public ShopApiTest {
  protected:
    // Members are built in the order they are declared and destroyed in reverse, so quick exists
    // before gateway and outlives it.
    QuickGateway quick;
    FakeGateway gateway;
    std::string token = sign_in(shop, "marie", "sunrise2024");
    Uuid item = add_taxed_item(shop, {{"2025-01-01"}});

    // The lower-case name matters: googletest runs only SetUp() by itself, so this one takes
    // effect only where a test calls it.
    void setup() { configure(shop, gateway.base_url(), "development", gateway.api_key()); }
    Uuid bill(const std::string& number) { return insert_bill(shop, {.number = number, .item = item}); }
    Answer record(const std::string& number, const nlohmann::json& body) {
        return post("/v1/bills/" + number + "/fiscal/irn", body, token);
    }
    // The tests read these columns by position, 0 for state up to 9 for environment, so a new
    // column belongs at the end of the list or every index after it shifts.
    db::Row entry(const Uuid& id) {
        return shop.pool.query_one(
            "SELECT state, authority_ref, qr_payload, note_hash, attempts, payload, payload_hash, held_by_authority, "
            "gateway_ref, environment FROM fiscal_entry WHERE document_id = $1",
            {id});
    }
};

TEST_F(RecordIrnTest, WhatCountsAsAnIrn) {
    setup();
    struct Case {
        const char* what;
        std::string sent;
        std::optional<std::string> stored;  // none: refused
    };
    const Case cases[] = {
        {"8 bytes", "MRA00001", "MRA00001"},
        {"7 bytes", "MRA0001", std::nullopt},
        {"7 bytes padded", "   MRA0001 \t", std::nullopt},
        {"8 bytes padded", "\u00a0 MRA00001\n", "MRA00001"},
        {"an inner space", "MRA 00001", std::nullopt},
        {"an inner tab", "MRA\t00001", std::nullopt},
        {"an inner no-break space", "MRA\u00a000001", std::nullopt},
        {"an ideographic space", "MRA\u300000001", std::nullopt},
        {"four letters of two bytes", "ÉÈÊË", "ÉÈÊË"},
        {"seven bytes of letters", "ÉÈÊA", std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new document for each case, since one that already carries an IRN would be refused for
        // that reason instead.
        const std::string number = "I" + std::to_string(++n);
        const Uuid id = bill(number);
        auto a = record(number, {{"authority_ref", c.sent}});
        if (!c.stored) {
            EXPECT_EQ(a.status, 400) << a.body;
            EXPECT_EQ(a.message(), "that does not look like an IRN");
            // A refused text leaves no entry at all, not even a pending one.
            EXPECT_EQ(count(shop.pool, "SELECT count(*) FROM fiscal_entry WHERE document_id = $1", {id}), 0);
            continue;
        }
        ASSERT_EQ(a.status, 200) << a.body;
        EXPECT_EQ(a.json(), (nlohmann::ordered_json{{"number", number},
                                                    {"state", "acked"},
                                                    {"authority_ref", *c.stored},
                                                    {"qr_payload", nullptr},
                                                    {"receipt_warning", "TEST SYSTEM — NOT A VALID FISCAL DOCUMENT"},
                                                    {"failure_reason", nullptr}}));
        EXPECT_EQ(entry(id).get<std::string>(1), *c.stored);
    }
    // The form is judged before anything is looked up.
    auto unknown = record("NO-SUCH", {{"authority_ref", "short"}});
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(record("NO-SUCH", {{"authority_ref", "MRA00001"}}).status, 404);
    // Recording goes through without a call to the gateway, for the accepted cases as well as the
    // refused ones.
    EXPECT_TRUE(gateway.requests().empty());
}

TEST_F(RecordIrnTest, ANeverSentDocumentGetsTheInvoiceItWouldHaveGoneOutWith) {
    setup();
    const Uuid id = bill("V1");
    const Uuid actor = shop.owner.user_id;
    auto a = record("V1", {{"authority_ref", "MRA-IRN-V1"}, {"qr_payload", nullptr}});
    ASSERT_EQ(a.status, 200) << a.body;
    auto row = entry(id);
    EXPECT_EQ(row.get<std::string>(0), "acked");
    EXPECT_EQ(row.get<std::optional<std::string>>(2), "") << "no QR text is stored as an empty text";
    EXPECT_EQ(row.get<std::optional<std::string>>(3), std::nullopt);
    // Recording by hand counts as one attempt, so a document without an entry starts at 1.
    EXPECT_EQ(row.get<int32_t>(4), 1);
    EXPECT_EQ(row.get<std::string>(9), "development");
    const auto payload = row.get<std::string>(5);
    // The digest is recomputed from the number and the payload text read back, so the stored hash
    // must belong to exactly the stored text.
    EXPECT_EQ(row.get<std::string>(6), payload_digest_id("V1", payload));
    const auto invoice = nlohmann::json::parse(payload);
    EXPECT_EQ(invoice["invoiceIdentifier"], "V1");
    const auto counter = shop.pool.query_one("SELECT counter FROM fiscal_counter WHERE document_id = $1", {id});
    // The counter is a number in its table but a string in the invoice, hence the conversion
    // before comparing.
    EXPECT_EQ(invoice["invoiceCounter"], std::to_string(counter.get<int64_t>(0)));

    auto audit = shop.pool.query_one(
        "SELECT actor_id, subject, detail::text, store_id, tenant_id FROM audit_event "
        "WHERE action = 'fiscal.irn_recorded'");
    EXPECT_EQ(audit.get<Uuid>(0), actor);
    EXPECT_EQ(audit.get<std::string>(1), "V1");
    // Both sides are compared as parsed JSON, so the member order and spacing of the stored detail
    // do not matter.
    EXPECT_EQ(nlohmann::json::parse(audit.get<std::string>(2)),
              (nlohmann::json{{"authority_ref", "MRA-IRN-V1"}, {"source", "MRA portal"}}));
    EXPECT_EQ(audit.get<Uuid>(3), shop.store_id);
    EXPECT_EQ(audit.get<Uuid>(4), shop.tenant_id);

    // An IRN once on file is not edited, not even to the same text.
    for (const std::string again : {"MRA-IRN-V1", "MRA-IRN-OTHER"}) {
        auto refused = record("V1", {{"authority_ref", again}});
        EXPECT_EQ(refused.status, 400);
        EXPECT_EQ(refused.message(), "V1 already carries IRN MRA-IRN-V1 — a reference is not edited");
    }
    EXPECT_EQ(shop.audit_count("fiscal.irn_recorded"), 1);
}

TEST_F(RecordIrnTest, AHeldDocumentIsAcknowledgedAndStaysHeld) {
    setup();
    const Uuid id = bill("H1");
    // The entry is written straight to the table with a payload and hash that no invoice builder
    // would produce. If recording rebuilt either one, the checks below would show it.
    shop.pool.execute(
        "INSERT INTO fiscal_entry (document_id, tenant_id, jurisdiction, payload, payload_hash, issued_at, "
        "gateway_ref, held_by_authority, attempts, failure_reason) "
        "SELECT id, tenant_id, 'MU', 'as sent', 'key-as-sent', issued_at, 'gw-1', TRUE, 3, 'MRA already holds H1' "
        "FROM sale_document WHERE id = $1",
        {id});
    auto a = record("H1", {{"authority_ref", "MRA-IRN-H1"}, {"qr_payload", "MRA:qr"}});
    ASSERT_EQ(a.status, 200) << a.body;
    // The answer gives null for the QR text even though one was sent; the text is found in the row
    // instead.
    EXPECT_TRUE(a.json()["qr_payload"].is_null());
    auto row = entry(id);
    EXPECT_EQ(row.get<std::string>(0), "acked");
    EXPECT_EQ(row.get<std::optional<std::string>>(2), "MRA:qr");
    // The three attempts already on the entry are kept and the recording adds one: 3 + 1 = 4.
    EXPECT_EQ(row.get<int32_t>(4), 4);
    EXPECT_EQ(row.get<std::string>(5), "as sent");
    EXPECT_EQ(row.get<std::string>(6), "key-as-sent");
    EXPECT_TRUE(row.get<bool>(7));
    EXPECT_EQ(row.get<std::optional<std::string>>(8), "gw-1");
}

TEST_F(RecordIrnTest, AnAuditRowThatCannotBeWrittenLeavesNothingAcknowledged) {
    setup();
    const Uuid id = bill("A1");
    // The trigger makes the audit insert itself fail, which shows whether the acknowledgement and
    // its audit row stand or fall together.
    shop.pool.batch(R"sql(
        CREATE FUNCTION refuse_audit() RETURNS trigger LANGUAGE plpgsql AS $$
        BEGIN RAISE EXCEPTION 'the audit log is full'; END $$;
        CREATE TRIGGER refuse_audit BEFORE INSERT ON audit_event
            FOR EACH ROW EXECUTE FUNCTION refuse_audit();)sql");
    auto a = record("A1", {{"authority_ref", "MRA-IRN-A1"}});
    EXPECT_EQ(a.status, 500) << a.body;
    // The client gets a general message, without the text raised in the database.
    EXPECT_EQ(a.message(), "the store server could not complete the request");
    // Only acknowledged entries are counted, so an entry left in another state would not fail this
    // check.
    EXPECT_EQ(count(shop.pool, "SELECT count(*) FROM fiscal_entry WHERE document_id = $1 AND state = 'acked'", {id}),
              0);
    // The trigger has to go before the repeat, which would otherwise fail in the same way. The
    // repeat then gets 200 only because the failed attempt left no IRN on file.
    shop.pool.batch("DROP TRIGGER refuse_audit ON audit_event;");
    EXPECT_EQ(record("A1", {{"authority_ref", "MRA-IRN-A1"}}).status, 200) << "the repeat is not refused";
}

TEST_F(RecordIrnTest, TwoOperatorsAtOnceFileOneIrn) {
    setup();
    const Uuid id = bill("T1");
    // Both requests get past the first read before either writes.
    shop.pool.batch(R"sql(
        CREATE FUNCTION slow_entry() RETURNS trigger LANGUAGE plpgsql AS $$
        BEGIN PERFORM pg_sleep(0.3); RETURN NEW; END $$;
        CREATE TRIGGER slow_entry BEFORE INSERT OR UPDATE ON fiscal_entry
            FOR EACH ROW EXECUTE FUNCTION slow_entry();)sql");
    // The explicit launch policy is needed: with the default one a call may be deferred until
    // get(), and the two requests would then run one after the other.
    auto one = std::async(std::launch::async, [&] { return record("T1", {{"authority_ref", "MRA-IRN-ONE"}}); });
    auto two = std::async(std::launch::async, [&] { return record("T1", {{"authority_ref", "MRA-IRN-TWO"}}); });
    auto a = one.get();
    auto b = two.get();
    // Either request may win, so the answers are sorted by status first. If both had succeeded, b
    // would be taken as the loser and its check for 400 would fail.
    const bool first_won = a.status == 200;
    const Answer& won = first_won ? a : b;
    const Answer& lost = first_won ? b : a;
    ASSERT_EQ(won.status, 200) << won.body;
    ASSERT_EQ(lost.status, 400) << lost.body;
    const std::string irn = won.json()["authority_ref"];
    EXPECT_EQ(lost.message(), "T1 already carries IRN " + irn + " — a reference is not edited");
    EXPECT_EQ(entry(id).get<std::string>(1), irn);
    // The losing request must not add an attempt, so the count stays at 1.
    EXPECT_EQ(entry(id).get<int32_t>(4), 1);
    EXPECT_EQ(shop.audit_count("fiscal.irn_recorded"), 1);
}

// The same IRN filed by several operators at once: one files it, the others answer what filing it
// again answers, and it is on file once with one audit row.
TEST_F(RecordIrnTest, OneIrnFiledTenTimesAtOnceAnswersAsTheSequentialOne) {
    setup();
    const Uuid id = bill("T2");
    const auto answers = at_once(10, [&] { return record("T2", {{"authority_ref", "MRA-IRN-SAME"}}); });
    // Sent only after all ten have finished, this repeat supplies the refusal that the losers'
    // answers are compared with.
    const Answer after = record("T2", {{"authority_ref", "MRA-IRN-SAME"}});
    EXPECT_EQ(after.status, 400);
    EXPECT_EQ(after.message(), "T2 already carries IRN MRA-IRN-SAME — a reference is not edited");
    expect_one_winner(answers, 200, after);
    EXPECT_EQ(entry(id).get<std::string>(1), "MRA-IRN-SAME");
    EXPECT_EQ(shop.audit_count("fiscal.irn_recorded"), 1);
}

TEST_F(RecordIrnTest, AStoreThatIsNotReadyCannotFileAnIrn) {
    bill("U1");
    auto a = record("U1", {{"authority_ref", "MRA-IRN-U1"}});
    EXPECT_EQ(a.status, 400);
    EXPECT_TRUE(a.message().starts_with("fiscalisation is not fully configured")) << a.body;
    // The whole table is counted, so the refusal may not leave even a pending entry behind.
    EXPECT_EQ(count(shop.pool, "SELECT count(*) FROM fiscal_entry"), 0);
}

}  // namespace
}  // namespace tarvenel::test::fiscal
