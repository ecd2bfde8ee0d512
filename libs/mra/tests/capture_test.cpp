/*
 * Tests what the gateway client writes to logs, how it words errors, how strictly it reads
 * replies, and which endpoints it accepts. Most checks are tables: a case struct holds the input
 * and the expected result, a TEST_P body compares them, and INSTANTIATE_TEST_SUITE_P supplies the
 * rows. The rest are plain tests with literal expectations. No gateway is contacted; replies are
 * given as JSON text or as ready-made structs.
 */
#include <gtest/gtest.h>

#include "tarvenel/mra/client.hpp"

namespace tarvenel::mra {
namespace {

struct RedactCase {
    const char* name;
    std::string value;
    const char* logged;
};

class Redaction : public ::testing::TestWithParam<RedactCase> {};

// Two rules meet here: a credential is hidden because of its header name, and any other value is
// shown only if its bytes count as text.
TEST_P(Redaction, HidesSecretsAndNonText) {
    EXPECT_EQ(redact_header_value(GetParam().name, GetParam().value), GetParam().logged);
}

// Names match whatever their case, and the word "key" alone does not hide a value, as
// x-idempotency-key shows. That header and the correlation id stay readable in the log. Among the
// bytes, a tab passes, while DEL, CR, LF and a byte above ASCII turn the whole value into "<not
// text>".
INSTANTIATE_TEST_SUITE_P(
    Headers, Redaction,
    ::testing::Values(RedactCase{"x-api-key", "k-123", "<redacted>"}, RedactCase{"X-ApiKey", "k", "<redacted>"},
                      RedactCase{"authorization", "Bearer x", "<redacted>"},
                      RedactCase{"proxy-authorization", "x", "<redacted>"},
                      RedactCase{"set-cookie", "a=b", "<redacted>"}, RedactCase{"x-auth-token", "t", "<redacted>"},
                      RedactCase{"client-secret", "s", "<redacted>"}, RedactCase{"x-idempotency-key", "abc", "abc"},
                      RedactCase{"x-correlation-id", "abc", "abc"},
                      RedactCase{"x-authorization-hint", "h", "h"},  // only the exact name is a credential
                      RedactCase{"x-note", "tab\there", "tab\there"}, RedactCase{"x-note", "caf\xe9", "<not text>"},
                      RedactCase{"x-note", "a\x7f", "<not text>"}, RedactCase{"x-note", "a\r\nb", "<not text>"}));

// The limit counts characters, while the total in the cut notice counts bytes.
struct BodyCase {
    std::string text;
    std::size_t limit;
    std::string logged;
};

class BodyCut : public ::testing::TestWithParam<BodyCase> {};

TEST_P(BodyCut, CountsCharactersAndNotesBytes) {
    EXPECT_EQ(loggable_body(GetParam().text, GetParam().limit), GetParam().logged);
}

// Takes a string rather than a char so that a multi-byte character can be repeated whole.
std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// The rows sit on both sides of the limit: 8000 characters pass unchanged and 8001 lose one and
// gain the notice. The last row tells characters from bytes: 3000 two-byte letters are 6000 bytes,
// and the cut keeps 2000 letters, which is 4000 bytes. A cut by bytes would keep half as many.
INSTANTIATE_TEST_SUITE_P(
    Bodies, BodyCut,
    ::testing::Values(BodyCase{"", 8000, ""}, BodyCase{repeat("a", 8000), 8000, repeat("a", 8000)},
                      BodyCase{repeat("a", 8001), 8000, repeat("a", 8000) + "\u2026 (8001 bytes total)"},
                      BodyCase{repeat("\u00e9", 3000), 2000, repeat("\u00e9", 2000) + "\u2026 (6000 bytes total)"}));

// Names are lowered before grouping, so "Accept" and the later "accept" form one group, placed
// where the first of them stood. Values keep their order within a group, and redaction applies
// after the same lowering of names.
TEST(LoggableHeaders, GroupsByFirstAppearanceAndRedacts) {
    const HeaderPairs in = {{"Accept", "application/json"},
                            {"X-API-Key", "secret"},
                            {"Set-Cookie", "a"},
                            {"accept", "text/plain"},
                            {"x-note", "n"}};
    const HeaderPairs expected = {{"accept", "application/json"},
                                  {"accept", "text/plain"},
                                  {"x-api-key", "<redacted>"},
                                  {"set-cookie", "<redacted>"},
                                  {"x-note", "n"}};
    EXPECT_EQ(loggable_headers(in), expected);
}

TEST(LossyUtf8, ReplacesEachIllFormedSubpart) {
    EXPECT_EQ(lossy_utf8("ok \xc3\xa9"), "ok \xc3\xa9");
    // The literal is split because a hex escape takes as many hex digits as follow, so an
    // adjoining b would become part of it.
    EXPECT_EQ(lossy_utf8("a\xff"
                         "b"),
              "a\xef\xbf\xbd"
              "b");
    EXPECT_EQ(lossy_utf8("\xe2\x82"), "\xef\xbf\xbd");  // truncated sequence: one replacement
    // The byte ED may be followed by 80 to 9F at most, so A0 cannot continue it. All three bytes
    // are therefore ill-formed by themselves and get a replacement each, unlike the truncated
    // sequence above, whose two bytes are a valid beginning.
    EXPECT_EQ(lossy_utf8("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");  // a surrogate
}

TEST(FiscalErrorText, EachVariant) {
    EXPECT_EQ(FiscalError::from_http_error("Connection refused").message(),
              "fiscal gateway unreachable: Connection refused");
    EXPECT_EQ(FiscalError(FiscalError::Status{503, "busy"}).message(), "fiscal gateway returned 503: busy");
    EXPECT_EQ(FiscalError(FiscalError::Unreadable{"x; body was "}).message(),
              "could not read the gateway's response: x; body was ");
    EXPECT_EQ(FiscalError(FiscalError::NoInvoiceId{}).message(),
              "the gateway accepted the document but returned no invoice id");
    // Both a last state and a last error are given, and the text must mention the state alone.
    EXPECT_EQ(FiscalError(FiscalError::NotSettled{"g1", "PENDING", "boom", 9800}).message(),
              "the gateway had not settled g1 after 9800ms; it last reported PENDING");
    EXPECT_EQ(FiscalError(FiscalError::NotSettled{"g1", {}, "fiscal gateway unreachable: t", 9800}).message(),
              "the gateway had not settled g1 after 9800ms; no status poll succeeded, and the last one failed with: "
              "fiscal gateway unreachable: t");
    // With neither a state nor an error, the sentence ends after the bare statement that no poll
    // succeeded.
    EXPECT_EQ(FiscalError(FiscalError::NotSettled{"g1", {}, {}, 0}).message(),
              "the gateway had not settled g1 after 0ms; no status poll succeeded");
}

// Development and sandbox must behave alike when the gateway fiscalises for real.
TEST(EnvironmentMismatch, TableAndTexts) {
    using E = FiscalEnvironment;
    EXPECT_EQ(environment_mismatch(E::production, true), MismatchKind::ProductionSimulated);
    EXPECT_EQ(environment_mismatch(E::production, false), std::nullopt);
    EXPECT_EQ(environment_mismatch(E::sandbox, false), MismatchKind::TestFiscalised);
    EXPECT_EQ(environment_mismatch(E::development, false), MismatchKind::TestFiscalised);
    EXPECT_EQ(environment_mismatch(E::sandbox, true), std::nullopt);
    // The sizes are in bytes: the dash takes three in UTF-8, so 130 characters give 132 here and
    // 121 give 123 below. A changed wording or a badly encoded dash shows up as a different size.
    EXPECT_EQ(environment_mismatch_text(MismatchKind::ProductionSimulated).size(), 132u);
    EXPECT_EQ(environment_mismatch_text(MismatchKind::TestFiscalised).size(), 123u);
}

TEST(ErrorTextFromJson, Table) {
    using nlohmann::json;
    EXPECT_EQ(error_text_from_json(json(nullptr)), std::nullopt);
    EXPECT_EQ(error_text_from_json(json("   ")), std::nullopt);
    EXPECT_EQ(error_text_from_json(json(" x ")), " x ");
    // A message that is a string wins even when it is empty; the code is not used as a fallback.
    EXPECT_EQ(error_text_from_json(json{{"code", "E1"}, {"message", ""}}), "");
    EXPECT_EQ(error_text_from_json(json{{"code", "E1"}}), "E1");
    EXPECT_EQ(error_text_from_json(json{{"a", 1}}), R"({"a":1})");
    EXPECT_EQ(error_text_from_json(json(7)), "7");
    EXPECT_EQ(error_text_from_json(json::array({1, true})), "[1,true]");
}

// The first group must be refused: a repeated key, a missing status, null for a defaulted member,
// and an array where an object belongs.
TEST(StatusReplies, StrictReadingAndFiscalFields) {
    EXPECT_FALSE(read_status_response(R"({"status":"SUCCESS","status":"ERROR"})"));
    EXPECT_FALSE(read_status_response(R"({"fiscal":{}})"));
    EXPECT_FALSE(read_status_response(R"({"status":"X","fiscal":null})"));
    EXPECT_FALSE(read_status_response(R"({"status":"X","fiscalisedInvoices":[{"sandbox":null}]})"));
    EXPECT_FALSE(read_status_response(R"(["X"])"));
    EXPECT_FALSE(read_accepted(R"({"invoiceIds":null})"));
    EXPECT_FALSE(read_accepted(R"({"invoiceIds":"a"})"));
    // Null is fine for an optional member and reads as absent, and a missing invoiceIds gives an
    // empty list.
    const auto nulls = read_accepted(R"({"requestId":null})");
    ASSERT_TRUE(nulls);
    EXPECT_TRUE(nulls->invoiceIds.empty());
    EXPECT_EQ(nulls->requestId, std::nullopt);
    EXPECT_NE(read_health("[]").error().find("struct Health"), std::string::npos);

    // The fiscal object has neither irn nor noteHash, so the fields must come from the listed
    // invoice. The unknown member "extra" is ignored, which lets the gateway add members.
    const auto r = read_status_response(
        R"({"status":"SUCCESS","fiscal":{"invoiceIdentifier":"A","qrCode":"Q"},)"
        R"("fiscalisedInvoices":[{"irn":"I1","qrCode":"sandbox:x","noteHash":"H"}],"lastError":null,"extra":1})");
    ASSERT_TRUE(r) << r.error();
    const FiscalFields f = r->fiscal_fields();
    EXPECT_EQ(f.irn, "I1");
    // The identifier "A" must not leak in from the object that was passed over.
    EXPECT_EQ(f.invoice_identifier, std::nullopt);
    EXPECT_EQ(f.note_hash, "H");
    // There is no mode and no sandbox flag here, so the lower-case QR prefix alone decides.
    EXPECT_TRUE(r->is_simulated());
    EXPECT_FALSE(r->lastError);
    EXPECT_FALSE(read_status_response(R"({"status":"S","fiscal":{"irn":"I","qrCode":"SANDBOX"}})")->is_simulated());
    EXPECT_TRUE(read_status_response(R"({"status":"S","mode":"my-sandbox-1"})")->is_simulated());
}

struct EndpointCase {
    const char* endpoint;
    bool ok;
};

class Endpoint : public ::testing::TestWithParam<EndpointCase> {};

// An empty result from check_gateway_endpoint means the address is accepted; a refusal comes back
// as a FiscalError with the same text for all bad addresses.
TEST_P(Endpoint, HttpsOrLoopbackOnly) {
    const auto refused = check_gateway_endpoint(GetParam().endpoint);
    EXPECT_EQ(!refused, GetParam().ok) << GetParam().endpoint;
    if (refused) {
        EXPECT_EQ(refused->message(), "fiscal gateway unreachable: the gateway address must be an https:// address");
    }
}

// Plain http is accepted for loopback hosts and refused for the others. Some rows only look like
// loopback: a loopback address before an @ is user information, with the real host after it, and a
// host may merely begin with "localhost". User information, queries, fragments, empty hosts,
// spaces and a port above 65535 are refused even with https.
INSTANTIATE_TEST_SUITE_P(
    Endpoints, Endpoint,
    ::testing::Values(
        EndpointCase{"https://gateway.example/api", true}, EndpointCase{"HTTPS://gateway.example", true},
        EndpointCase{"https://gateway.example:8443/", true}, EndpointCase{"http://127.0.0.1:8080", true},
        EndpointCase{"http://localhost/x", true}, EndpointCase{"http://[::1]:9", true},
        EndpointCase{"http://192.0.2.1", false}, EndpointCase{"http://gateway.example", false},
        EndpointCase{"file:///etc/passwd", false}, EndpointCase{"ftp://gateway.example", false},
        EndpointCase{"https://", false}, EndpointCase{"https:///path", false},
        EndpointCase{"https://user:pw@gateway.example", false}, EndpointCase{"http://127.0.0.1@gateway.example", false},
        EndpointCase{"https://gateway.example/?q=1", false}, EndpointCase{"https://gateway.example/#f", false},
        EndpointCase{"https://gate way.example", false}, EndpointCase{"https://gateway.example:99999", false},
        EndpointCase{"", false}, EndpointCase{"http://localhost.gateway.example", false}));

// The field detail says whether a message_detail is expected, which is the case exactly when mode
// is absent.
struct TestResultCase {
    std::optional<std::string> status;
    std::optional<std::string> mode;
    FiscalEnvironment environment;
    bool healthy;
    bool detail;
    std::optional<MismatchKind> warning;
};

class HealthAnswer : public ::testing::TestWithParam<TestResultCase> {};

TEST_P(HealthAnswer, JudgesModeAgainstEnvironment) {
    const TestResultCase& c = GetParam();
    const GatewayTestResult r = gateway_test_result(Health{c.status, c.mode, {}}, c.environment);
    EXPECT_TRUE(r.reachable);
    EXPECT_EQ(r.message, c.healthy ? "The gateway answered and reports itself healthy."
                                   : "The gateway answered, but does not report itself healthy.");
    EXPECT_EQ(r.gateway_status, c.status);
    EXPECT_EQ(r.gateway_mode, c.mode);
    EXPECT_EQ(r.message_detail.has_value(), c.detail);
    EXPECT_EQ(r.environment_warning,
              c.warning ? std::optional<std::string>(environment_mismatch_text(*c.warning)) : std::nullopt);
}

using E = FiscalEnvironment;
using M = MismatchKind;
// An absent mode and an empty one differ: the first gives the detail text and no warning, the
// second counts as not simulated and so warns in a sandbox store. The " ok" row shows that the
// status is not trimmed, and "pre-Sandbox" that the mode is searched in any case.
INSTANTIATE_TEST_SUITE_P(
    Results, HealthAnswer,
    ::testing::Values(TestResultCase{"OK", "SANDBOX", E::sandbox, true, false, {}},
                      TestResultCase{"OK", "SANDBOX", E::production, true, false, M::ProductionSimulated},
                      TestResultCase{"healthy", "live", E::development, true, false, M::TestFiscalised},
                      TestResultCase{"healthy", "live", E::production, true, false, {}},
                      TestResultCase{"ok", {}, E::production, true, true, {}},
                      TestResultCase{"ok", {}, E::sandbox, true, true, {}},
                      TestResultCase{"ok", "", E::sandbox, true, false, M::TestFiscalised},
                      TestResultCase{"ok", "", E::production, true, false, {}},
                      TestResultCase{" ok", "pre-Sandbox", E::development, false, false, {}},
                      TestResultCase{{}, {}, E::development, false, true, {}}));

// A gateway that answers with an HTTP error status is reported as not reachable too, with the
// error's own message after the prefix.
TEST(HealthAnswer, UnreachedGatewayCarriesTheErrorText) {
    const GatewayTestResult r =
        gateway_test_result(FiscalError(FiscalError::Status{500, "down"}), FiscalEnvironment::production);
    EXPECT_FALSE(r.reachable);
    EXPECT_EQ(r.message, "Could not reach the gateway: fiscal gateway returned 500: down");
    // Unset optionals are written as null rather than left out, and the members keep this order.
    EXPECT_EQ(json::write(r).dump(),
              R"({"reachable":false,"message":"Could not reach the gateway: fiscal gateway returned 500: down",)"
              R"("gateway_status":null,"gateway_mode":null,"message_detail":null,"environment_warning":null})");
}

}  // namespace
}  // namespace tarvenel::mra
