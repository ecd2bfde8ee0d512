/*
 * Files one document with the gateway and stores what came of it. The path runs from the bill row
 * through the readiness gate, the claim, a second read of the row, loading and mapping, then
 * submission and the wait for a verdict, which ends as an acknowledgement or a recorded failure. A
 * gateway id stored by an earlier attempt skips the submission and goes straight to the wait.
 * Failures of the gateway come back as a "pending" result, while bad settings or an unmappable
 * document throw.
 */
#include "fiscal/fiscalise.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/error.hpp"
#include "fiscal/claims.hpp"
#include "fiscal/config.hpp"
#include "fiscal/loading.hpp"
#include "fiscal/records.hpp"
#include "fiscal/transmissions.hpp"
#include "tarvenel/base/log.hpp"
#include "tarvenel/mra/einvoice.hpp"

namespace tarvenel::store::fiscal {

namespace {

inline constexpr std::string_view ACCEPTANCE_NOT_STORED =
    "the gateway accepted the document, but the store server could not record that; the next attempt sends it "
    "again under the same key";

// Only builds the answer; a caller that wants the reason kept must record it separately, as the
// end of fiscalise_document does.
FiscaliseResult pending(const BillRow& row, std::string_view environment, std::string reason) {
    return {row.number, "pending", std::nullopt, std::nullopt, receipt_warning(environment), std::move(reason)};
}

BillRow bill_row(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view number) {
    auto row = find_bill_row(pool, tenant, number);
    if (!row) throw ApiError::not_found("document", std::string(number));
    return std::move(*row);
}

FiscaliseResult stored_ack(const BillRow& row, std::string_view environment) {
    return {row.number, "acked", row.authority_ref, row.qr_payload, receipt_warning(environment), std::nullopt};
}

}  // namespace

mra::Result<std::string, mra::FiscalError> require_invoice_id(const mra::Accepted& accepted) {
    // Only the first id is looked at: a list of "" and "A7" gives NoInvoiceId, not "A7". The error
    // is returned, not thrown, so the caller can record it as a refusal.
    if (accepted.invoiceIds.empty()) return mra::FiscalError(mra::FiscalError::NoInvoiceId{});
    const auto& id = accepted.invoiceIds.front();
    if (id.empty() || id == "." || id == "..") return mra::FiscalError(mra::FiscalError::NoInvoiceId{});
    return id;
}

FiscaliseResult fiscalise_document(db::Database& pool, const AppState& state, const std::optional<Uuid>& tenant,
                                   std::string_view number) {
    BillRow row = bill_row(pool, tenant, number);
    auto store = load_store_jurisdiction(pool, tenant, row.store_code);
    // The gate also runs for an acknowledged document, because the stored answer needs the
    // profile's environment for its receipt warning.
    auto profile = fiscal_readiness(pool, *state.config, store.store_id, store.jurisdiction);
    const std::string environment(mra::to_string(profile.environment));
    if (row.state == std::optional<std::string>("acked")) return stored_ack(row, environment);

    // Held until this function returns or throws, so it covers the load, the sending and the
    // storing of the outcome. A busy document returns at once and no failure is recorded for it.
    auto claim = claim_fiscal_document(row.id);
    if (!claim) return pending(row, environment, std::string(DOCUMENT_BUSY));
    // What the request read before the claim may be stale: the holder of the claim that just
    // ended may have stored the verdict or a gateway id.
    row = bill_row(pool, tenant, number);
    if (row.state == std::optional<std::string>("acked")) return stored_ack(row, environment);

    // Loading also pins the document's counter and previous note hash in the database, so it must
    // stay under the claim.
    auto document = load_fiscal_document(store.store_id, row, profile.environment, pool);
    auto mapped = mra::map_sale_document(document, profile);
    if (!mapped) throw ApiError::bad_request("this document cannot be fiscalised: " + mapped.error().message());
    auto log = log::logger(LOG_TARGET);
    if (!mapped->unsatisfied_lines.empty()) {
        log->warn("document {}: lines [{}] could not satisfy both the shelf price and MRA's VAT recomputation",
                  row.number, fmt::join(mapped->unsatisfied_lines, ", "));
    }

    auto client = store_gateway_client(profile, pool);
    // Set before the first call, so the submission and the wait for the verdict both go through a
    // client that has the recorder.
    client.recorder = transmission_recorder({row.number}, environment, std::nullopt, state, store.store_id);

    const std::string payload = mra::einvoice_json(mapped->invoice);
    // Derived from the number and the payload, so an unchanged document is sent again under the
    // same key, while a changed payload gets another one.
    const std::string key = payload_digest_id(row.number, payload);

    // Empty means nothing has failed yet and the gateway still has to be asked; each failure below
    // fills it and so skips the wait.
    std::optional<Verdict> verdict;
    std::string gateway_id;
    if (row.gateway_ref) {
        gateway_id = *row.gateway_ref;
    } else {
        auto accepted = mra::submit_invoice(client, mapped->invoice, key);
        if (!accepted) {
            verdict = Verdict{Verdict::Refused{accepted.error().message(), std::nullopt}};
        } else if (auto id = require_invoice_id(*accepted); !id) {
            verdict = Verdict{Verdict::Refused{id.error().message(), std::nullopt}};
        } else {
            gateway_id = id.value();
            try {
                // Stored before the wait, so that if the wait fails or the process stops, the next
                // attempt finds the id and asks for the verdict without submitting again.
                record_gateway_acceptance(pool, row.id, payload, key, gateway_id, accepted->requestId, environment);
            } catch (const db::DbError& e) {
                log->error("document {}: the gateway accepted it as {} but the acceptance could not be stored: {}",
                           row.number, gateway_id, e.what());
                // The id is known but not on file, so this attempt stops as pending and does not
                // wait for a verdict.
                verdict = Verdict{Verdict::Refused{std::string(ACCEPTANCE_NOT_STORED), std::nullopt}};
            }
        }
    }
    if (!verdict) verdict = await_verdict(client, profile.environment, gateway_id);

    if (const auto* done = std::get_if<Verdict::Fiscalised>(&verdict->outcome)) {
        // Written before the filing is logged and answered: if this throws, the till is not told
        // "acked" for something the store has not kept.
        record_fiscal_ack(pool, row.id, payload, key, done->irn, done->qr_payload, done->note_hash, environment);
        log_real_filing(row.number, *done);
        // An acknowledged result can still carry text in failure_reason: here it is the mismatch
        // reported with the verdict.
        return {row.number, "acked", done->irn, done->qr_payload, receipt_warning(environment), done->mismatch};
    }
    const auto& no = std::get<Verdict::Refused>(verdict->outcome);
    std::string text = explain_already_held(no.reason, row.number);
    // The explained text is both stored and returned, so the till and the record show the same
    // reason.
    record_fiscal_failure(pool, row.number, payload, key, text, environment, row.id, no.forgotten_id);
    return pending(row, environment, std::move(text));
}

mra::GatewayTestResult check_fiscal_gateway(db::Database& db, const StoreConfig& config,
                                            const std::optional<Uuid>& tenant, std::string_view code) {
    // Passes the same gate as a real filing, so incomplete settings or a key that does not unseal
    // are refused before the gateway is contacted. No recorder is set on this client.
    auto store = load_store_jurisdiction(db, tenant, code);
    auto profile = fiscal_readiness(db, config, store.store_id, store.jurisdiction);
    auto client = store_gateway_client(profile, db);
    return mra::gateway_test_result(mra::check_gateway_health(client), profile.environment);
}

}  // namespace tarvenel::store::fiscal
