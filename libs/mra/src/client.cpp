/*
 * Talks to the gateway over HTTP: it submits invoices, polls for their verdicts and asks after its
 * health. The endpoint is checked once, when a client is constructed, and a refused endpoint
 * leaves the client without a connection, so later calls return the stored error. Requests share
 * one send step, which keeps a request that could not be built apart from an exchange that failed.
 * Replies then pass through the same stages: transport, text, status and finally the JSON reader,
 * each with its own kind of error. Only polling repeats a request, while submissions go out once
 * and can be handed to a recorder.
 */
#include "tarvenel/mra/client.hpp"

#include <fmt/format.h>

#include <thread>

#include "tarvenel/base/ascii.hpp"

namespace tarvenel::mra {

namespace {

FiscalError endpoint_refused() { return FiscalError::Unreachable{std::string(ENDPOINT_REFUSED)}; }

bool is_2xx(std::uint16_t status) { return status >= 200 && status <= 299; }

}  // namespace

std::optional<FiscalError> check_gateway_endpoint(std::string_view endpoint) {
    const std::string lowered = ascii::to_lower(endpoint);
    bool plain = false;
    std::size_t at;
    if (lowered.starts_with("https://")) {
        at = 8;
    } else if (lowered.starts_with("http://")) {
        at = 7;
        plain = true;
    } else {
        return endpoint_refused();
    }
    for (const char c : endpoint) {
        const auto b = static_cast<unsigned char>(c);
        // No query, no fragment, nothing a URL cannot hold as it stands.
        if (c == '?' || c == '#' || c == '\\' || b <= 0x20 || b >= 0x7F) return endpoint_refused();
    }
    // The authority ends at the first slash after the scheme, or at the end of the text when there
    // is none.
    const std::size_t end = std::min(lowered.find('/', at), lowered.size());
    const std::string_view authority = std::string_view(lowered).substr(at, end - at);
    // User information before an "@" is refused, as it could make one host look like another.
    if (authority.find('@') != std::string_view::npos) return endpoint_refused();
    std::string_view host;
    std::string_view rest;
    // An IPv6 address holds colons itself, so its brackets must be matched before a port is looked
    // for. "[::1]:8443" gives the host "[::1]" and the rest ":8443".
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return endpoint_refused();
        host = authority.substr(0, close + 1);
        rest = authority.substr(close + 1);
    } else {
        const std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    }
    if (host.empty() || host == "[]") return endpoint_refused();
    if (!rest.empty()) {
        const std::string_view port = rest.substr(1);
        // The order of these tests matters. With at most five characters, all of them digits,
        // stoul can neither throw nor overflow. 65535 is accepted, 65536 is refused, and so is a
        // colon with no port after it.
        if (rest.front() != ':' || port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string_view::npos || std::stoul(std::string(port)) > 65535) {
            return endpoint_refused();
        }
    }
    // Plain HTTP is allowed only to this machine, because the API key would otherwise cross the
    // network unencrypted.
    if (plain && host != "127.0.0.1" && host != "[::1]" && host != "localhost") return endpoint_refused();
    return std::nullopt;
}

// endpoint_error_ is computed from base_, not from the moved-from parameter, so base_ has to be
// declared before it in the class: members are initialised in order of declaration.
GatewayClient::GatewayClient(std::string base, Secret api_key, https::Timing timing)
    : base_(std::move(base)), api_key_(std::move(api_key)), endpoint_error_(check_gateway_endpoint(base_)) {
    // curl's own defaults have no time limit, so the client always sets both; without a handle
    // every request answers Unreachable instead.
    if (!endpoint_error_) http_ = std::make_unique<https::Client>(timing);
}

GatewayClient::GatewayClient(GatewayClient&&) noexcept = default;
GatewayClient& GatewayClient::operator=(GatewayClient&&) noexcept = default;
GatewayClient::~GatewayClient() = default;

GatewayClient gateway_client_new(std::string_view endpoint, Secret api_key, https::Timing timing) {
    std::string base(endpoint);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return GatewayClient(std::move(base), std::move(api_key), timing);
}

GatewayClient gateway_client_new(std::string_view endpoint, std::string_view api_key, https::Timing timing) {
    return gateway_client_new(endpoint, Secret(std::string(api_key)), timing);
}

// An unset or invalid test case id gives an empty list, so the request goes out without the header
// instead of failing.
HeaderPairs test_case_headers(const GatewayClient& client) {
    if (!client.test_case || !is_valid_header_value(*client.test_case)) return {};
    return {{"x-test-case-id", *client.test_case}};
}

// Keeps the unreserved URL characters and escapes each other byte, so an id cannot add a path
// segment or a query. "A/1" becomes "A%2F1". A percent sign is escaped as well, so an id that is
// already encoded would be encoded twice.
std::string percent_encode_id(std::string_view id) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : id) {
        // The conversion to unsigned matters for bytes of 0x80 and above: a signed char would be
        // negative there and index outside HEX.
        const auto b = static_cast<unsigned char>(c);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += HEX[b >> 4];
            out += HEX[b & 0xF];
        }
    }
    return out;
}

namespace {

// Sends one request. Failures to build (refused endpoint, no handle, a header value curl would
// send broken) come back as an error with nothing sent; everything else as the response.
Result<https::Response, FiscalError> send(GatewayClient& client, const https::Request& request) {
    if (client.endpoint_error()) return *client.endpoint_error();
    https::Client* http = client.http();
    if (!http || !http->usable()) return FiscalError::from_http_error("no HTTP connection handle could be made");
    // The hook runs for each request that gets this far, including each repeated poll, but not
    // when the endpoint or the handle has already failed.
    if (client.before_send) client.before_send();
    https::Response response = http->perform(request);
    if (response.stage == https::Response::Stage::not_built) return FiscalError::from_http_error(response.error);
    return response;
}

// A reply's body as our readers and the log take it, or the Unreachable of a failed exchange.
Result<std::string, FiscalError> reply_text(const https::Response& response) {
    if (!response.ok()) return FiscalError::from_http_error(response.error);
    return lossy_utf8(response.body);
}

FiscalError status_error(std::uint16_t status, std::string_view body) {
    return FiscalError::Status{status, loggable_body(body, STATUS_BODY_LIMIT)};
}

FiscalError unreadable(const std::string& reader_text, std::string_view body) {
    return FiscalError::Unreadable{reader_text + "; body was " + loggable_body(body, UNREADABLE_BODY_LIMIT)};
}

// Shared by single and batch submissions, which differ only in the body. It makes one attempt, and
// the caller's key goes out both as the idempotency key and as the correlation id.
Result<Accepted, FiscalError> submit(GatewayClient& client, std::string body, std::string_view key) {
    if (client.endpoint_error()) return *client.endpoint_error();
    // curl sends header values as they stand, so a CR LF in the key would split the request.
    if (!is_valid_header_value(client.api_key().reveal())) {
        return FiscalError::from_http_error("the API key holds a character that is not allowed in a header value");
    }
    https::Request request;
    request.method = "POST";
    request.url = client.base() + "/invoices";
    request.headers = {{"accept", "application/json"},
                       {"x-api-key", client.api_key().reveal()},
                       {"x-idempotency-key", std::string(key)},
                       {"x-correlation-id", std::string(key)}};
    for (auto& h : test_case_headers(client)) request.headers.push_back(std::move(h));
    request.headers.emplace_back("content-type", "application/json");
    request.body = std::move(body);

    auto sent = send(client, request);
    if (!sent) return std::move(sent).error();
    const https::Response& response = sent.value();
    auto text = reply_text(response);

    // Recording comes before the error return, so a failed exchange is recorded too. Failures that
    // send itself reports never reach this point, as nothing was sent.
    if (client.recorder) {
        GatewayExchange exchange;
        exchange.method = request.method;
        exchange.url = request.url;
        exchange.request_headers = loggable_headers(request.headers);
        exchange.request_body = lossy_utf8(*request.body);
        // A request that never left has no status or headers, so those fields stay unset and the
        // error text stands in for the body.
        if (response.stage != https::Response::Stage::not_sent) {
            exchange.status = response.status;
            exchange.response_headers = loggable_headers(response.headers);
        }
        exchange.response_body = text ? loggable_body(text.value(), EXCHANGE_BODY_LIMIT) : text.error().message();
        exchange.duration_ms = response.duration_ms;
        (*client.recorder)(std::move(exchange));
    }
    if (!text) return std::move(text).error();
    return parse_accepted(response.status, text.value());
}

}  // namespace

// Needs no client, only a status and a body. The status is checked first, so an error page is
// reported by its status and not as unreadable JSON.
Result<Accepted, FiscalError> parse_accepted(std::uint16_t status, std::string_view body) {
    if (!is_2xx(status)) return status_error(status, body);
    auto accepted = read_accepted(body);
    if (!accepted) return unreadable(accepted.error(), body);
    return std::move(accepted).value();
}

Result<Accepted, FiscalError> submit_invoice(GatewayClient& client, const EInvoice& invoice, std::string_view key) {
    return submit(client, einvoice_json(invoice), key);
}

Result<Accepted, FiscalError> submit_invoices(GatewayClient& client, const std::vector<EInvoice>& invoices,
                                              std::string_view key) {
    return submit(client, einvoices_json(invoices), key);
}

// Returns the first final reply, whether good or bad, so a rejection arrives as a value and the
// caller must look at its status. Passing trouble uses up an attempt, while a definite client
// error ends the polling at once.
Result<StatusResponse, FiscalError> poll_status(GatewayClient& client, std::string_view gateway_id,
                                                std::chrono::milliseconds interval, std::uint32_t polls) {
    // "." and ".." would name another path of the gateway, not a document.
    if (gateway_id.empty() || gateway_id == "." || gateway_id == "..") {
        return FiscalError::from_http_error("there is no gateway id to ask about");
    }
    // Checked ahead of the loop because the loop treats errors without a status as passing, and
    // would wait through all its attempts on a fault that cannot clear.
    if (client.endpoint_error()) return *client.endpoint_error();
    if (!is_valid_header_value(client.api_key().reveal())) {
        return FiscalError::from_http_error("the API key holds a character that is not allowed in a header value");
    }
    https::Request request;
    request.method = "GET";
    request.url = client.base() + "/status/" + percent_encode_id(gateway_id);
    request.headers = {{"accept", "application/json"}, {"x-api-key", client.api_key().reveal()}};

    static constexpr std::string_view FINAL[] = {"SUCCESS", "ERROR", "FAILED", "INVALID", "REJECTED", "DEAD_LETTER"};
    // Zero polls still means one question.
    const std::uint32_t budget = polls == 0 ? 1 : polls;
    std::optional<std::string> last_state;
    std::optional<std::string> last_error;
    for (std::uint32_t i = 0; i < budget; ++i) {
        if (i > 0) std::this_thread::sleep_for(interval);
        auto attempt = [&]() -> Result<StatusResponse, FiscalError> {
            auto sent = send(client, request);
            if (!sent) return std::move(sent).error();
            auto text = reply_text(sent.value());
            if (!text) return std::move(text).error();
            if (!is_2xx(sent->status)) return status_error(sent->status, text.value());
            auto reply = read_status_response(text.value());
            if (!reply) return unreadable(reply.error(), text.value());
            return std::move(reply).value();
        }();
        if (attempt) {
            std::string word = attempt->status;
            for (char& c : word) {
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            }
            // The comparison uses an upper case copy, and the reply keeps the gateway's own
            // spelling. A word missing from FINAL counts as still in progress.
            if (std::find(std::begin(FINAL), std::end(FINAL), word) != std::end(FINAL)) return attempt;
            last_state = attempt->status;
            continue;
        }
        const FiscalError& error = attempt.error();
        if (error.is<FiscalError::Status>()) {
            const std::uint16_t s = error.as<FiscalError::Status>().status;
            // Statuses 408, 429 and 500 upwards may clear, so the loop goes on. Others, such as
            // 404, are returned immediately.
            if (s != 408 && s != 429 && s < 500) return error;
        }
        // The last state and the last error are kept separately, so a failure after a pending
        // reply does not erase what the gateway last said.
        last_error = error.message();
    }
    // The wait comes before each poll except the first, hence budget - 1: five polls at 2000 ms
    // report 8000 ms. Time spent in the requests is not included.
    return FiscalError(FiscalError::NotSettled{std::string(gateway_id), last_state, last_error,
                                               static_cast<std::uint64_t>(interval.count()) * (budget - 1)});
}

// A single attempt that sends no API key, so it can succeed while the key is wrong.
Result<Health, FiscalError> check_gateway_health(GatewayClient& client) {
    https::Request request;
    request.method = "GET";
    request.url = client.base() + "/health";
    request.headers = {{"accept", "application/json"}};
    auto sent = send(client, request);
    if (!sent) return std::move(sent).error();
    auto text = reply_text(sent.value());
    if (!text) return std::move(text).error();
    if (!is_2xx(sent->status)) return status_error(sent->status, text.value());
    auto health = read_health(text.value());
    if (!health) return unreadable(health.error(), text.value());
    return std::move(health).value();
}

}  // namespace tarvenel::mra
