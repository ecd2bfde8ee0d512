#pragma once
// The gateway's HTTP client: submission, status polling, the health test, and the capture of
// each submission in a form that is safe to log.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvenel/base/json.hpp"
#include "tarvenel/https/client.hpp"
#include "tarvenel/mra/einvoice.hpp"
#include "tarvenel/mra/error.hpp"
#include "tarvenel/mra/result.hpp"
#include "tarvenel/mra/types.hpp"

namespace tarvenel::mra {

using https::is_valid_header_value;

// ---- Exchange capture -------------------------------------------------------------------------

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

struct GatewayExchange {
    std::string method;
    std::string url;
    HeaderPairs request_headers;  // loggable: the key already "<redacted>"
    std::string request_body;     // whole, never shortened
    std::optional<std::uint16_t> status;
    HeaderPairs response_headers;
    std::string response_body;  // cut to 8000 characters, or the Unreachable message
    std::uint64_t duration_ms = 0;
};

// Called once per built submission, on the submitting thread; it must return at once.
using TransmissionRecorder = std::shared_ptr<const std::function<void(GatewayExchange)>>;

inline constexpr std::size_t EXCHANGE_BODY_LIMIT = 8000;
inline constexpr std::size_t STATUS_BODY_LIMIT = 2000;
inline constexpr std::size_t UNREADABLE_BODY_LIMIT = 500;

// Names lower-cased, grouped by first appearance; each value through redact_header_value.
HeaderPairs loggable_headers(const HeaderPairs& headers);
// "<redacted>" for secret-bearing names, "<not text>" for values that are not printable ASCII.
std::string redact_header_value(std::string_view name, std::string_view value);
// The text whole when it has at most `limit` characters, else cut with "… (N bytes total)".
std::string loggable_body(std::string_view text, std::size_t limit);
// Invalid UTF-8 sequences replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// ---- Replies ----------------------------------------------------------------------------------

struct Accepted {
    std::vector<std::string> invoiceIds;
    std::optional<std::string> requestId;
    std::optional<std::string> status;
    std::optional<std::string> mode;
};

struct FiscalDetails {
    std::optional<std::string> invoiceIdentifier, irn, qrCode, noteHash;
};

struct FiscalisedInvoice {
    std::optional<std::string> invoiceIdentifier, irn, qrCode, noteHash, status;
    bool sandbox = false;
};

struct FiscalFields {
    std::optional<std::string> invoice_identifier, irn, qr_code, note_hash;
};

struct StatusResponse {
    std::string status;
    FiscalDetails fiscal;
    std::vector<FiscalisedInvoice> fiscalisedInvoices;
    std::optional<std::string> mode;
    std::optional<nlohmann::json> lastError;  // absent also when null
    std::optional<nlohmann::json> message;

    FiscalFields fiscal_fields() const;
    bool is_simulated() const;
};

// The text of a lastError or message value; absent for null or a blank string.
std::optional<std::string> error_text_from_json(const nlohmann::json& value);

struct Health {
    std::optional<std::string> status;
    std::optional<std::string> mode;
    std::optional<std::string> version;

    bool is_healthy() const;
    bool is_simulated() const;
};

// Strict readers: a repeated key, a wrong type or trailing text is a failure, given as the
// reader's text.
Result<Accepted, std::string> read_accepted(std::string_view body);
Result<StatusResponse, std::string> read_status_response(std::string_view body);
Result<Health, std::string> read_health(std::string_view body);

// ---- The client -------------------------------------------------------------------------------

inline constexpr std::string_view ENDPOINT_REFUSED = "the gateway address must be an https:// address";

// An https:// URL with a host, no user-info, query or fragment; http:// only for 127.0.0.1, ::1
// and localhost. Gives the Unreachable error otherwise.
std::optional<FiscalError> check_gateway_endpoint(std::string_view endpoint);

class GatewayClient {
  public:
    GatewayClient(std::string base, Secret api_key, https::Timing timing);
    GatewayClient(GatewayClient&&) noexcept;
    GatewayClient& operator=(GatewayClient&&) noexcept;
    ~GatewayClient();

    const std::string& base() const { return base_; }
    const Secret& api_key() const { return api_key_; }

    // Set by the caller before the first request.
    std::optional<std::string> test_case;
    TransmissionRecorder recorder;
    // Called before each request goes out, while the gateway may take seconds to answer: the
    // caller gives back what others wait for meanwhile (the store: its request's connection).
    std::function<void()> before_send;

    // Internal: the endpoint's refusal (requests fail before curl runs), and the connection.
    const std::optional<FiscalError>& endpoint_error() const { return endpoint_error_; }
    https::Client* http() { return http_.get(); }

  private:
    std::string base_;
    Secret api_key_;
    std::optional<FiscalError> endpoint_error_;
    std::unique_ptr<https::Client> http_;
};

// Never fails: an unusable endpoint or handle makes every request answer Unreachable.
GatewayClient gateway_client_new(std::string_view endpoint, Secret api_key, https::Timing timing = {});
GatewayClient gateway_client_new(std::string_view endpoint, std::string_view api_key, https::Timing timing = {});

// {"x-test-case-id": label}, or nothing when there is no label or it is not a valid header value.
HeaderPairs test_case_headers(const GatewayClient& client);

Result<Accepted, FiscalError> submit_invoice(GatewayClient& client, const EInvoice& invoice, std::string_view key);
Result<Accepted, FiscalError> submit_invoices(GatewayClient& client, const std::vector<EInvoice>& invoices,
                                              std::string_view key);
Result<Accepted, FiscalError> parse_accepted(std::uint16_t status, std::string_view body);

// Polls GET {base}/status/{id} until a final state or the budget is spent (polls 0 counts as 1).
Result<StatusResponse, FiscalError> poll_status(GatewayClient& client, std::string_view gateway_id,
                                                std::chrono::milliseconds interval, std::uint32_t polls);

// Every byte outside A-Z a-z 0-9 - . _ ~ as %XX.
std::string percent_encode_id(std::string_view id);

// ---- Health -----------------------------------------------------------------------------------

Result<Health, FiscalError> check_gateway_health(GatewayClient& client);

struct GatewayTestResult {
    bool reachable = false;
    std::string message;
    std::optional<std::string> gateway_status;
    std::optional<std::string> gateway_mode;
    std::optional<std::string> message_detail;
    std::optional<std::string> environment_warning;
};

constexpr auto json_record(const GatewayTestResult*) {
    return json::record("GatewayTestResult", json::required("reachable", &GatewayTestResult::reachable),
                        json::required("message", &GatewayTestResult::message),
                        json::optional("gateway_status", &GatewayTestResult::gateway_status),
                        json::optional("gateway_mode", &GatewayTestResult::gateway_mode),
                        json::optional("message_detail", &GatewayTestResult::message_detail),
                        json::optional("environment_warning", &GatewayTestResult::environment_warning));
}

GatewayTestResult gateway_test_result(const Result<Health, FiscalError>& outcome, FiscalEnvironment environment);

}  // namespace tarvenel::mra
