/*
 * Turns a store's database rows into the settings view and into the profile that gateway calls run
 * with. load_fiscal_config reports gaps as a list and does not throw for them; fiscal_readiness
 * calls it, turns a non-empty list into a bad_request, and only then has load_api_key unseal the
 * key. The jurisdiction passed in comes from load_store_jurisdiction, so callers run that first.
 */
#include "fiscal/config.hpp"

#include "core/error.hpp"
#include "core/seal.hpp"
#include "core/store_scope.hpp"
#include "tarvenel/base/log.hpp"
#include "tarvenel/text/unicode.hpp"

namespace tarvenel::store::fiscal {

namespace {

bool blank(std::string_view text) { return unicode::trim(text).empty(); }

}  // namespace

std::string_view check_environment(std::string_view text) {
    for (auto name : {DEVELOPMENT, SANDBOX, PRODUCTION}) {
        // Gives back the constant and not the argument, so the view stays valid when the caller
        // passed a temporary string, as load_fiscal_config does.
        if (text == name) return name;
    }
    throw ApiError::bad_request("unknown environment '" + std::string(text) + "'");
}

std::optional<std::string> receipt_warning(std::string_view environment) {
    if (environment == PRODUCTION) return std::nullopt;
    if (environment == SANDBOX) return std::string("SANDBOX — NOT A VALID FISCAL DOCUMENT");
    return std::string("TEST SYSTEM — NOT A VALID FISCAL DOCUMENT");
}

StoreJurisdiction load_store_jurisdiction(db::Executor& db, const std::optional<Uuid>& tenant, std::string_view code) {
    auto scope = store_scope(db, code, tenant);
    // The base currency alone decides: a store in USD also becomes "IN", and fiscal_readiness then
    // refuses it.
    return {scope.store_id, scope.base_currency == "MUR" ? "MU" : "IN"};
}

FiscalConfig load_fiscal_config(db::Executor& db, const Uuid& store_id, std::string_view jurisdiction) {
    FiscalConfig config;
    config.jurisdiction = std::string(jurisdiction);
    auto row = db.query_opt(R"sql(
        SELECT c.endpoint, c.environment, c.seller_name, c.seller_trade_name, c.seller_tan, c.seller_brn,
               c.seller_addr, c.seller_phone, c.ebs_counter_no, c.tax_code_convention, k.last_four, k.set_at
          FROM fiscal_config c
          LEFT JOIN fiscal_credential k ON k.store_id = c.store_id
         WHERE c.store_id = $1)sql",
                            {store_id});
    // Without a settings row the defaults stand, with configured false and the development
    // warning. The labels listed here repeat those of the need calls below, so a change to one
    // list belongs in the other too.
    if (!row) {
        config.receipt_warning = receipt_warning(DEVELOPMENT);
        config.missing = {"gateway address", "API key", "legal name", "trading name", "TAN", "BRN", "business address"};
        return config;
    }
    config.configured = true;
    config.endpoint = row->get<std::optional<std::string>>(0);
    // An environment name outside the three throws here, so a bad row fails the whole load and is
    // not shown as a missing item.
    config.environment = std::string(check_environment(row->get<std::string>(1)));
    config.seller_name = row->get<std::string>(2);
    config.seller_trade_name = row->get<std::string>(3);
    config.seller_tan = row->get<std::string>(4);
    config.seller_brn = row->get<std::string>(5);
    config.seller_addr = row->get<std::string>(6);
    config.seller_phone = row->get<std::string>(7);
    config.ebs_counter_no = row->get<std::string>(8);
    config.tax_code_convention = row->get<std::string>(9);
    config.credential_last_four = row->get<std::optional<std::string>>(10);
    // The left join gives NULL when the store has no credential row, so the presence of the last
    // four characters stands for an installed key.
    config.credential_set = config.credential_last_four.has_value();
    if (config.credential_set) config.credential_set_at = row->get<std::optional<Instant>>(11);
    config.is_authoritative = config.environment == PRODUCTION;
    config.receipt_warning = receipt_warning(config.environment);

    auto need = [&](bool missing, const char* label) {
        if (missing) config.missing.emplace_back(label);
    };
    // A value of spaces only counts as missing, like an empty one. The phone and the counter
    // number are not checked, so a store can be ready without them.
    need(!config.endpoint || blank(*config.endpoint), "gateway address");
    need(!config.credential_set, "API key");
    need(blank(config.seller_name), "legal name");
    need(blank(config.seller_trade_name), "trading name");
    need(blank(config.seller_tan), "TAN");
    need(blank(config.seller_brn), "BRN");
    need(blank(config.seller_addr), "business address");
    return config;
}

std::string credential_aad(const Uuid& store_id) { return store_id.str(); }

std::string load_api_key(db::Executor& db, const StoreConfig& config, const Uuid& store_id) {
    auto row = db.query_opt("SELECT secret FROM fiscal_credential WHERE store_id = $1", {store_id});
    if (!row) throw ApiError::bad_request("no API key is installed");
    // The store id must be the same additional data the key was sealed with, or the unsealing
    // fails even with the right key file.
    auto key = unseal(config, credential_aad(store_id), row->get<std::string>(0));
    if (!key) {
        log::logger(LOG_TARGET)
            ->warn("the API key of store {} cannot be unsealed on this machine; nothing is sent", store_id);
        throw ApiError::bad_request(std::string(KEY_NOT_UNSEALABLE));
    }
    return std::move(*key);
}

mra::FiscalProfile fiscal_readiness(db::Executor& db, const StoreConfig& store_config, const Uuid& store_id,
                                    std::string_view jurisdiction) {
    // Checked before any query, so a store elsewhere gets this answer and not a list of missing
    // settings.
    if (jurisdiction != "MU") throw ApiError::bad_request(std::string(NOT_IN_MAURITIUS));
    auto config = load_fiscal_config(db, store_id, jurisdiction);
    if (!config.missing.empty()) {
        // Names every gap at once, for example "still needed: TAN, BRN", so the operator need not
        // find them one refusal at a time.
        std::string text = "fiscalisation is not fully configured — still needed: ";
        for (std::size_t i = 0; i < config.missing.size(); ++i) {
            if (i > 0) text += ", ";
            text += config.missing[i];
        }
        throw ApiError::bad_request(std::move(text));
    }
    mra::FiscalProfile profile;
    profile.api_key = mra::Secret(load_api_key(db, store_config, store_id));
    // The fallback is not reached: an absent endpoint is on the missing list and was refused
    // above.
    profile.endpoint = config.endpoint.value_or("");
    profile.seller = {config.seller_name, config.seller_trade_name, config.seller_tan,    config.seller_brn,
                      config.seller_addr, config.seller_phone,      config.ebs_counter_no};
    // Only the exact text "legacy" picks the legacy codes; any other convention gets the MRA ones.
    profile.tax_codes = config.tax_code_convention == "legacy" ? mra::tax_codes_legacy() : mra::tax_codes_mra();
    // Dereferenced without a check because check_environment has already limited the text to three
    // names; a name added there must be known to this parser too.
    profile.environment = *mra::parse_fiscal_environment(config.environment);
    return profile;
}

}  // namespace tarvenel::store::fiscal
