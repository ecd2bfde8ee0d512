/*
 * Tests the certification suite at three levels: the documents it builds, how they map to
 * invoices, and how cases run against a fake gateway. The fake answers from a queue of scripted
 * replies and otherwise by its own default, and it records the requests so that tests can inspect
 * them. A case run takes the note hash by reference, so the order of runs matters: what one case
 * leaves there, the next one quotes. Whole-suite runs at the end check how the result of TC1
 * affects the cases after it.
 */
#include "tarvenel/mra/certification.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "fake_gateway.hpp"
#include "tarvenel/mra/einvoice.hpp"

namespace tarvenel::mra {
namespace {

using namespace std::chrono_literals;
using test::FakeGateway;
using test::GatewayScript;

// A fixed instant, in UTC, keeps the expected documents independent of the clock.
const Instant AT = std::chrono::sys_days{std::chrono::year{2026} / 3 / 2} + std::chrono::hours{9};

// The default endpoint serves tests that map documents without sending them; tests that run cases
// pass the fake's address. The seller's third value is the TAN, and it must equal the
// registered_tan given to the fake in the suite runs, or the ordinary cases would be refused too.
FiscalProfile profile(std::string endpoint = "http://127.0.0.1:1") {
    FiscalProfile p;
    p.endpoint = std::move(endpoint);
    p.seller = {"Lagon Bleu Trading Ltd", "Lagon Bleu", "20123456", "C07012345", "1 Rue du Port", "6310000", "1"};
    return p;
}

// Returns a reference into the suite, so the suite must outlive it. An unknown id throws, which
// makes a mistyped id fail the test at once.
const CertificationCase& case_of(const CertificationSuite& suite, std::string_view id) {
    for (const auto& k : suite.cases) {
        if (k.id == id) return k;
    }
    throw std::runtime_error("no case " + std::string(id));
}

// Numbers restart within each case, while counters run on through the whole build: 3 + 1 + 1 + 10
// + 1 + 1 + 1 documents give 1 to 18.
TEST(CertificationCases, NumbersAndCountersOfOneBuild) {
    const auto suite = certification_cases("PREVIEW", AT);
    EXPECT_EQ(suite.run_id, "PREVIEW");
    std::vector<std::string> numbers;
    std::vector<std::string> counters;
    std::vector<std::string> ids;
    for (const auto& k : suite.cases) {
        ids.push_back(k.id);
        for (const auto& d : k.documents) {
            numbers.push_back(d.number);
            counters.push_back(d.invoice_counter);
            EXPECT_EQ(d.issued_at, AT);
            EXPECT_EQ(d.currency, money::Currency::MUR);
            EXPECT_EQ(d.cashier, std::optional<std::string>("CERT"));
            EXPECT_EQ(d.tender_method, "cash");
            // A freshly built document has neither a previous hash nor a reference. Both depend on
            // earlier results and are supplied when the case is run.
            EXPECT_FALSE(d.previous_note_hash);
            EXPECT_FALSE(d.reference_number);
        }
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"TC1", "TC2", "TC3", "TC4", "TC5", "TC6", "TC7"}));
    std::vector<std::string> expected = {"TC1-PREVIEW-1", "TC1-PREVIEW-2", "TC1-PREVIEW-3", "TC2-PREVIEW-1",
                                         "TC3-PREVIEW-1"};
    for (int n = 1; n <= 10; ++n) expected.push_back("TC4-PREVIEW-" + std::to_string(n));
    for (const char* id : {"TC5", "TC6", "TC7"}) expected.push_back(std::string(id) + "-PREVIEW-1");
    EXPECT_EQ(numbers, expected);
    std::vector<std::string> one_to_eighteen;
    for (int c = 1; c <= 18; ++c) one_to_eighteen.push_back(std::to_string(c));
    EXPECT_EQ(counters, one_to_eighteen);

    // The counters belong to the build, so a case keeps them whatever run it is part of.
    const auto other = certification_cases("20260302090000", AT + 1h);
    // Fifteen documents come before TC5: three, one, one and ten. Its counter is therefore 16, and
    // the tenth of TC4 has 15.
    EXPECT_EQ(case_of(other, "TC5").documents[0].invoice_counter, "16");
    EXPECT_EQ(case_of(other, "TC4").documents[9].invoice_counter, "15");
    EXPECT_EQ(case_of(other, "TC4").documents[9].number, "TC4-20260302090000-10");

    EXPECT_TRUE(case_of(suite, "TC5").expects_refusal);
    EXPECT_TRUE(case_of(suite, "TC4").batched);
    EXPECT_EQ(case_of(suite, "TC2").needs, std::optional<std::string>("TC1"));
    EXPECT_EQ(case_of(suite, "TC5").title, "Invalid submission — seller TAN does not match the registered taxpayer");
}

// The substitute is 12345678 unless the seller's TAN is exactly that, when it is 87654321. The
// result thus differs from the real TAN in all rows, including the one where a trailing space is
// the whole difference.
TEST(CertificationCases, TheWrongTan) {
    struct Case {
        std::string tan;
        std::string wrong;
    };
    const Case cases[] = {{"12345678", "87654321"},
                          {"20123456", "12345678"},
                          {"", "12345678"},
                          {"12345678 ", "12345678"},
                          {"87654321", "12345678"}};
    for (const auto& c : cases) {
        Seller s = profile().seller;
        s.tan = c.tan;
        const Seller wrong = seller_with_wrong_tan(s);
        EXPECT_EQ(wrong.tan, c.wrong) << "'" << c.tan << "'";
        // The other seller fields must come through unchanged, so that a refusal can be put down
        // to the TAN.
        Seller back = wrong;
        back.tan = s.tan;
        EXPECT_EQ(back.legal_name, s.legal_name);
        EXPECT_EQ(back.trade_name, s.trade_name);
        EXPECT_EQ(back.brn, s.brn);
        EXPECT_EQ(back.business_addr, s.business_addr);
        EXPECT_EQ(back.business_phone, s.business_phone);
        EXPECT_EQ(back.ebs_counter_no, s.ebs_counter_no);
    }
}

TEST(CertificationCases, TheDocumentsMapCleanlyUnderTheMraCodes) {
    const auto suite = certification_cases("PREVIEW", AT);
    for (const auto& k : suite.cases) {
        // Taken by value because the notes get a reference number below, and the suite is const.
        for (auto d : k.documents) {
            SCOPED_TRACE(d.number);
            // Debit and credit notes must first fail without a reference, with an error that names
            // their type code, and then map once they have one.
            if (d.kind == DocumentKind::debit_note || d.kind == DocumentKind::credit_note) {
                auto without = map_sale_document(d, profile());
                ASSERT_FALSE(without);
                EXPECT_EQ(without.error().kind, DocumentError::Kind::missing_reference);
                EXPECT_EQ(without.error().invoice_type, d.kind == DocumentKind::debit_note ? "DRN" : "CRN");
                d.reference_number = "TC1-PREVIEW-1";
            }
            auto mapped = map_sale_document(d, profile());
            ASSERT_TRUE(mapped) << mapped.error().message();
            EXPECT_TRUE(mapped->unsatisfied_lines.empty());
            const auto& inv = mapped->invoice;
            EXPECT_EQ(inv.salesTransactions, "CASH");
            EXPECT_EQ(inv.seller.cashierID, "CERT");
            // Prices include VAT at 15%: 115.00 splits into 100.00 and 15.00, and 57.50 into 50.00
            // and 7.50. The second branch also asks for the tax code because a 57.50 line may be
            // zero rated; such a line belongs in the last branch, where net equals gross and the
            // VAT is 0.00.
            for (const auto& item : inv.itemList) {
                if (item.totalPrice == "115.00") {
                    EXPECT_EQ(item.amtWoVatCur, "100.00");
                    EXPECT_EQ(item.vatAmt, "15.00");
                    EXPECT_EQ(item.taxCode, "TC01");
                } else if (item.totalPrice == "57.50" && item.taxCode == "TC01") {
                    EXPECT_EQ(item.amtWoVatCur, "50.00");
                    EXPECT_EQ(item.vatAmt, "7.50");
                } else {
                    EXPECT_EQ(item.taxCode, "TC02") << item.itemDesc;
                    EXPECT_EQ(item.amtWoVatCur, item.totalPrice);
                    EXPECT_EQ(item.vatAmt, "0.00");
                }
            }
            if (k.id == "TC6") {
                EXPECT_EQ(inv.transactionType, "B2C");
                EXPECT_EQ(inv.buyer.buyerType, "NVTR");
                EXPECT_EQ(inv.buyer.name, "Prospective Customer");
                EXPECT_EQ(inv.invoiceTypeDesc, "PRF");
            }
            if (k.id == "TC7") {
                EXPECT_EQ(inv.invoiceTypeDesc, "TRN");
            }
        }
    }
    // Odd and even TC4 invoices: the same lines in another order, the same totals.
    const auto& tc4 = case_of(suite, "TC4").documents;
    // Indexes start at 0, so tc4[0] is invoice 1, an odd one, and tc4[1] is invoice 2. The check
    // of tc4[2] shows that the order alternates rather than changing once.
    auto odd = map_sale_document(tc4[0], profile());
    auto even = map_sale_document(tc4[1], profile());
    ASSERT_TRUE(odd && even);
    EXPECT_EQ(odd->invoice.itemList.front().itemDesc, "Cooking oil 1L");
    EXPECT_EQ(even->invoice.itemList.front().itemDesc, "Rice 5kg");
    EXPECT_EQ(odd->invoice.invoiceTotal, even->invoice.invoiceTotal);
    EXPECT_EQ(map_sale_document(tc4[2], profile())->invoice.itemList.front().itemDesc, "Cooking oil 1L");
}

// ---- Runs against the fake gateway -------------------------------------------------------------

const CertificationPacing QUICK{10ms, 3};

// The reply to a submission. An empty list of ids makes an acceptance that leaves nothing to poll.
std::string accepted(const std::vector<std::string>& ids) {
    nlohmann::json j = {{"invoiceIds", ids}, {"requestId", "req-x"}, {"mode", "SANDBOX"}};
    return j.dump();
}

// The reply to a status poll. Leaving out the note hash tests that the chain stays put, and the
// status argument lets a test vary its case and spacing.
std::string success(const std::string& id, bool with_hash = true, std::string status = "SUCCESS") {
    nlohmann::json fiscal = {{"irn", "IRN-" + id}, {"qrCode", "SANDBOX:" + id}};
    if (with_hash) fiscal["noteHash"] = "hash-" + id;
    return nlohmann::json{{"status", status}, {"mode", "SANDBOX"}, {"fiscal", fiscal}}.dump();
}

// The fake is declared before the client because members are initialised in order and the client
// needs its address. Every test gets its own fixture, and with it a new fake.
class CertificationRun : public ::testing::Test {
  protected:
    FakeGateway fake;
    CertificationSuite suite = certification_cases("RUN", AT);
    GatewayClient client = gateway_client_new(fake.base_url(), fake.api_key(), {2000ms, 1000ms});

    // Counts submissions alone; status polls also appear among the recorded requests but do not
    // use POST.
    std::size_t posts() const {
        std::size_t n = 0;
        for (const auto& r : fake.requests()) n += r.method == "POST";
        return n;
    }
};

// Runs one case per row with scripted replies and checks the verdict, its text, the number of
// references and the number of submissions. For TC5 the verdict is turned round: a refusal is the
// pass, provided it concerns the document and TC1 went through.
TEST_F(CertificationRun, EachWayACaseCanEnd) {
    // The expected texts are built with FiscalError itself, so these rows test what the case adds
    // around the message, not its wording.
    const std::string refused422 = FiscalError(FiscalError::Status{422, R"({"message":"bad TAN"})"}).message();
    const std::string refused401 = FiscalError(FiscalError::Status{401, R"({"message":"no"})"}).message();
    const std::string refused400 = FiscalError(FiscalError::Status{400, R"({"message":"bad TAN"})"}).message();
    const std::string poll409 = FiscalError(FiscalError::Status{409, R"({"message":"refused"})"}).message();
    // An empty script leaves the fake to its default, which accepts and fiscalises. The posts
    // field also shows where a case stops: 2 for TC1 when its second submission is refused, so the
    // third is not sent, and 0 for a skipped case.
    struct Case {
        const char* what;
        std::string id;
        bool tc1_passed;
        std::vector<GatewayScript> script;
        bool passed;
        std::string detail;  // a trailing "*" matches a prefix
        std::size_t references;
        std::size_t posts;
    };
    // A script lists the submission replies first and then the poll replies. Rows that never
    // settle need three poll replies, because QUICK allows three polls 10ms apart; the two gaps
    // between them give the 20ms in the expected text. Among the TC5 rows, a 422 on submission, a
    // REJECTED status and a 409 on the poll all pass, while a 401, a missing id and a timeout
    // prove nothing and fail.
    const Case cases[] = {
        {"TC5 refused on the document after TC1",
         "TC5",
         true,
         {GatewayScript::reply(422, R"({"message":"bad TAN"})")},
         true,
         "correctly refused: " + refused422,
         0,
         1},
        {"TC5 refused, but not on the document",
         "TC5",
         true,
         {GatewayScript::reply(401, R"({"message":"no"})")},
         false,
         "refused, but not on the document — this says nothing about whether the gateway validates the seller TAN: " +
             refused401,
         0,
         1},
        {"TC5 refused before TC1 passed",
         "TC5",
         false,
         {GatewayScript::reply(400, R"({"message":"bad TAN"})")},
         false,
         "inconclusive — this was refused, but TC1 was refused too, so it shows nothing about TAN validation: " +
             refused400,
         0,
         1},
        {"TC5 accepted and fiscalised",
         "TC5",
         true,
         {},
         false,
         "ACCEPTED an invoice with the wrong seller TAN — this must be reported",
         1,
         1},
        {"TC5 accepted, then rejected",
         "TC5",
         true,
         {GatewayScript::reply(200, accepted({"g1"})),
          GatewayScript::reply(200, R"({"status":"REJECTED","lastError":{"message":"TAN is not the taxpayer's"}})")},
         true,
         "correctly rejected: TAN is not the taxpayer's",
         0,
         1},
        {"TC5 accepted without an invoice id",
         "TC5",
         true,
         {GatewayScript::reply(200, accepted({}))},
         false,
         "the gateway accepted the invoice but returned no invoice id, so no refusal was shown",
         0,
         1},
        {"TC5 poll refused",
         "TC5",
         true,
         {GatewayScript::reply(200, accepted({"g1"})), GatewayScript::reply(409, R"({"message":"refused"})")},
         true,
         "no verdict for g1: " + poll409,
         0,
         1},
        {"TC5 never settled",
         "TC5",
         true,
         {GatewayScript::reply(200, accepted({"g1"})), GatewayScript::reply(200, R"({"status":"PENDING"})"),
          GatewayScript::reply(200, R"({"status":"PENDING"})"), GatewayScript::reply(200, R"({"status":"PENDING"})")},
         false,
         "no verdict for g1: the gateway had not settled g1*",
         0,
         1},
        {"TC4 all ten", "TC4", false, {}, true, "10 document(s) fiscalised", 10, 1},
        {"TC4 nine ids", "TC4", false,
         [] {
             // One id short of the ten documents sent, followed by one successful poll for each of
             // the nine ids. The case must fail and still report the nine references it got.
             std::vector<GatewayScript> s{
                 GatewayScript::reply(200, accepted({"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9"}))};
             for (int i = 1; i <= 9; ++i) s.push_back(GatewayScript::reply(200, success("a" + std::to_string(i))));
             return s;
         }(),
         false, "9 of 10 documents came back", 9, 1},
        {"TC4 batch refused is not resent",
         "TC4",
         false,
         {GatewayScript::reply(413, R"({"message":"too big"})")},
         false,
         "submission failed: fiscal gateway returned 413: *",
         0,
         1},
        {"TC1 second submission refused",
         "TC1",
         false,
         {GatewayScript::reply(200, accepted({"t1"})), GatewayScript::reply(409, R"({"message":"dup"})")},
         false,
         "submission failed: fiscal gateway returned 409: *",
         0,
         2},
        {"TC2 without TC1", "TC2", false, {}, false, std::string(CASE_SKIPPED), 0, 0},
        {"a status word in lower case",
         "TC7",
         false,
         {GatewayScript::reply(200, accepted({"s1"})), GatewayScript::reply(200, success("s1", true, "success"))},
         true,
         "1 document(s) fiscalised",
         1,
         1},
        // The poll does not stop at a word with a space after it, so the case never hears a verdict.
        {"SUCCESS and a space",
         "TC7",
         false,
         {GatewayScript::reply(200, accepted({"s1"})), GatewayScript::reply(200, success("s1", true, "SUCCESS ")),
          GatewayScript::reply(200, success("s1", true, "SUCCESS ")),
          GatewayScript::reply(200, success("s1", true, "SUCCESS "))},
         false,
         "no verdict for s1: the gateway had not settled s1 after 20ms; it last reported SUCCESS ",
         0,
         1},
        {"a rejection without an error text",
         "TC7",
         false,
         {GatewayScript::reply(200, accepted({"s1"})), GatewayScript::reply(200, R"({"status":"Rejected"})")},
         false,
         "Rejected",
         0,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The fake is shared by all rows, so earlier requests must go or posts() would count them
        // again.
        fake.clear_requests();
        for (const auto& s : c.script) fake.script(s);
        // Set afresh for each row, since the run may change it and one row must not influence the
        // next.
        std::optional<std::string> hash = "hash-before";
        // The reference and the flag go together: without a passed TC1 there is no invoice for a
        // note to refer to.
        const std::optional<std::string> reference =
            c.tc1_passed ? std::optional<std::string>("TC1-RUN-1") : std::nullopt;
        // A copy, because the next line may change the seller and the suite is used by the later
        // rows.
        auto k = case_of(suite, c.id);
        // The suite was built without a seller, so the caller has to supply the wrong one. Without
        // it TC5 would be sent with the registered TAN.
        if (k.id == "TC5") k.seller_override = seller_with_wrong_tan(profile().seller);
        const auto outcome =
            run_certification_case(QUICK, client, profile(fake.base_url()), k, hash, reference, c.tc1_passed);
        EXPECT_EQ(outcome.id, c.id);
        EXPECT_EQ(outcome.title, k.title);
        EXPECT_EQ(outcome.passed, c.passed);
        if (c.detail.ends_with("*")) {
            EXPECT_TRUE(outcome.detail.starts_with(c.detail.substr(0, c.detail.size() - 1))) << outcome.detail;
        } else {
            EXPECT_EQ(outcome.detail, c.detail);
        }
        EXPECT_EQ(outcome.references.size(), c.references);
        EXPECT_EQ(posts(), c.posts);
    }
}

// Runs four cases in a row on one hash variable, to follow the chain from TC1 into the debit or
// credit note and then past a reply that has no hash.
TEST_F(CertificationRun, TheChainAndTheKeys) {
    std::optional<std::string> hash;
    auto tc1 = run_certification_case(QUICK, client, profile(fake.base_url()), case_of(suite, "TC1"), hash,
                                      std::nullopt, false);
    ASSERT_TRUE(tc1.passed) << tc1.detail;
    EXPECT_EQ(tc1.detail, "3 document(s) fiscalised");
    EXPECT_TRUE(tc1.simulated);
    ASSERT_EQ(tc1.references.size(), 3u);
    // The chain holds the hash of the last fiscalised document, each document quoted the hash
    // it was given, and each went under its own certification key.
    EXPECT_EQ(hash, "hash-gw-3");
    std::vector<std::string> keys;
    for (const auto& r : fake.requests()) {
        if (r.method != "POST") continue;
        keys.push_back(r.header("x-idempotency-key").value_or(""));
        // All three carry the same previous hash, so a later document of a case does not quote the
        // hash of an earlier one; they use what the case started with.
        EXPECT_EQ(nlohmann::json::parse(r.body)["previousNoteHash"], "");
    }
    // A key is made of the case id, the number of the case's first document and the position
    // counted from 0. The documents thus have distinct keys, and the gateway cannot take the
    // second for a repeat of the first.
    EXPECT_EQ(keys, (std::vector<std::string>{"tarvenel-cert-TC1-TC1-RUN-1-0", "tarvenel-cert-TC1-TC1-RUN-1-1",
                                              "tarvenel-cert-TC1-TC1-RUN-1-2"}));

    // Needed so that requests[0] below is the submission of TC2 and not the first one of TC1.
    fake.clear_requests();
    auto tc2 = run_certification_case(QUICK, client, profile(fake.base_url()), case_of(suite, "TC2"), hash,
                                      std::string("TC1-RUN-1"), true);
    EXPECT_TRUE(tc2.passed) << tc2.detail;
    auto requests = fake.requests();
    ASSERT_FALSE(requests.empty());
    const auto note = nlohmann::json::parse(requests[0].body);
    // The reference passed to the run ends up in the note, and the hash is the one TC1 left
    // behind, which shows the chain crossing from case to case.
    EXPECT_EQ(note["invoiceRefIdentifier"], "TC1-RUN-1");
    EXPECT_EQ(note["previousNoteHash"], "hash-gw-3");

    // Replies without a note hash leave the chain as it was.
    fake.clear_requests();
    // The first reply answers the submission and the second the poll, so both must be queued
    // before the run, in this order.
    fake.script(GatewayScript::reply(200, accepted({"n1"})));
    fake.script(GatewayScript::reply(200, success("n1", false)));
    // Compared with a copy rather than a literal because TC2 has run since the chain was last
    // checked and may have moved it.
    const auto before = hash;
    auto tc6 = run_certification_case(QUICK, client, profile(fake.base_url()), case_of(suite, "TC6"), hash,
                                      std::string("TC1-RUN-1"), true);
    EXPECT_TRUE(tc6.passed) << tc6.detail;
    EXPECT_EQ(hash, before);

    // The batch goes as one request under the bare certification key.
    fake.clear_requests();
    auto tc4 = run_certification_case(QUICK, client, profile(fake.base_url()), case_of(suite, "TC4"), hash,
                                      std::string("TC1-RUN-1"), true);
    EXPECT_TRUE(tc4.passed) << tc4.detail;
    ASSERT_EQ(posts(), 1u);
    for (const auto& r : fake.requests()) {
        if (r.method == "POST") {
            EXPECT_EQ(r.header("x-idempotency-key"), "tarvenel-cert-TC4-TC4-RUN-1");
            // The body is an array of all ten documents, so one key covers the batch and has no
            // position at its end.
            EXPECT_EQ(nlohmann::json::parse(r.body).size(), 10u);
        }
    }
}

// The whole suite as the routes run it: TC5 signed with a TAN that is not the registered one.
std::vector<CaseOutcome> suite_against(FakeGateway& fake) {
    // The fake belongs to the caller, which can script it beforehand and read its requests
    // afterwards. Outcomes come back in suite order, so the tests can use indexes: 0 is TC1 and 4
    // is TC5.
    auto client = gateway_client_new(fake.base_url(), fake.api_key(), {2000ms, 1000ms});
    auto suite = certification_cases("RUN", AT);
    for (auto& k : suite.cases) {
        if (k.id == "TC5") k.seller_override = seller_with_wrong_tan(profile().seller);
    }
    return run_certification_suite(QUICK, client, profile(fake.base_url()), suite);
}

TEST(CertificationSuiteRun, AGatewayThatChecksTheSellerPassesEveryCase) {
    // The registered TAN is the one in profile(), so the fake accepts the ordinary cases and
    // refuses TC5, which is what TC5 has to show.
    FakeGateway fake(FakeGateway::Options{.registered_tan = "20123456"});
    const auto outcomes = suite_against(fake);
    ASSERT_EQ(outcomes.size(), 7u);
    for (const auto& o : outcomes) EXPECT_TRUE(o.passed) << o.id << ": " << o.detail;
    EXPECT_TRUE(outcomes[4].detail.starts_with("correctly refused: fiscal gateway returned 400")) << outcomes[4].detail;

    // The names are collected in the order they are written. That order is not alphabetical, so it
    // holds only while the JSON type keeps insertion order.
    const auto json = serialize_case_outcome(outcomes[0]);
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "passed", "detail", "references", "simulated"}));
}

TEST(CertificationSuiteRun, ARefusedTc1SkipsTheNotesAndMakesTc5Inconclusive) {
    FakeGateway fake(FakeGateway::Options{.registered_tan = "20123456"});
    // A single scripted reply, used up by the first submission of TC1. After that the fake is back
    // to its default and its TAN check.
    fake.script(GatewayScript::reply(400, R"({"message":"no"})"));
    const auto outcomes = suite_against(fake);
    ASSERT_EQ(outcomes.size(), 7u);
    EXPECT_FALSE(outcomes[0].passed);
    // TC2 and TC3 are notes that refer to a TC1 invoice, so they are skipped when there is none.
    for (int i : {1, 2}) {
        EXPECT_FALSE(outcomes[i].passed);
        EXPECT_EQ(outcomes[i].detail, CASE_SKIPPED);
    }
    // TC4 does not depend on TC1 and still passes. TC5 is refused as in the run above, but the
    // gateway refused a correct seller as well, so the refusal proves nothing.
    EXPECT_TRUE(outcomes[3].passed) << outcomes[3].detail;
    EXPECT_FALSE(outcomes[4].passed);
    EXPECT_TRUE(outcomes[4].detail.starts_with("inconclusive — ")) << outcomes[4].detail;
    // Skipped has to mean not sent, which the outcomes alone would not show, so the recorded
    // submissions are searched for the two cases' numbers.
    for (const auto& r : fake.requests()) {
        if (r.method != "POST") continue;
        // The TC4 batch is an array and has no invoiceIdentifier of its own; looking one up by
        // name would throw.
        const auto number = nlohmann::json::parse(r.body).is_array()
                                ? std::string("batch")
                                : nlohmann::json::parse(r.body)["invoiceIdentifier"].get<std::string>();
        EXPECT_FALSE(number.starts_with("TC2") || number.starts_with("TC3")) << number;
    }
}

}  // namespace
}  // namespace tarvenel::mra
