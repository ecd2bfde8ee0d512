#include "fiscal/irn.hpp"

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "fiscal/config.hpp"
#include "fiscal/loading.hpp"
#include "fiscal/records.hpp"
#include "tarvenel/mra/einvoice.hpp"
#include "tarvenel/text/unicode.hpp"

namespace tarvenel::store::fiscal {

namespace {

ApiError already_carries(std::string_view number, std::string_view irn) {
    return ApiError::bad_request(std::string(number) + " already carries IRN " + std::string(irn) +
                                 " — a reference is not edited");
}

// The acknowledgement of a manual IRN: unlike the gateway's writer it leaves an acknowledged row
// alone, so two operators filing at once cannot overwrite each other. Gives whether it wrote.
bool acknowledge_unless_acked(db::Executor& tx, const Uuid& document_id, std::string_view payload, std::string_view key,
                              std::string_view irn, std::string_view qr_payload, std::string_view environment) {
    return tx.execute(R"sql(
        INSERT INTO fiscal_entry (document_id, tenant_id, jurisdiction, state, payload, payload_hash, issued_at,
                                  authority_ref, qr_payload, note_hash, acked_at, environment, attempts)
        SELECT $1, d.tenant_id, 'MU', 'acked', $2, $3, d.issued_at, $4, $5, NULL, now(), $6, 1
          FROM sale_document d WHERE d.id = $1
        ON CONFLICT (document_id) DO UPDATE
           SET state = 'acked',
               authority_ref = EXCLUDED.authority_ref,
               qr_payload = EXCLUDED.qr_payload,
               note_hash = NULL,
               acked_at = now(),
               failure_reason = NULL,
               environment = EXCLUDED.environment,
               attempts = fiscal_entry.attempts + 1
         WHERE fiscal_entry.state <> 'acked')sql",
                      {document_id, payload, key, irn, qr_payload, environment}) > 0;
}

}  // namespace

std::string checked_irn(std::string_view text) {
    std::string irn = unicode::trim(text);
    if (irn.size() < 8 || unicode::has_white_space(irn)) throw ApiError::bad_request(std::string(NOT_AN_IRN));
    return irn;
}

FiscaliseResult file_manual_irn(db::Database& pool, const StoreConfig& config, const Session& session,
                                std::string_view number, const RecordIrn& body) {
    const std::string irn = checked_irn(body.authority_ref);
    auto row = find_bill_row(pool, session.tenant_id, number);
    if (!row) throw ApiError::not_found("document", std::string(number));
    if (row->state == std::optional<std::string>("acked"))
        throw already_carries(number, row->authority_ref.value_or(""));

    auto store = load_store_jurisdiction(pool, session.tenant_id, row->store_code);
    auto profile = fiscal_readiness(pool, config, store.store_id, store.jurisdiction);
    const std::string environment(mra::to_string(profile.environment));
    auto document = load_fiscal_document(store.store_id, *row, profile.environment, pool);
    auto mapped = mra::map_sale_document(document, profile);
    if (!mapped) throw ApiError::bad_request("this document cannot be fiscalised: " + mapped.error().message());
    const std::string payload = mra::einvoice_json(mapped->invoice);
    const std::string key = payload_digest_id(row->number, payload);

    // Another request acknowledged it after our read: name the IRN that request filed.
    const auto filed_meanwhile = [&](db::Executor& db) {
        auto stored = db.query_opt("SELECT authority_ref FROM fiscal_entry WHERE document_id = $1", {row->id});
        return already_carries(number, stored ? stored->get<std::optional<std::string>>(0).value_or("") : "");
    };
    // The acknowledgement and its audit row stand or fall together: an IRN must never be on file
    // without the record of who filed it.
    std::optional<db::Transaction> tx(pool.begin());
    bool acknowledged = false;
    try {
        acknowledged =
            acknowledge_unless_acked(*tx, row->id, payload, key, irn, body.qr_payload.value_or(""), environment);
    } catch (const db::DbError& e) {
        // A request filing the same document at the same moment inserted its row first: the same
        // payload, so the same key, and the key is unique. Once it has committed, this request
        // answers as it would have after it.
        if (!e.is_unique_violation()) throw;
        tx.reset();
        throw filed_meanwhile(pool);
    }
    if (!acknowledged) throw filed_meanwhile(*tx);
    const nlohmann::ordered_json detail = {{"authority_ref", irn}, {"source", "MRA portal"}};
    tx->execute(R"sql(
        INSERT INTO audit_event (id, tenant_id, store_id, actor_id, action, subject, detail)
        SELECT $1, d.tenant_id, $3, $4, 'fiscal.irn_recorded', $5, $6
          FROM sale_document d WHERE d.id = $2)sql",
                {Uuid::v7(), row->id, store.store_id, session.user_id, number, detail});
    tx->commit();
    return {row->number, "acked", irn, std::nullopt, receipt_warning(environment), std::nullopt};
}

}  // namespace tarvenel::store::fiscal
