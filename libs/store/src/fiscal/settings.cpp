/*
 * Reads and saves a store's fiscal settings and installs its gateway key. Each entry point first
 * resolves the store from the tenant and the code, and ends by loading the configuration through
 * load_fiscal_config, so a save answers with what the database now holds. Both saves check their
 * input before the first write, so a refused request changes nothing. The key is kept apart from
 * the settings, in a table of its own, sealed and with its last characters beside it.
 */
#include "fiscal/settings.hpp"

#include "core/error.hpp"
#include "core/seal.hpp"
#include "tarvenel/mra/client.hpp"
#include "tarvenel/text/unicode.hpp"

namespace tarvenel::store::fiscal {

// Only bytes that start a character are counted, so the cut cannot fall inside one. For "aé123"
// the walk counts 3, 2 and 1, passes the second byte of é uncounted, counts its first byte as the
// fourth and returns "é123". Empty text gives an empty string.
std::string last_four(std::string_view text) {
    // Step back over four scalar values: a UTF-8 continuation byte is 10xxxxxx.
    std::size_t start = text.size();
    for (int seen = 0; seen < 4 && start > 0;) {
        --start;
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) ++seen;
    }
    return std::string(text.substr(start));
}

FiscalConfig load_fiscal_settings(db::Executor& db, const std::optional<Uuid>& tenant, std::string_view code) {
    auto store = load_store_jurisdiction(db, tenant, code);
    return load_fiscal_config(db, store.store_id, store.jurisdiction);
}

FiscalConfig store_fiscal_settings(db::Database& db, const Session& session, std::string_view code,
                                   const SaveSettings& body) {
    auto store = load_store_jurisdiction(db, session.tenant_id, code);
    // The value check_environment returns is the one compared and stored from here on, not the
    // body's text.
    const auto environment = check_environment(body.environment);
    if (body.tax_code_convention != "mra" && body.tax_code_convention != "legacy") {
        throw ApiError::bad_request("tax code convention must be 'mra' or 'legacy'");
    }
    if (environment == PRODUCTION && (!body.actor || body.actor->empty())) {
        throw ApiError::bad_request("switching a store to production has to record who authorised it");
    }
    // The schema keeps settings for Mauritian stores only: refuse before writing rather than let
    // the insert fail on the jurisdiction check.
    if (store.jurisdiction != "MU") throw ApiError::bad_request(std::string(NOT_IN_MAURITIUS));
    const std::string endpoint = unicode::trim(body.endpoint);
    // A blank address only leaves the store unready; anything else must be one the client will use.
    if (!endpoint.empty() && mra::check_gateway_endpoint(endpoint)) {
        throw ApiError::bad_request(std::string(mra::ENDPOINT_REFUSED));
    }

    auto tx = db.begin();
    // Makes sure the update below has a row to change. A store that already has one keeps its
    // policy and delay, as DO NOTHING leaves the row alone. Sharing a transaction keeps a row with
    // only these defaults from being seen by others.
    tx.execute(R"sql(
        INSERT INTO fiscal_config (store_id, jurisdiction, online_policy, max_delay_hours)
        VALUES ($1, $2, 'buffered_catchup', 24)
        ON CONFLICT (store_id) DO NOTHING)sql",
               {store.store_id, store.jurisdiction});
    // The first promotion is kept: if one person saves production, then the store leaves it and
    // another person saves production again, COALESCE still finds the first time and name. Saving
    // another environment does not clear them.
    tx.execute(R"sql(
        UPDATE fiscal_config SET
        endpoint = $2, environment = $3,
        seller_name = $4, seller_trade_name = $5, seller_tan = $6,
        seller_brn = $7, seller_addr = $8, seller_phone = $9,
        ebs_counter_no = $10, tax_code_convention = $11,
        promoted_at = CASE WHEN $3 = 'production' THEN COALESCE(promoted_at, now()) ELSE promoted_at END,
        promoted_by = CASE WHEN $3 = 'production' THEN COALESCE(promoted_by, $12) ELSE promoted_by END
        WHERE store_id = $1)sql",
               {store.store_id, endpoint, environment, unicode::trim(body.seller_name),
                unicode::trim(body.seller_trade_name), unicode::trim(body.seller_tan), unicode::trim(body.seller_brn),
                unicode::trim(body.seller_addr), unicode::trim(body.seller_phone), unicode::trim(body.ebs_counter_no),
                body.tax_code_convention, session.display_name});
    tx.commit();
    // This reads through the database and not the transaction, so it has to follow the commit to
    // see the new values.
    return load_fiscal_config(db, store.store_id, store.jurisdiction);
}

FiscalConfig store_fiscal_credential(db::Database& db, const StoreConfig& config, const Session& session,
                                     std::string_view code, const SaveCredential& body) {
    auto store = load_store_jurisdiction(db, session.tenant_id, code);
    std::string key = unicode::trim(body.api_key);
    if (key.empty()) throw ApiError::bad_request("the API key cannot be empty");
    // Taken while the key still holds its text; the fill below overwrites it with zeros.
    const std::string four = last_four(key);
    // Only the sealed form is ever bound to a statement.
    std::string sealed = seal(config, credential_aad(store.store_id), key);
    std::fill(key.begin(), key.end(), '\0');
    // A store has one key at most, so a new one replaces the old. The time is set by hand on a
    // conflict, because a column default applies only to inserted rows.
    db.execute(R"sql(
        INSERT INTO fiscal_credential (store_id, secret, last_four, set_by)
        VALUES ($1, $2, $3, $4)
        ON CONFLICT (store_id) DO UPDATE
        SET secret = EXCLUDED.secret,
        last_four = EXCLUDED.last_four,
        set_at = now(),
        set_by = EXCLUDED.set_by)sql",
               {store.store_id, sealed, four, session.display_name});
    return load_fiscal_config(db, store.store_id, store.jurisdiction);
}

}  // namespace tarvenel::store::fiscal
