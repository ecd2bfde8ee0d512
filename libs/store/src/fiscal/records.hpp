#pragma once
// The fiscal record of a sale document and its writers: the idempotency key, the acceptance,
// the acknowledgement and the failure, the rules that recognise a document the authority already
// holds, and the wait for the authority's verdict.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "db/db.hpp"
#include "tarvenel/base/json.hpp"
#include "tarvenel/base/uuid.hpp"
#include "tarvenel/https/client.hpp"
#include "tarvenel/mra/client.hpp"

namespace tarvenel::store::fiscal {

// "tarvenel-" + text + "-" + the SHA-256 of the bytes in lower-case hex.
std::string payload_digest_id(std::string_view text, std::string_view bytes);

inline constexpr std::string_view WAITING_FOR_VERDICT = "accepted by the gateway — waiting for the MRA verdict";

// How often and how long the verdict is waited for, and the client's time-outs.
struct GatewayPacing {
    std::chrono::milliseconds poll_interval{700};
    std::uint32_t polls = 15;
    https::Timing timing{};
};
GatewayPacing gateway_pacing();
// Tests shorten the wait; the default is the one above.
void set_gateway_pacing_for_tests(const GatewayPacing& pacing);

// The client for the store's gateway, with the time-outs of gateway_pacing(). It gives `db` back
// before every request it sends, so that no connection waits while the gateway answers; `db`
// must outlive it.
mra::GatewayClient store_gateway_client(const mra::FiscalProfile& profile, db::Database& db);

struct Verdict {
    struct Fiscalised {
        std::string irn;
        std::string qr_payload;
        std::optional<std::string> note_hash;
        // A test store whose gateway filed the document for real: the IRN is real and is kept, but
        // the staff must hear that test sales reached the authority.
        std::optional<std::string> mismatch;
    };
    struct Refused {
        std::string reason;
        // The polled id, when the gateway answered 404 or 410 for it: it no longer knows the
        // document, so the stored id must go and the next attempt send the document again.
        std::optional<std::string> forgotten_id;
    };
    std::variant<Fiscalised, Refused> outcome;
};

inline Verdict refused(std::string reason, std::optional<std::string> forgotten_id = std::nullopt) {
    return Verdict{Verdict::Refused{std::move(reason), std::move(forgotten_id)}};
}

// Never fails: every problem becomes a refusal with its text.
Verdict await_verdict(mra::GatewayClient& client, mra::FiscalEnvironment environment, std::string_view gateway_id);

// Each writer is one statement; they write nothing for a document that does not exist.
void record_gateway_acceptance(db::Executor& db, const Uuid& document_id, std::string_view payload,
                               std::string_view key, std::string_view gateway_id,
                               const std::optional<std::string>& transmission_id, std::string_view environment);
void record_fiscal_ack(db::Executor& db, const Uuid& document_id, std::string_view payload, std::string_view key,
                       std::string_view irn, std::string_view qr_payload, const std::optional<std::string>& note_hash,
                       std::string_view environment);
// `forgotten_gateway_id`: the id the gateway no longer knows; the stored gateway_ref is cleared
// when it is still that id, so the next attempt sends the document again.
void record_fiscal_failure(db::Executor& db, std::string_view number, std::string_view payload, std::string_view key,
                           std::string_view text, std::string_view environment, const Uuid& document_id,
                           const std::optional<std::string>& forgotten_gateway_id = std::nullopt);

bool is_held_by_authority(std::string_view text, std::string_view number);
std::string explain_already_held(std::string_view text, std::string_view number);

// One document's line in a batch's answer.
struct FiscalOutcome {
    std::string number;
    std::string kind;
    std::string state;
    std::optional<std::string> authority_ref;
    std::optional<std::string> failure_reason;
};

constexpr auto json_record(const FiscalOutcome*) {
    return json::record("FiscalOutcome", json::required("number", &FiscalOutcome::number),
                        json::required("kind", &FiscalOutcome::kind), json::required("state", &FiscalOutcome::state),
                        json::optional("authority_ref", &FiscalOutcome::authority_ref),
                        json::optional("failure_reason", &FiscalOutcome::failure_reason));
}

// Catch-up's writer for one document: stores the verdict (an empty payload for a document that
// was only polled), logs what could not be stored, appends the outcome; true when fiscalised.
// Never fails.
bool record_fiscal_outcome(db::Database& db, std::string_view number, std::string_view kind, const Uuid& document_id,
                           std::string_view environment, const Verdict& verdict, std::string_view payload,
                           std::string_view key, std::vector<FiscalOutcome>& outcomes);

// The ERROR line of a test store whose document was filed for real.
void log_real_filing(std::string_view number, const Verdict::Fiscalised& fiscalised);

}  // namespace tarvenel::store::fiscal
