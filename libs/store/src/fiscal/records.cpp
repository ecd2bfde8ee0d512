/*
 * Turns the gateway's answer about a sale document into a verdict and keeps the document's
 * fiscal_entry row in step with it. await_verdict polls the gateway and yields either Fiscalised
 * or Refused; record_fiscal_outcome stores that verdict, through record_fiscal_ack or
 * record_fiscal_failure when a payload is at hand and through a plain UPDATE when there is none.
 * The three writers insert the row or update the existing one, keyed on document_id. Polling pace
 * and time-outs are process-wide state behind a mutex.
 */
#include "fiscal/records.hpp"

#include <openssl/evp.h>

#include <mutex>

#include "core/error.hpp"
#include "fiscal/config.hpp"
#include "tarvenel/base/ascii.hpp"
#include "tarvenel/base/hex.hpp"
#include "tarvenel/base/log.hpp"

namespace tarvenel::store::fiscal {

namespace {

// Guards pacing_now. Readers take a copy under the lock, so a wait already running keeps the pace
// it started with.
std::mutex pacing_mutex;
GatewayPacing pacing_now;

// The length test comes first, so only a seven-character status is lower-cased. Any letter case
// matches, but surrounding spaces do not.
bool is_success(std::string_view status) { return status.size() == 7 && ascii::to_lower(status) == "success"; }

}  // namespace

std::string payload_digest_id(std::string_view text, std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // For SHA-256, size comes back as 32, which gives 64 hex digits. The digest may contain zero
    // bytes, so its length is passed on explicitly below.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
        throw ApiError::tooling("the payload digest could not be computed");
    }
    return "tarvenel-" + std::string(text) + "-" +
           to_hex(std::string_view(reinterpret_cast<const char*>(digest), size));
}

GatewayPacing gateway_pacing() {
    std::lock_guard lock(pacing_mutex);
    return pacing_now;
}

void set_gateway_pacing_for_tests(const GatewayPacing& pacing) {
    std::lock_guard lock(pacing_mutex);
    pacing_now = pacing;
}

mra::GatewayClient store_gateway_client(const mra::FiscalProfile& profile, db::Database& db) {
    auto client = mra::gateway_client_new(profile.endpoint, profile.api_key, gateway_pacing().timing);
    // The callback holds a reference to db, which is why db has to outlive the client.
    client.before_send = [&db] { db.release(); };
    return client;
}

Verdict await_verdict(mra::GatewayClient& client, mra::FiscalEnvironment environment, std::string_view gateway_id) {
    const auto pacing = gateway_pacing();
    auto polled = mra::poll_status(client, gateway_id, pacing.poll_interval, pacing.polls);
    if (!polled) {
        const auto& error = polled.error();
        // Only 404 and 410 hand the id back as forgotten. Other errors, such as a 500, leave it
        // out, so the stored gateway_ref survives and the document can be polled again.
        bool gone = error.is<mra::FiscalError::Status>() && (error.as<mra::FiscalError::Status>().status == 404 ||
                                                             error.as<mra::FiscalError::Status>().status == 410);
        return refused(error.message(), gone ? std::optional<std::string>(gateway_id) : std::nullopt);
    }
    const auto& reply = polled.value();
    const bool success = is_success(reply.status);
    std::optional<std::string> mismatch;
    if (auto kind = mra::environment_mismatch(environment, reply.is_simulated())) {
        // A test store whose gateway really filed the document: the authority holds the IRN now,
        // so throwing it away would leave a real filing the store knows nothing of.
        if (*kind != mra::MismatchKind::TestFiscalised || !success || !reply.fiscal_fields().irn) {
            return refused(mra::environment_mismatch_text(*kind));
        }
        mismatch = mra::environment_mismatch_text(*kind);
    }
    if (success) {
        auto fields = reply.fiscal_fields();
        // A success without an IRN leaves no reference to file, so it counts as a refusal. A
        // missing QR code does not, and is stored as empty text.
        if (!fields.irn) return refused("the gateway reported SUCCESS but returned no IRN");
        return Verdict{Verdict::Fiscalised{*fields.irn, fields.qr_code.value_or(""), fields.note_hash, mismatch}};
    }
    // The reason comes from lastError, then from message, and last from the bare status. A reply
    // that is not a success ends here, including one whose verdict is still open.
    std::optional<std::string> text;
    if (reply.lastError) text = mra::error_text_from_json(*reply.lastError);
    if (!text && reply.message) text = mra::error_text_from_json(*reply.message);
    return refused(text.value_or(reply.status));
}

void record_gateway_acceptance(db::Executor& db, const Uuid& document_id, std::string_view payload,
                               std::string_view key, std::string_view gateway_id,
                               const std::optional<std::string>& transmission_id, std::string_view environment) {
    // An existing row keeps its state and attempts, and its old transmission_ref when the new one
    // is null. The payload and its hash are replaced together, so the key still belongs to the
    // stored text. In the SELECT, $7 (the waiting text) stands before $6 (the environment) because
    // it follows the column list, not the argument order.
    db.execute(R"sql(
        INSERT INTO fiscal_entry (document_id, tenant_id, jurisdiction, state, payload, payload_hash, issued_at,
                                  gateway_ref, transmission_ref, failure_reason, environment, attempts)
        SELECT $1, d.tenant_id, 'MU', 'pending', $2, $3, d.issued_at, $4, $5, $7, $6, 1
          FROM sale_document d WHERE d.id = $1
        ON CONFLICT (document_id) DO UPDATE
           SET gateway_ref = EXCLUDED.gateway_ref,
               transmission_ref = COALESCE(EXCLUDED.transmission_ref, fiscal_entry.transmission_ref),
               failure_reason = EXCLUDED.failure_reason,
               payload = EXCLUDED.payload,
               payload_hash = EXCLUDED.payload_hash,
               environment = EXCLUDED.environment)sql",
               {document_id, payload, key, gateway_id, transmission_id, environment, WAITING_FOR_VERDICT});
}

void record_fiscal_ack(db::Executor& db, const Uuid& document_id, std::string_view payload, std::string_view key,
                       std::string_view irn, std::string_view qr_payload, const std::optional<std::string>& note_hash,
                       std::string_view environment) {
    // For an existing row, payload and payload_hash stay as stored; those two arguments matter
    // only on insert. gateway_ref and transmission_ref are kept as well, while the failure text is
    // cleared.
    db.execute(R"sql(
        INSERT INTO fiscal_entry (document_id, tenant_id, jurisdiction, state, payload, payload_hash, issued_at,
                                  authority_ref, qr_payload, note_hash, acked_at, environment, attempts)
        SELECT $1, d.tenant_id, 'MU', 'acked', $2, $3, d.issued_at, $4, $5, $6, now(), $7, 1
          FROM sale_document d WHERE d.id = $1
        ON CONFLICT (document_id) DO UPDATE
           SET state = 'acked',
               authority_ref = EXCLUDED.authority_ref,
               qr_payload = EXCLUDED.qr_payload,
               note_hash = EXCLUDED.note_hash,
               acked_at = now(),
               failure_reason = NULL,
               environment = EXCLUDED.environment,
               attempts = fiscal_entry.attempts + 1)sql",
               {document_id, payload, key, irn, qr_payload, note_hash, environment});
}

void record_fiscal_failure(db::Executor& db, std::string_view number, std::string_view payload, std::string_view key,
                           std::string_view text, std::string_view environment, const Uuid& document_id,
                           const std::optional<std::string>& forgotten_gateway_id) {
    // Once held, a document stays held until a reference is filed: a later attempt that fails for
    // some other reason must not clear the flag and put the document back in the queue it cannot
    // leave.
    db.execute(
        R"sql(
        INSERT INTO fiscal_entry (document_id, tenant_id, jurisdiction, state, payload, payload_hash, issued_at,
                                  failure_reason, held_by_authority, environment, attempts)
        SELECT $1, d.tenant_id, 'MU', 'pending', $2, $3, d.issued_at, $4, $5, $6, 1
          FROM sale_document d WHERE d.id = $1
        ON CONFLICT (document_id) DO UPDATE
           SET failure_reason = EXCLUDED.failure_reason,
               held_by_authority = fiscal_entry.held_by_authority OR EXCLUDED.held_by_authority,
               environment = EXCLUDED.environment,
               attempts = fiscal_entry.attempts + 1,
               gateway_ref = CASE WHEN fiscal_entry.gateway_ref = $7::text THEN NULL
                                  ELSE fiscal_entry.gateway_ref END)sql",
        {document_id, payload, key, text, is_held_by_authority(text, number), environment, forgotten_gateway_id});
}

bool is_held_by_authority(std::string_view text, std::string_view number) {
    if (text.empty()) return false;
    const std::string lower = ascii::to_lower(text);
    const bool says_held = lower.find("already holds") != std::string::npos ||
                           lower.find("already fiscalised") != std::string::npos ||
                           lower.find("already fiscalized") != std::string::npos;
    // The number must appear as well, so that a message about another document does not mark this
    // one as held. It is searched in the original text, with its letter case, while the phrases
    // match in any case.
    return says_held && text.find(number) != std::string_view::npos;
}

// Only the exact wording "already fiscalised" together with the number is rewritten; other text
// passes through unchanged. The new text contains "already holds" and the number, so
// is_held_by_authority still recognises it. It also quotes the original, so a second pass would
// wrap it again.
std::string explain_already_held(std::string_view text, std::string_view number) {
    if (text.find("already fiscalised") == std::string_view::npos || text.find(number) == std::string_view::npos) {
        return std::string(text);
    }
    return "MRA already holds " + std::string(number) +
           ", but its IRN never reached this store. Look the invoice up on the MRA portal and use Record IRN to file "
           "the reference here. (Gateway said: " +
           std::string(text) + ")";
}

void log_real_filing(std::string_view number, const Verdict::Fiscalised& fiscalised) {
    // await_verdict sets mismatch only for a real filing it kept for a test store, so ordinary
    // filings log nothing here.
    if (!fiscalised.mismatch) return;
    log::logger(LOG_TARGET)->error("document {}: {} (IRN {} kept)", number, *fiscalised.mismatch, fiscalised.irn);
}

bool record_fiscal_outcome(db::Database& db, std::string_view number, std::string_view kind, const Uuid& document_id,
                           std::string_view environment, const Verdict& verdict, std::string_view payload,
                           std::string_view key, std::vector<FiscalOutcome>& outcomes) {
    if (const auto* done = std::get_if<Verdict::Fiscalised>(&verdict.outcome)) {
        // Logged before the write, so the IRN of such a filing is in the log even if the database
        // fails.
        log_real_filing(number, *done);
        try {
            if (!payload.empty()) {
                record_fiscal_ack(db, document_id, payload, key, done->irn, done->qr_payload, done->note_hash,
                                  environment);
            } else {
                // Without a payload there is nothing to insert, so only an existing row changes,
                // and its payload, hash and environment stay as they are.
                db.execute(R"sql(
                    UPDATE fiscal_entry
                       SET state = 'acked', authority_ref = $2, qr_payload = $3, note_hash = $4, acked_at = now(),
                           failure_reason = NULL, attempts = attempts + 1
                     WHERE document_id = $1)sql",
                           {document_id, done->irn, done->qr_payload, done->note_hash});
            }
        } catch (const db::DbError& e) {
            // The filing stands at the authority whatever happens here, so the log line carries
            // the IRN that the row lacks.
            log::logger(LOG_TARGET)
                ->error("{}: fiscalised as {} but the ack could not be stored: database error: {}", number, done->irn,
                        e.what());
        }
        // Reports acked even when the write failed: the outcome tells what the gateway answered,
        // not what was stored. For an acked document, failure_reason carries the mismatch text, if
        // there is one.
        outcomes.push_back({std::string(number), std::string(kind), "acked", done->irn, done->mismatch});
        return true;
    }
    const auto& no = std::get<Verdict::Refused>(verdict.outcome);
    // Rewritten once, before the branches, so that the row, the held check and the outcome all use
    // the same text.
    const std::string text = explain_already_held(no.reason, number);
    try {
        if (!payload.empty()) {
            record_fiscal_failure(db, number, payload, key, text, environment, document_id, no.forgotten_id);
        } else {
            // Follows the same rules as the update in record_fiscal_failure: a held flag is never
            // cleared, and gateway_ref goes only if it is still the forgotten id.
            db.execute(R"sql(
                UPDATE fiscal_entry
                   SET failure_reason = $2, held_by_authority = held_by_authority OR $3, attempts = attempts + 1,
                       gateway_ref = CASE WHEN gateway_ref = $4::text THEN NULL ELSE gateway_ref END
                 WHERE document_id = $1)sql",
                       {document_id, text, is_held_by_authority(text, number), no.forgotten_id});
        }
    } catch (const db::DbError& e) {
        log::logger(LOG_TARGET)->error("{}: the refusal could not be stored: database error: {}", number, e.what());
    }
    outcomes.push_back({std::string(number), std::string(kind), "pending", std::nullopt, text});
    return false;
}

}  // namespace tarvenel::store::fiscal
