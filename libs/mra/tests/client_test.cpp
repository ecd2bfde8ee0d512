/*
 * Runs the fiscal gateway client over real sockets against a fake gateway, checking both what goes
 * out on the wire and what comes back as a value or a FiscalError. A case builds a client on the
 * fake's base URL, queues replies or verdicts where it needs particular answers, then submits,
 * polls or checks health. Answers have to be queued before the call that consumes them. Afterwards
 * the case reads the fake's request and connection log, and sometimes compares the exchanges
 * gathered by a recorder with the returned errors.
 */
#include "tarvenel/mra/client.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "fake_gateway.hpp"
#include "waits.hpp"

namespace tarvenel::mra {
namespace {

using namespace std::chrono_literals;
using test::closed_loopback_port;
using test::FakeGateway;
using test::GatewayScript;

// Equal numbers give equal invoices, so a test can rebuild the same invoice later and compare its
// JSON with the body that the fake received.
EInvoice invoice(std::string number) {
    EInvoice v;
    v.invoiceIdentifier = std::move(number);
    v.buyer.buyerType = "NVTR";
    return v;
}

// Keeps order, spelling and repeats, so comparing the result with a list also fails on a header
// that is extra, missing or moved.
std::vector<std::string> names(const test::GatewayRequest& r) {
    std::vector<std::string> out;
    for (const auto& [n, v] : r.headers) out.push_back(n);
    return out;
}

// The recorder's lambda holds a pointer to this object, so the object must stay in place and
// outlive any client call that uses the recorder. The tests declare it before the client for that
// reason.
struct Recorded {
    std::vector<GatewayExchange> exchanges;
    TransmissionRecorder recorder() {
        return std::make_shared<const std::function<void(GatewayExchange)>>(
            [this](GatewayExchange e) { exchanges.push_back(std::move(e)); });
    }
};

class GatewayClientTest : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so request and connection counts start afresh
    // and no queued answer leaks from one case into the next.
    FakeGateway fake;
    // Limits that no answer of the fake reaches, on a busy machine too: the cases that time out
    // set their own.
    GatewayClient client() {
        // The added slashes check that the client trims the base URL: the tests still expect the
        // target "/invoices", not "///invoices".
        return gateway_client_new(fake.base_url() + "//", fake.api_key(), {test::scaled(2000ms), test::scaled(1000ms)});
    }
};

TEST_F(GatewayClientTest, HeadersOnTheWire) {
    auto c = client();
    c.test_case = "CASE-1";
    const std::string big(3000, 'x');  // above curl's 100-continue threshold
    const auto first = submit_invoice(c, invoice(big), "key-1");
    ASSERT_TRUE(first) << first.error().message();
    // A line break cannot go into a header value. The client is expected to leave this optional
    // header out and still send the invoices, unlike a bad API key or idempotency key, which stops
    // the call.
    c.test_case = "bad\nlabel";
    auto accepted = submit_invoices(c, {invoice("A"), invoice("B")}, "key-2");
    ASSERT_TRUE(accepted) << accepted.error().message();
    ASSERT_TRUE(poll_status(c, accepted->invoiceIds[0], 10ms, 1));
    ASSERT_TRUE(check_gateway_health(c));

    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 4u);
    // The list is exact and ordered, so an Expect header, which curl can add by itself for a large
    // body, would fail the comparison.
    const std::vector<std::string> submit_names = {
        "Host",           "accept",       "x-api-key",     "x-idempotency-key", "x-correlation-id",
        "x-test-case-id", "content-type", "Content-Length"};
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/invoices");
    EXPECT_EQ(names(requests[0]), submit_names);
    EXPECT_EQ(requests[0].header("x-idempotency-key"), "key-1");
    // The caller passes one key, and the client sends it under both header names.
    EXPECT_EQ(requests[0].header("x-correlation-id"), "key-1");
    EXPECT_EQ(requests[0].header("x-test-case-id"), "CASE-1");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].body, einvoice_json(invoice(big)));

    std::vector<std::string> without_label = submit_names;
    std::erase(without_label, "x-test-case-id");
    EXPECT_EQ(names(requests[1]), without_label);
    EXPECT_EQ(requests[1].body, einvoices_json({invoice("A"), invoice("B")}));

    EXPECT_EQ(requests[2].method, "GET");
    EXPECT_EQ(requests[2].target, "/status/" + accepted->invoiceIds[0]);
    EXPECT_EQ(names(requests[2]), (std::vector<std::string>{"Host", "accept", "x-api-key"}));
    EXPECT_EQ(requests[3].target, "/health");
    // The health check goes out without the API key, while a status poll carries it.
    EXPECT_EQ(names(requests[3]), (std::vector<std::string>{"Host", "accept"}));
}

TEST_F(GatewayClientTest, RecorderSeesEachSubmissionOnce) {
    Recorded rec;
    auto c = client();
    c.recorder = rec.recorder();

    ASSERT_TRUE(submit_invoice(c, invoice("A"), "k1"));
    fake.script(GatewayScript::reply(409, std::string(5000, 'c')));
    const auto conflict = submit_invoice(c, invoice("A"), "k2");
    fake.script(GatewayScript::reply(200, ""));
    const auto empty = submit_invoice(c, invoice("A"), "k3");

    ASSERT_EQ(rec.exchanges.size(), 3u);
    const GatewayExchange& ok = rec.exchanges[0];
    EXPECT_EQ(ok.method, "POST");
    EXPECT_EQ(ok.url, fake.base_url() + "/invoices");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.request_body, einvoice_json(invoice("A")));
    EXPECT_NE(ok.response_body.find("invoiceIds"), std::string::npos);
    // The key's value is masked but its header stays in the list. It stands at index 1 here and at
    // index 2 on the wire, where Host comes first.
    EXPECT_EQ(ok.request_headers[1], (std::pair<std::string, std::string>{"x-api-key", "<redacted>"}));
    for (const auto& [n, v] : ok.request_headers) EXPECT_EQ(v.find(fake.api_key()), std::string::npos) << n;
    EXPECT_EQ(ok.response_headers[0].first, "content-type");

    ASSERT_FALSE(conflict);
    // The error message keeps the first 2000 bytes of the 5000 and states the full size, while the
    // recorder gets the whole body.
    EXPECT_EQ(conflict.error().message(),
              "fiscal gateway returned 409: " + std::string(2000, 'c') + "\u2026 (5000 bytes total)");
    EXPECT_EQ(rec.exchanges[1].status, 409);
    EXPECT_EQ(rec.exchanges[1].response_body, std::string(5000, 'c'));

    ASSERT_FALSE(empty);
    // A 200 with an empty body is not taken as an accepted submission: there is no JSON to read,
    // and the message ends right after "body was " because nothing follows it.
    ASSERT_TRUE(empty.error().is<FiscalError::Unreadable>());
    EXPECT_TRUE(empty.error().message().ends_with("; body was ")) << empty.error().message();
    EXPECT_EQ(rec.exchanges[2].status, 200);
    EXPECT_EQ(rec.exchanges[2].response_body, "");
}

TEST_F(GatewayClientTest, RecorderSeesFailedSends) {
    Recorded rec;
    // Plain http gets as far as a connection attempt here because the host is loopback; other
    // hosts are refused before sending.
    auto closed =
        gateway_client_new("http://127.0.0.1:" + std::to_string(closed_loopback_port()), "k", {2000ms, 1000ms});
    closed.recorder = rec.recorder();
    const auto refused = submit_invoice(closed, invoice("A"), "k1");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("fiscal gateway unreachable: ")) << refused.error().message();

    auto c = gateway_client_new(fake.base_url(), fake.api_key(), {300ms, 300ms});
    c.recorder = rec.recorder();
    fake.script(GatewayScript::hang());
    const auto hung = submit_invoice(c, invoice("A"), "k2");
    ASSERT_FALSE(hung);
    EXPECT_TRUE(hung.error().is<FiscalError::Unreachable>());

    ASSERT_EQ(rec.exchanges.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(rec.exchanges[i].status, std::nullopt);
        EXPECT_TRUE(rec.exchanges[i].response_headers.empty());
        // With no reply to store, the recorder receives the error text as the body. The missing
        // status is what tells such an entry from a real answer.
        EXPECT_EQ(rec.exchanges[i].response_body, (i == 0 ? refused : hung).error().message());
    }
    // The bound sits a little under the 300ms limit, which leaves room for timer rounding while
    // still proving that the wait was measured.
    EXPECT_GE(rec.exchanges[1].duration_ms, 250u);
}

TEST_F(GatewayClientTest, OneConnectionForASubmitAndFifteenPolls) {
    auto c = client();
    const auto accepted = submit_invoice(c, invoice("A"), "k1");
    ASSERT_TRUE(accepted);
    fake.verdicts(std::vector<std::string>(15, "PENDING"));
    const auto r = poll_status(c, accepted->invoiceIds.at(0), 1ms, 15);
    ASSERT_FALSE(r);
    // One submission plus 15 polls makes 16 requests, and the single connection below shows that
    // it is kept open across calls of both kinds.
    EXPECT_EQ(fake.requests().size(), 16u);
    EXPECT_EQ(fake.connections(), 1u);
}

TEST_F(GatewayClientTest, RedirectIsAStatusErrorNotFollowed) {
    auto c = client();
    fake.script(GatewayScript::redirect(fake.base_url() + "/elsewhere"));
    const auto r = submit_invoice(c, invoice("A"), "k1");
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().is<FiscalError::Status>());
    EXPECT_EQ(r.error().as<FiscalError::Status>().status, 302);
    // Following the redirect would have put a second request in the log.
    EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(GatewayClientTest, RefusedBeforeAnythingIsSent) {
    Recorded rec;
    // One address has a wrong scheme, the other is plain http to a host that is not loopback. The
    // latter lies in a range reserved for documentation, where a real attempt would probably hang,
    // so the one second bound helps show that none was made.
    for (const char* endpoint : {"file:///etc/passwd", "http://192.0.2.1"}) {
        auto c = gateway_client_new(endpoint, "k");
        c.recorder = rec.recorder();
        const auto start = std::chrono::steady_clock::now();
        const auto r = submit_invoice(c, invoice("A"), "k1");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "fiscal gateway unreachable: the gateway address must be an https:// address");
        EXPECT_EQ(poll_status(c, "g1", 1ms, 1).error().message(), r.error().message());
        EXPECT_EQ(check_gateway_health(c).error().message(), r.error().message());
    }
    // The first key would end its header line and start another one; the second holds a DEL
    // control character.
    for (const char* key : {"key\r\nx-evil: 1", "key\x7f"}) {
        auto c = gateway_client_new(fake.base_url(), key);
        c.recorder = rec.recorder();
        EXPECT_TRUE(submit_invoice(c, invoice("A"), "k1").error().is<FiscalError::Unreachable>());
        EXPECT_TRUE(poll_status(c, "g1", 1ms, 1).error().is<FiscalError::Unreachable>());
        // The idempotency key is the caller's text, checked the same way.
        auto fine = gateway_client_new(fake.base_url(), fake.api_key());
        EXPECT_TRUE(submit_invoice(fine, invoice("A"), key).error().is<FiscalError::Unreachable>());
    }
    // A call refused by these checks is not recorded, whereas a send that was tried and failed is.
    EXPECT_TRUE(rec.exchanges.empty());
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_EQ(fake.connections(), 0u);
}

TEST(GatewayClientTls, SelfSignedCertificateIsUnreachable) {
    FakeGateway tls(FakeGateway::Options{.tls = true});
    auto c = gateway_client_new(tls.base_url(), tls.api_key(), {2000ms, 1000ms});
    const auto r = check_gateway_health(c);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<FiscalError::Unreachable>()) << r.error().message();
    // The handshake fails on the certificate, so no HTTP request, and with it no header, gets
    // through.
    EXPECT_TRUE(tls.requests().empty());
}

TEST_F(GatewayClientTest, OversizedReplyIsCutOff) {
    // Four MiB through TLS can take longer than the short limits the other cases use on a busy
    // machine; the cut-off, not the clock, is what this case is about.
    auto c = gateway_client_new(fake.base_url() + "//", fake.api_key(), {60000ms, 10000ms});
    // 5 MiB is past the 4 MiB limit, and the size error wins although the status is 200.
    fake.script(GatewayScript::reply(200, std::string(5 * 1024 * 1024, 'a')));
    const auto r = check_gateway_health(c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "fiscal gateway unreachable: the gateway's reply is larger than 4 MiB");
    // The connection is dropped, not left half read: the next request works.
    EXPECT_TRUE(check_gateway_health(c));
}

TEST_F(GatewayClientTest, IdempotencyAndRefiling) {
    auto c = client();
    const auto first = submit_invoice(c, invoice("T01-9"), "same");
    const auto again = submit_invoice(c, invoice("T01-9"), "same");
    ASSERT_TRUE(first);
    ASSERT_TRUE(again);
    // Repeating the key with the same invoice returns the first answer again, down to the request
    // id, so a submission can be retried without filing twice.
    EXPECT_EQ(first->invoiceIds, again->invoiceIds);
    EXPECT_EQ(first->requestId, again->requestId);
    EXPECT_EQ(first->mode, "SANDBOX");

    // Under a new key the same invoice number is accepted at submission and gets its own id. The
    // duplicate only shows up in the verdict.
    const auto other = submit_invoice(c, invoice("T01-9"), "another");
    ASSERT_TRUE(other);
    const auto verdict = poll_status(c, other->invoiceIds.at(0), 1ms, 3);
    ASSERT_TRUE(verdict);
    // A rejection is a settled outcome, so polling returns it as a value and not as an error.
    EXPECT_EQ(verdict->status, "REJECTED");
    EXPECT_EQ(error_text_from_json(*verdict->lastError), "invoice T01-9 already fiscalised");

    // Polled after the rejection, to show that the refused refiling left the first invoice's
    // result intact.
    const auto ok = poll_status(c, first->invoiceIds.at(0), 1ms, 3);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->is_simulated());
    EXPECT_TRUE(ok->fiscal_fields().irn);

    auto wrong_key = gateway_client_new(fake.base_url(), "not-the-key");
    const auto refused = submit_invoice(wrong_key, invoice("X"), "k");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().as<FiscalError::Status>().status, 401);
}

TEST_F(GatewayClientTest, HealthOfALiveGateway) {
    fake.set_mode(FakeGateway::Mode::live);
    auto c = client();
    const auto outcome = check_gateway_health(c);
    ASSERT_TRUE(outcome);
    const GatewayTestResult r = gateway_test_result(outcome, FiscalEnvironment::sandbox);
    EXPECT_TRUE(r.reachable);
    EXPECT_EQ(r.gateway_mode, "LIVE");
    // A sandbox setting against a LIVE gateway yields a warning, yet the gateway still counts as
    // reachable.
    EXPECT_EQ(r.environment_warning, environment_mismatch_text(MismatchKind::TestFiscalised));
}

// ---- Polling ----------------------------------------------------------------------------------

TEST_F(GatewayClientTest, PollBudgetZeroAsksOnce) {
    auto c = client();
    fake.verdicts({"PENDING"});
    const auto r = poll_status(c, "g1", 10ms, 0);
    ASSERT_FALSE(r);
    // A budget of 0 is raised to one attempt. Waits fall between attempts, so a single attempt
    // reports 0ms.
    EXPECT_EQ(r.error().message(), "the gateway had not settled g1 after 0ms; it last reported PENDING");
    EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(GatewayClientTest, PollFinalWordsAreWholeAndCaseBlind) {
    auto c = client();
    // The leading space keeps the first word from counting as final, so a second poll follows. The
    // lower-case word does count, and is returned as the gateway sent it.
    fake.verdicts({" SUCCESS", "success"});
    const auto r = poll_status(c, "g1", 10ms, 5);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, "success");
    EXPECT_EQ(fake.requests().size(), 2u);
}

TEST_F(GatewayClientTest, PollPendingUntilTheBudgetRunsOut) {
    auto c = client();
    fake.verdicts(std::vector<std::string>(5, "PENDING"));
    fake.script(GatewayScript::reply(200, R"({"status":"PENDING"})"));
    const auto r = poll_status(c, "g1", 10ms, 4);
    ASSERT_FALSE(r);
    // Four attempts have three waits between them, so 3 x 10ms gives 30ms.
    EXPECT_EQ(r.error().message(), "the gateway had not settled g1 after 30ms; it last reported PENDING");
    EXPECT_EQ(fake.requests().size(), 4u);
}

TEST_F(GatewayClientTest, PollPendingThenErrorsReportsTheState) {
    auto c = client();
    fake.script(GatewayScript::reply(200, R"({"status":"PENDING"})"));
    fake.script(GatewayScript::reply(503, "busy"));
    fake.script(GatewayScript::reply(200, "<html>"));
    const auto r = poll_status(c, "g1", 10ms, 3);
    ASSERT_FALSE(r);
    // The 503 and the unreadable page use up attempts but do not erase the PENDING seen first,
    // which is reported in place of the later failures.
    EXPECT_EQ(r.error().message(), "the gateway had not settled g1 after 20ms; it last reported PENDING");
}

TEST(GatewayPoll, UnreachableThroughout) {
    auto c = gateway_client_new("http://127.0.0.1:" + std::to_string(closed_loopback_port()), "k", {1000ms, 500ms});
    const auto r = poll_status(c, "g1", 10ms, 3);
    ASSERT_FALSE(r);
    const auto& e = r.error().as<FiscalError::NotSettled>();
    // The exact 20 is two waits of 10ms; time spent on the failed connections is not included.
    EXPECT_EQ(e.elapsed_ms, 20u);
    EXPECT_EQ(e.last_state, std::nullopt);
    EXPECT_TRUE(r.error().message().starts_with(
        "the gateway had not settled g1 after 20ms; no status poll succeeded, and the last one failed with: "
        "fiscal gateway unreachable: "))
        << r.error().message();
}

TEST_F(GatewayClientTest, PollRetriesOnlyPassingRefusals) {
    auto c = client();
    fake.script(GatewayScript::reply(401, "no"));
    const auto r = poll_status(c, "g1", 10ms, 5);
    ASSERT_FALSE(r);
    // A 401 will not pass by waiting, so polling stops after one of its five attempts and returns
    // the refusal itself, not a NotSettled error.
    EXPECT_EQ(r.error().message(), "fiscal gateway returned 401: no");
    EXPECT_EQ(fake.requests().size(), 1u);

    // Without this the 401 request above would make the count below 4 instead of 3.
    fake.clear_requests();
    fake.script(GatewayScript::reply(503, "busy"));
    fake.script(GatewayScript::reply(429, "slow down"));
    fake.verdicts({"SUCCESS"});
    EXPECT_TRUE(poll_status(c, "g1", 10ms, 5));
    EXPECT_EQ(fake.requests().size(), 3u);
}

TEST_F(GatewayClientTest, PollEscapesTheId) {
    auto c = client();
    fake.verdicts({"SUCCESS"});
    ASSERT_TRUE(poll_status(c, "a/b?c", 10ms, 1));
    // Unescaped, the slash would add a path segment and the question mark would start a query.
    EXPECT_EQ(fake.requests().at(0).target, "/status/a%2Fb%3Fc");
    EXPECT_EQ(percent_encode_id("Az09-._~ %\xc3\xa9"), "Az09-._~%20%25%C3%A9");
    // Escaping leaves dots alone, and "." or ".." as a path segment can be resolved away into
    // another target. These ids and the empty one are therefore refused before sending, and the
    // request count stays at 1.
    for (const char* no_id : {"", ".", ".."})
        EXPECT_TRUE(poll_status(c, no_id, 1ms, 1).error().is<FiscalError::Unreachable>());
    EXPECT_EQ(fake.requests().size(), 1u);
}

}  // namespace
}  // namespace tarvenel::mra
