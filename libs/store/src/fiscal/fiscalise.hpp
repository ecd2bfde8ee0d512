#pragma once
// Fiscalising one bill for the till, and the back office's test of the store's gateway.

#include <optional>
#include <string>
#include <string_view>

#include "core/state.hpp"
#include "tarvenel/base/json.hpp"
#include "tarvenel/mra/client.hpp"

namespace tarvenel::store::fiscal {

struct FiscaliseResult {
    std::string number;
    std::string state;
    std::optional<std::string> authority_ref;
    std::optional<std::string> qr_payload;
    std::optional<std::string> receipt_warning;
    std::optional<std::string> failure_reason;
};

constexpr auto json_record(const FiscaliseResult*) {
    using R = FiscaliseResult;
    return json::record(
        "FiscaliseResult", json::required("number", &R::number), json::required("state", &R::state),
        json::optional("authority_ref", &R::authority_ref), json::optional("qr_payload", &R::qr_payload),
        json::optional("receipt_warning", &R::receipt_warning), json::optional("failure_reason", &R::failure_reason));
}

// The gateway's id for an accepted document: the first of its invoiceIds, where "", "." and ".."
// (which would change the status URL's meaning) count as none.
mra::Result<std::string, mra::FiscalError> require_invoice_id(const mra::Accepted& accepted);

// Blocks while it talks to the gateway; gives `db` back before each request to it.
FiscaliseResult fiscalise_document(db::Database& db, const AppState& state, const std::optional<Uuid>& tenant,
                                   std::string_view number);

// Writes nothing and sends no key.
mra::GatewayTestResult check_fiscal_gateway(db::Database& db, const StoreConfig& config,
                                            const std::optional<Uuid>& tenant, std::string_view code);

}  // namespace tarvenel::store::fiscal
