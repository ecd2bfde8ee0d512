/*
 * Words the ways a fiscal submission can fail, and judges whether a gateway reply fits the
 * environment the store is configured for. A FiscalError holds one variant in kind, and message()
 * visits it with MessageOf, which builds the sentence from that variant's fields.
 * environment_mismatch yields a MismatchKind or nothing, and environment_mismatch_text turns a
 * kind into a sentence.
 */
#include "tarvenel/mra/error.hpp"

#include <fmt/format.h>

namespace tarvenel::mra {

// Keeps the transport's own text so that message() can put it after a fixed prefix: "Connection
// refused" comes out as "fiscal gateway unreachable: Connection refused".
FiscalError FiscalError::from_http_error(std::string_view http_text) { return Unreachable{std::string(http_text)}; }

namespace {
struct MessageOf {
    std::string operator()(const FiscalError::Unreachable& e) const {
        return fmt::format("fiscal gateway unreachable: {}", e.text);
    }
    std::string operator()(const FiscalError::Status& e) const {
        return fmt::format("fiscal gateway returned {}: {}", e.status, e.body);
    }
    std::string operator()(const FiscalError::Unreadable& e) const {
        return fmt::format("could not read the gateway's response: {}", e.text);
    }
    std::string operator()(const FiscalError::NoInvoiceId&) const {
        return "the gateway accepted the document but returned no invoice id";
    }
    std::string operator()(const FiscalError::NotSettled& e) const {
        std::string tail;
        // A reported state outranks a poll error: when both are set, the error is left out of the
        // text.
        if (e.last_state) {
            tail = fmt::format("it last reported {}", *e.last_state);
        } else if (e.last_error) {
            tail = fmt::format("no status poll succeeded, and the last one failed with: {}", *e.last_error);
        } else {
            tail = "no status poll succeeded";
        }
        return fmt::format("the gateway had not settled {} after {}ms; {}", e.gateway_id, e.elapsed_ms, tail);
    }
};
}  // namespace

std::string FiscalError::message() const { return std::visit(MessageOf{}, kind); }

// Any environment other than production counts as a test one, so development and sandbox both
// expect a simulated reply, and a real one gives TestFiscalised.
std::optional<MismatchKind> environment_mismatch(FiscalEnvironment environment, bool simulated) {
    if (environment == FiscalEnvironment::production) {
        if (simulated) return MismatchKind::ProductionSimulated;
        return std::nullopt;
    }
    if (!simulated) return MismatchKind::TestFiscalised;
    return std::nullopt;
}

// Appends to out without clearing it, so text already there stays in front.
void environment_mismatch_text(MismatchKind kind, std::string& out) {
    switch (kind) {
        case MismatchKind::ProductionSimulated:
            out +=
                "this store is configured for production but the gateway simulated the invoice \u2014 the sales "
                "are real and nothing has been fiscalised";
            return;
        case MismatchKind::TestFiscalised:
            out +=
                "this store is configured for testing but the gateway fiscalised the invoice for real \u2014 test "
                "transactions have reached MRA";
            return;
    }
}

std::string environment_mismatch_text(MismatchKind kind) {
    std::string out;
    environment_mismatch_text(kind, out);
    return out;
}

}  // namespace tarvenel::mra
