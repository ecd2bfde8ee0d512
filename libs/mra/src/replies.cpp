/*
 * Reads the gateway's JSON replies into typed structs and draws conclusions from them. The
 * json_record functions declare which members are required, defaulted or optional, and read_strict
 * uses them to return either a struct or the reader's complaint. StatusResponse and Health then
 * answer questions about the parsed reply, such as whether it was simulated. gateway_test_result
 * combines a health outcome with the configured environment into one result for display.
 */
#include <algorithm>

#include "tarvenel/base/ascii.hpp"
#include "tarvenel/text/unicode.hpp"
#include "tarvenel/mra/client.hpp"

namespace tarvenel::mra {

constexpr auto json_record(const Accepted*) {
    return json::record("Accepted", json::defaulted("invoiceIds", &Accepted::invoiceIds),
                        json::optional("requestId", &Accepted::requestId), json::optional("status", &Accepted::status),
                        json::optional("mode", &Accepted::mode))
        .object_only();
}

// The gateway's QR codes and messages are as long as it makes them.
constexpr auto json_record(const FiscalDetails*) {
    return json::record("FiscalDetails", json::optional("invoiceIdentifier", &FiscalDetails::invoiceIdentifier),
                        json::optional("irn", &FiscalDetails::irn),
                        json::optional("qrCode", &FiscalDetails::qrCode).unbounded(),
                        json::optional("noteHash", &FiscalDetails::noteHash))
        .object_only();
}

constexpr auto json_record(const FiscalisedInvoice*) {
    return json::record("FiscalisedInvoice", json::optional("invoiceIdentifier", &FiscalisedInvoice::invoiceIdentifier),
                        json::optional("irn", &FiscalisedInvoice::irn),
                        json::optional("qrCode", &FiscalisedInvoice::qrCode).unbounded(),
                        json::optional("noteHash", &FiscalisedInvoice::noteHash),
                        json::optional("status", &FiscalisedInvoice::status),
                        json::defaulted("sandbox", &FiscalisedInvoice::sandbox, false))
        .object_only();
}

// A reply without a status is refused, since the rest means little without it. The two defaulted
// members may be missing but not null, while an optional one may be either.
constexpr auto json_record(const StatusResponse*) {
    return json::record("StatusResponse", json::required("status", &StatusResponse::status),
                        json::defaulted("fiscal", &StatusResponse::fiscal),
                        json::defaulted("fiscalisedInvoices", &StatusResponse::fiscalisedInvoices),
                        json::optional("mode", &StatusResponse::mode),
                        json::optional("lastError", &StatusResponse::lastError).unbounded(),
                        json::optional("message", &StatusResponse::message).unbounded())
        .object_only();
}

constexpr auto json_record(const Health*) {
    return json::record("Health", json::optional("status", &Health::status), json::optional("mode", &Health::mode),
                        json::optional("version", &Health::version))
        .object_only();
}

namespace {

// Turns a ReadError into the error side of the Result, so callers need no try block for malformed
// replies. Other exceptions pass through.
template <class T>
Result<T, std::string> read_strict(std::string_view body) {
    try {
        return read_json<T>(body);
    } catch (const json::ReadError& e) {
        return std::string(e.cause);
    }
}

}  // namespace

Result<Accepted, std::string> read_accepted(std::string_view body) { return read_strict<Accepted>(body); }
Result<StatusResponse, std::string> read_status_response(std::string_view body) {
    return read_strict<StatusResponse>(body);
}
Result<Health, std::string> read_health(std::string_view body) { return read_strict<Health>(body); }

// Takes all four fields from one source and does not mix them. The fiscal object counts only if it
// has an irn or a noteHash; with just an identifier and a QR code it is passed over for the first
// listed invoice. With no listed invoice either, the result is empty.
FiscalFields StatusResponse::fiscal_fields() const {
    if (fiscal.irn || fiscal.noteHash) return {fiscal.invoiceIdentifier, fiscal.irn, fiscal.qrCode, fiscal.noteHash};
    if (!fiscalisedInvoices.empty()) {
        const FiscalisedInvoice& f = fiscalisedInvoices.front();
        return {f.invoiceIdentifier, f.irn, f.qrCode, f.noteHash};
    }
    return {};
}

// One sign of simulation is enough: the mode, a flag on a listed invoice, or the QR code prefix.
// Case is ignored, so a mode of "my-sandbox-1" counts.
bool StatusResponse::is_simulated() const {
    if (mode && ascii::to_upper(*mode).find("SANDBOX") != std::string::npos) return true;
    if (std::any_of(fiscalisedInvoices.begin(), fiscalisedInvoices.end(),
                    [](const FiscalisedInvoice& f) { return f.sandbox; })) {
        return true;
    }
    // Looks at the QR code that fiscal_fields() chose. The colon is part of the eight-character
    // prefix, so a bare "SANDBOX" does not match.
    const auto qr = fiscal_fields().qr_code;
    return qr && qr->size() >= 8 && ascii::to_upper(qr->substr(0, 8)) == "SANDBOX:";
}

// Null and blank strings mean no error; other strings come back untrimmed. An object gives its
// message, then its code, if that member is a string, and what remains is dumped as JSON: 7
// becomes "7".
std::optional<std::string> error_text_from_json(const nlohmann::json& value) {
    if (value.is_null()) return std::nullopt;
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        if (unicode::trim(s).empty()) return std::nullopt;
        return s;
    }
    if (value.is_object()) {
        const auto message = value.find("message");
        if (message != value.end() && message->is_string()) return message->get<std::string>();
        const auto code = value.find("code");
        if (code != value.end() && code->is_string()) return code->get<std::string>();
    }
    return value.dump();
}

// The status is not trimmed, so " ok" is not healthy, and neither is a missing status.
bool Health::is_healthy() const {
    return status && (ascii::iequals(*status, "healthy") || ascii::iequals(*status, "ok"));
}

bool Health::is_simulated() const {
    return mode && !mode->empty() && ascii::to_upper(*mode).find("SANDBOX") != std::string::npos;
}

GatewayTestResult gateway_test_result(const Result<Health, FiscalError>& outcome, FiscalEnvironment environment) {
    GatewayTestResult r;
    if (!outcome) {
        r.message = "Could not reach the gateway: " + outcome.error().message();
        return r;
    }
    const Health& h = outcome.value();
    r.reachable = true;
    r.message = h.is_healthy() ? "The gateway answered and reports itself healthy."
                               : "The gateway answered, but does not report itself healthy.";
    r.gateway_status = h.status;
    r.gateway_mode = h.mode;
    // Without a mode there is nothing to compare, and is_simulated() would return false and so
    // look like a real gateway. Hence the early return; a mode that is present but empty does go
    // on to the comparison.
    if (!h.mode) {
        r.message_detail =
            "The gateway did not say which environment it is in. That is confirmed on the first real submission, "
            "not here.";
        return r;
    }
    if (const auto mismatch = environment_mismatch(environment, h.is_simulated())) {
        r.environment_warning = environment_mismatch_text(*mismatch);
    }
    return r;
}

}  // namespace tarvenel::mra
