// Certification through the routes, against a fake gateway that refuses a seller who is not the
// registered taxpayer: the chain kept between witnessed presses, when a run starts, the labels
// in the transmission log, the catalogue, the reset, the whole suite and production stores.

#include <gtest/gtest.h>

#include "api_client.hpp"
#include "fiscal/certify.hpp"
#include "fiscal_fixture.hpp"

namespace tarvenel::test::fiscal {
namespace {

using namespace std::chrono_literals;

// 09:00:00 UTC on 2 March 2026. Identifiers are stamped from the clock as year to second, so at
// this time they contain 20260302090000, and five seconds later 20260302090005. The literal
// identifiers and the run_id expected below depend on this value.
const Instant NINE = std::chrono::sys_days{std::chrono::year{2026} / 3 / 2} + std::chrono::hours{9};

// Shortens the certification timing while it lives and puts the default timing back when it goes.
// It can't be copied, because the destructor of a copy would restore the default while the
// original was still in use.
class QuickCertification {
  public:
    QuickCertification() { store::fiscal::set_certification_timing_for_tests({{10ms, 3}, 3}); }
    ~QuickCertification() { store::fiscal::set_certification_timing_for_tests({}); }
    QuickCertification(const QuickCertification&) = delete;
    QuickCertification& operator=(const QuickCertification&) = delete;
};

// Members are built in the order they are declared: both timings are short before a request can go
// out, and the sign-in runs before the clock is fixed. The gateway's registered TAN equals the
// seller_tan that settings_for() saves, so ordinary documents pass its seller check and a document
// with another TAN is refused.
class CertificationRoutes : public ShopApiTest {
  protected:
    QuickGateway quick;
    QuickCertification quick_cases;
    FakeGateway gateway{FakeGateway::Options{.registered_tan = "20123456"}};
    std::string token = sign_in(shop, "marie", "sunrise2024");
    FixedClock clock{NINE};

    // The suffix goes on the end of the stored endpoint, so a test can save an address with a
    // trailing slash.
    void setup(const std::string& environment = "development", const std::string& suffix = "") {
        configure(shop, gateway.base_url() + suffix, environment, gateway.api_key());
    }
    // The case name goes into the path exactly as given. Upper and lower case therefore reach the
    // route unchanged, which the tests of "tc1" and "tc5" rely on.
    Answer press(const std::string& which) { return send("POST", "/v1/stores/AB/fiscal/cases/" + which, token); }
    struct Memory {
        std::optional<std::string> note_hash;
        std::optional<std::string> reference;
        std::optional<Instant> started_at;
    };
    // Reads what the routes stored straight from the table, so it sees effects that the answers
    // leave out. It expects the store's fiscal_config row, so setup() has to run first.
    Memory memory() {
        auto row = shop.pool.query_one(
            "SELECT cert_note_hash, cert_reference, cert_started_at FROM fiscal_config WHERE store_id = $1",
            {shop.store_id});
        return {row.get<std::optional<std::string>>(0), row.get<std::optional<std::string>>(1),
                row.get<std::optional<Instant>>(2)};
    }
    // Overwrites all three columns, and an empty optional becomes NULL. It is an UPDATE alone: it
    // plants a state in the row that setup() made and creates no row.
    void remember(const Memory& m) {
        shop.pool.execute(
            "UPDATE fiscal_config SET cert_note_hash = $2, cert_reference = $3, cert_started_at = $4 "
            "WHERE store_id = $1",
            {shop.store_id, m.note_hash, m.reference, m.started_at});
    }
    // Keeps the submissions and drops the status polls, which also reach the gateway, so that the
    // size of the result counts what was sent.
    std::vector<GatewayRequest> posts() {
        std::vector<GatewayRequest> out;
        for (auto& r : gateway.requests()) {
            if (r.method == "POST") out.push_back(r);
        }
        return out;
    }
};

TEST_F(CertificationRoutes, TheChainCarriesFromOnePressToTheNext) {
    setup();
    // TC2 is a note on an earlier invoice, and no reference is stored yet. The press is refused
    // before anything goes to the gateway, yet it still records the start of the run.
    auto early = press("TC2");
    EXPECT_EQ(early.status, 400);
    EXPECT_EQ(early.message(), "TC2 references an invoice that must be fiscalised first — run TC1");
    EXPECT_TRUE(gateway.requests().empty());
    EXPECT_TRUE(memory().started_at) << "the first press starts a run";

    auto tc1 = press("TC1");
    ASSERT_EQ(tc1.status, 200) << tc1.body;
    EXPECT_EQ(tc1.json()["passed"], true) << tc1.body;
    EXPECT_EQ(tc1.json()["detail"], "3 document(s) fiscalised");
    auto after_tc1 = memory();
    // The reference is the first of TC1's three documents, while the stored hash is the one given
    // for the third. The two columns therefore point at different documents.
    EXPECT_EQ(after_tc1.reference, "TC1-20260302090000-1");
    EXPECT_EQ(after_tc1.note_hash, "hash-gw-3");
    EXPECT_EQ(after_tc1.started_at, NINE);

    // Moves the stamp from 090000 to 090005, so that TC2's own identifier can be told from the TC1
    // reference it carries. It also shows that this press keeps the start time already stored.
    clock.advance(5s);
    gateway.clear_requests();
    auto tc2 = press("TC2");
    ASSERT_EQ(tc2.status, 200) << tc2.body;
    EXPECT_EQ(tc2.json()["passed"], true) << tc2.body;
    auto sent = posts();
    ASSERT_EQ(sent.size(), 1u);
    // The note has to carry both things stored by the earlier press: the reference of the invoice
    // it corrects and the hash of the last document before it. Its counter is 4, after the three
    // documents of TC1.
    const auto note = nlohmann::json::parse(sent[0].body);
    EXPECT_EQ(note["invoiceIdentifier"], "TC2-20260302090005-1");
    EXPECT_EQ(note["invoiceRefIdentifier"], "TC1-20260302090000-1");
    EXPECT_EQ(note["previousNoteHash"], "hash-gw-3");
    EXPECT_EQ(note["invoiceCounter"], "4");
    EXPECT_EQ(sent[0].header("x-test-case-id"), "TC2");
    // The key is the prefix tarvenel-cert, the case, the document's identifier and a final 0. The
    // case appears twice because the identifier itself begins with it.
    EXPECT_EQ(sent[0].header("x-idempotency-key"), "tarvenel-cert-TC2-TC2-20260302090005-1-0");
    // The hash moves on with the note, from hash-gw-3 to hash-gw-4.
    EXPECT_EQ(memory().note_hash, "hash-gw-4");
    EXPECT_EQ(memory().reference, "TC1-20260302090000-1") << "only a passed TC1 names the reference";
    EXPECT_EQ(memory().started_at, NINE);

    // After a reset the notes are refused again until TC1 passes.
    auto reset = send("POST", "/v1/stores/AB/fiscal/cases/reset", token);
    ASSERT_EQ(reset.status, 200) << reset.body;
    EXPECT_EQ(reset.body, R"({"reset":true})");
    EXPECT_FALSE(memory().started_at);
    // Forgets the requests of the earlier presses, so that the check for none below speaks of the
    // refused press alone.
    gateway.clear_requests();
    auto refused = press("TC2");
    EXPECT_EQ(refused.status, 400);
    EXPECT_TRUE(gateway.requests().empty());
}

// A press starts a run when the name is exactly "TC1" or when no start is stored. The table takes
// both reasons, and the near misses beside them.
TEST_F(CertificationRoutes, WhenAPressStartsARun) {
    setup();
    // Started an hour before the fixed clock, so a kept start reads 08:00 and a new one 09:00.
    const Memory under_way{"hash-old", "TC1-OLD-1", NINE - 1h};
    struct Case {
        const char* press;
        Memory before;
        int status;
        bool new_run;
    };
    // The two TC9 rows differ only in the stored start. An unknown case with no start stored still
    // starts a run before it is answered with 404.
    const Case cases[] = {
        // A lower-case tc1 runs TC1 with an empty chain but does not start a run.
        {"tc1", under_way, 200, false},
        {"TC1", under_way, 200, true},
        {"TC9", {"hash-old", "TC1-OLD-1", std::nullopt}, 404, true},
        {"TC9", under_way, 404, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.press);
        // Each row plants its own state, since the press of the row before has changed the
        // columns.
        remember(c.before);
        gateway.clear_requests();
        auto a = press(c.press);
        ASSERT_EQ(a.status, c.status) << a.body;
        const auto after = memory();
        if (c.new_run) {
            EXPECT_EQ(after.started_at, NINE);
        } else {
            EXPECT_EQ(after.started_at, c.before.started_at);
        }
        if (c.status == 404) {
            EXPECT_EQ(a.message(), std::string("test case '") + c.press + "' not found");
            EXPECT_TRUE(gateway.requests().empty());
            // Starting a run wipes the stored hash even when the case turns out not to exist. With
            // a run under way the unknown case leaves the hash as it was.
            EXPECT_EQ(after.note_hash, c.new_run ? std::nullopt : c.before.note_hash);
            continue;
        }
        // The answer names the case in its catalogue spelling, also when "tc1" was pressed.
        EXPECT_EQ(a.json()["id"], "TC1");
        // Sent with an empty chain whatever was stored.
        for (const auto& p : posts()) EXPECT_EQ(nlohmann::json::parse(p.body)["previousNoteHash"], "");
        // A passed TC1 replaces the old reference TC1-OLD-1 in both spellings, whether or not a
        // new run began.
        EXPECT_EQ(after.reference, "TC1-20260302090000-1");
        EXPECT_NE(after.note_hash, c.before.note_hash);
    }
}

TEST_F(CertificationRoutes, ALowerCasePressIsLabelledAsTyped) {
    setup();
    auto a = press("tc5");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json()["id"], "TC5");
    // Refused for its seller, but TC1 has not passed in this run.
    EXPECT_EQ(a.json()["passed"], false);
    // TC5 passes by being refused, but a refusal proves nothing until a correct seller has been
    // accepted. The same case passes in the whole suite, where TC1 has gone before it.
    EXPECT_TRUE(a.json()["detail"].get<std::string>().starts_with("inconclusive")) << a.body;
    auto sent = posts();
    ASSERT_EQ(sent.size(), 1u);
    // The header and the log row keep the typed "tc5", while the document's identifier uses the
    // catalogue's "TC5".
    EXPECT_EQ(sent[0].header("x-test-case-id"), "tc5");
    EXPECT_EQ(nlohmann::json::parse(sent[0].body)["seller"]["tan"], "12345678");
    // The log is written in the background, so the row may not be there when the press is
    // answered. Reading it without this wait could find nothing.
    ASSERT_TRUE(eventually([&] { return count(shop.pool, "SELECT count(*) FROM fiscal_transmission") == 1; }));
    auto row = shop.pool.query_one("SELECT test_case, documents, status FROM fiscal_transmission");
    EXPECT_EQ(row.get<std::optional<std::string>>(0), "tc5");
    EXPECT_EQ(row.get<std::vector<std::string>>(1), std::vector<std::string>{"TC5-20260302090000-1"});
    // The status is the gateway's refusal of the document. The press itself was answered with 200.
    EXPECT_EQ(row.get<std::optional<int32_t>>(2), 400);
}

TEST_F(CertificationRoutes, TheWholeSuiteInOnePass) {
    setup("sandbox", "/");
    // Values that the suite could not produce itself, so that the checks at the end can tell
    // untouched columns from rewritten ones.
    const Memory kept{"hash-kept", "TC1-KEPT-1", NINE - 1h};
    remember(kept);
    auto a = send("POST", "/v1/stores/AB/fiscal/certify", token);
    ASSERT_EQ(a.status, 200) << a.body;
    auto body = a.json();
    // The run is named after the fixed clock.
    EXPECT_EQ(body["run_id"], "20260302090000");
    EXPECT_EQ(body["gateway"], gateway.base_url() + "/") << "the endpoint as stored";
    ASSERT_EQ(body["outcomes"].size(), 7u);
    // TC5 is among these: it counts as passed because the gateway refused it as expected.
    for (const auto& o : body["outcomes"]) EXPECT_EQ(o["passed"], true) << o.dump();
    EXPECT_EQ(body["passed"], true);
    // Key order is checked on the raw text. A missing run_id would give npos, the largest value,
    // and fail the comparison.
    EXPECT_LT(a.body.find("\"run_id\""), a.body.find("\"outcomes\""));
    // Any position below npos means that the text was found, so this asks that "gateway" directly
    // follows "passed".
    EXPECT_LT(a.body.find("\"passed\":true,\"gateway\""), std::string::npos);
    for (const auto& r : gateway.requests()) {
        // Unlike a single press, the suite sends no case header, and it leaves no row in the
        // transmission log either.
        EXPECT_EQ(r.header("x-test-case-id"), std::nullopt) << r.target;
        // The stored address ends in a slash, so plain joining with a path would give a target
        // that begins with two.
        EXPECT_FALSE(r.target.starts_with("//")) << r.target;
    }
    EXPECT_EQ(count(shop.pool, "SELECT count(*) FROM fiscal_transmission"), 0);
    const auto after = memory();
    EXPECT_EQ(after.note_hash, kept.note_hash);
    EXPECT_EQ(after.reference, kept.reference);
    EXPECT_EQ(after.started_at, kept.started_at);
}

TEST_F(CertificationRoutes, AProductionStoreRunsNoCase) {
    setup("production");
    // TC1 would normally start a new run. The stored start and hash have to survive, which shows
    // that the environment is checked before the run is touched.
    const Memory kept{"hash-kept", "TC1-KEPT-1", NINE - 1h};
    remember(kept);
    auto one = press("TC1");
    EXPECT_EQ(one.status, 400);
    EXPECT_EQ(one.message(),
              "this store is set to Production, and certification cannot run against it — the test invoices would be "
              "filed with the MRA as real ones. Set Settings → MRA e-invoicing → Environment to Development, save, "
              "and run the cases again.");
    // The suite has its own wording, so both texts are compared in full.
    auto all = send("POST", "/v1/stores/AB/fiscal/certify", token);
    EXPECT_EQ(all.status, 400);
    EXPECT_EQ(all.message(),
              "this store is set to Production, and certification cannot run against it — it would file seven "
              "fictional invoices with the MRA as real ones. Set Settings → MRA e-invoicing → Environment to "
              "Development, save, and run the suite again.");
    EXPECT_TRUE(gateway.requests().empty());
    EXPECT_EQ(memory().started_at, kept.started_at);
    EXPECT_EQ(memory().note_hash, kept.note_hash);
}

// No settings are saved here, and ZZ is a code that the reset route answers with 404. The
// catalogue depends on neither.
TEST_F(CertificationRoutes, TheCatalogueIsTheSameForEveryStore) {
    // Leaves out title and proves, which are removed from the answer before the comparison. The
    // counts agree with one another: TC1 has 6 items, 3 vatable and 3 zero rated.
    const auto expected = nlohmann::ordered_json::parse(R"([
        {"id":"TC1","items":6,"vatable":3,"zero_rated":3,"expects_refusal":false,"needs":null,"documents":3,"batched":false},
        {"id":"TC2","items":1,"vatable":1,"zero_rated":0,"expects_refusal":false,"needs":"TC1","documents":1,"batched":false},
        {"id":"TC3","items":1,"vatable":1,"zero_rated":0,"expects_refusal":false,"needs":"TC1","documents":1,"batched":false},
        {"id":"TC4","items":6,"vatable":3,"zero_rated":3,"expects_refusal":false,"needs":null,"documents":10,"batched":true},
        {"id":"TC5","items":6,"vatable":3,"zero_rated":3,"expects_refusal":true,"needs":null,"documents":1,"batched":false},
        {"id":"TC6","items":2,"vatable":1,"zero_rated":1,"expects_refusal":false,"needs":null,"documents":1,"batched":false},
        {"id":"TC7","items":2,"vatable":1,"zero_rated":1,"expects_refusal":false,"needs":null,"documents":1,"batched":false}
    ])");
    std::optional<std::string> first_body;
    for (const char* code : {"AB", "ZZ"}) {
        SCOPED_TRACE(code);
        auto a = get(std::string("/v1/stores/") + code + "/fiscal/cases", token);
        ASSERT_EQ(a.status, 200) << a.body;
        auto body = a.json();
        ASSERT_EQ(body.size(), 7u);
        for (std::size_t i = 0; i < 7; ++i) {
            auto shape = body[i];
            shape.erase("title");
            shape.erase("proves");
            EXPECT_EQ(shape, expected[i]);
        }
        // The long texts were erased from the shapes above, so one of each kind is checked here.
        EXPECT_EQ(body[0]["proves"],
                  "A standard invoice with VATable and non-VATable items together. A system carrying one tax code for "
                  "everything cannot pass this at all.");
        EXPECT_EQ(body[4]["title"], "Invalid submission — seller TAN does not match the registered taxpayer");
        // Position 1 is just after the opening bracket of the array, so the first case begins with
        // id, then title.
        EXPECT_EQ(a.body.find("{\"id\":\"TC1\",\"title\":"), 1u) << "keys in their order";
        // From the second store on, the whole answer has to match the one before it byte for byte.
        if (first_body) {
            EXPECT_EQ(a.body, *first_body);
        }
        first_body = a.body;
    }
}

// setup() is not called, so the store has no fiscal settings when the reset is answered. An
// unknown store is still refused.
TEST_F(CertificationRoutes, AResetNeedsAStoreButNoSettings) {
    auto a = send("POST", "/v1/stores/AB/fiscal/cases/reset", token);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.body, R"({"reset":true})");
    EXPECT_EQ(send("POST", "/v1/stores/ZZ/fiscal/cases/reset", token).status, 404);
}

}  // namespace
}  // namespace tarvenel::test::fiscal
