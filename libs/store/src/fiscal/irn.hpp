#pragma once
// Recording an IRN read off the authority's portal, for a document whose reference never reached
// the store (the authority holds it and refuses every resend).

#include <optional>
#include <string>
#include <string_view>

#include "core/session.hpp"
#include "core/state.hpp"
#include "fiscal/fiscalise.hpp"
#include "tarvenel/base/json.hpp"

namespace tarvenel::store::fiscal {

struct RecordIrn {
    std::string authority_ref;
    std::optional<std::string> qr_payload;
};

// The QR payload is the authority's text, copied as it gave it.
constexpr auto json_record(const RecordIrn*) {
    return json::record("RecordIrn", json::required("authority_ref", &RecordIrn::authority_ref),
                        json::optional("qr_payload", &RecordIrn::qr_payload).unbounded())
        .object_only();
}

inline constexpr std::string_view NOT_AN_IRN = "that does not look like an IRN";

// The IRN trimmed, or bad_request when it is shorter than 8 bytes or holds white space.
std::string checked_irn(std::string_view text);

// Acknowledges the document with the IRN and writes its audit row in one transaction; refuses a
// document that already carries one. Never calls the gateway.
FiscaliseResult file_manual_irn(db::Database& db, const StoreConfig& config, const Session& session,
                                std::string_view number, const RecordIrn& body);

}  // namespace tarvenel::store::fiscal
