#pragma once
// A store's fiscal settings and key: the store's jurisdiction, the settings as the back office
// sees them with what is still missing, the warning test receipts carry, and the readiness gate
// every call to the gateway passes first.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state.hpp"
#include "db/db.hpp"
#include "tarvenel/base/json.hpp"
#include "tarvenel/base/time.hpp"
#include "tarvenel/base/uuid.hpp"
#include "tarvenel/mra/types.hpp"

namespace tarvenel::store::fiscal {

inline constexpr std::string_view LOG_TARGET = "tarvenel_store::fiscal";

inline constexpr std::string_view DEVELOPMENT = "development";
inline constexpr std::string_view SANDBOX = "sandbox";
inline constexpr std::string_view PRODUCTION = "production";

// The environment text exactly as one of the three names, else bad_request
// "unknown environment '<text>'".
std::string_view check_environment(std::string_view text);

// "TEST SYSTEM — ..." in development, "SANDBOX — ..." in sandbox, none in production.
std::optional<std::string> receipt_warning(std::string_view environment);

struct StoreJurisdiction {
    Uuid store_id;
    std::string jurisdiction;  // "MU" for a tenant in MUR, "IN" for any other currency
};

// not_found ("store", code) when no store has the code.
StoreJurisdiction load_store_jurisdiction(db::Executor& db, const std::optional<Uuid>& tenant, std::string_view code);

struct FiscalConfig {
    std::string jurisdiction;
    bool configured = false;
    std::optional<std::string> endpoint;
    std::string environment{DEVELOPMENT};
    std::string seller_name;
    std::string seller_trade_name;
    std::string seller_tan;
    std::string seller_brn;
    std::string seller_addr;
    std::string seller_phone;
    std::string ebs_counter_no = "1";
    std::string tax_code_convention = "mra";
    bool credential_set = false;
    std::optional<std::string> credential_last_four;
    std::optional<Instant> credential_set_at;
    bool is_authoritative = false;
    std::optional<std::string> receipt_warning;
    std::vector<std::string> missing;
};

constexpr auto json_record(const FiscalConfig*) {
    using C = FiscalConfig;
    return json::record(
        "FiscalSettingsView", json::required("jurisdiction", &C::jurisdiction),
        json::required("configured", &C::configured), json::optional("endpoint", &C::endpoint),
        json::required("environment", &C::environment), json::required("seller_name", &C::seller_name),
        json::required("seller_trade_name", &C::seller_trade_name), json::required("seller_tan", &C::seller_tan),
        json::required("seller_brn", &C::seller_brn), json::required("seller_addr", &C::seller_addr),
        json::required("seller_phone", &C::seller_phone), json::required("ebs_counter_no", &C::ebs_counter_no),
        json::required("tax_code_convention", &C::tax_code_convention),
        json::required("credential_set", &C::credential_set),
        json::optional("credential_last_four", &C::credential_last_four),
        json::optional("credential_set_at", &C::credential_set_at),
        json::required("is_authoritative", &C::is_authoritative),
        json::optional("receipt_warning", &C::receipt_warning), json::required("missing", &C::missing));
}

// The settings with the key's last four characters (never the key); the defaults with every
// missing item when the store has no settings row.
FiscalConfig load_fiscal_config(db::Executor& db, const Uuid& store_id, std::string_view jurisdiction);

// The store's gateway key, unsealed. bad_request "no API key is installed" without one; a key that
// cannot be unsealed here (sealed on another machine, tampered with, key file gone) is refused with
// its own text and a warning in the log, and must never be sent.
std::string load_api_key(db::Executor& db, const StoreConfig& config, const Uuid& store_id);

// The gate before every call to the gateway: a Mauritian store, complete settings, a key that
// unseals here. Gives the profile the call works with (it holds the key: never log it).
mra::FiscalProfile fiscal_readiness(db::Executor& db, const StoreConfig& config, const Uuid& store_id,
                                    std::string_view jurisdiction);

// The additional data a store's sealed key is bound to: its own id, so a key copied to another
// store's row does not open.
std::string credential_aad(const Uuid& store_id);

inline constexpr std::string_view NOT_IN_MAURITIUS =
    "this store is not in Mauritius; the MRA connector does not apply to it";
inline constexpr std::string_view KEY_NOT_UNSEALABLE =
    "the installed API key cannot be unsealed on this machine — install the key again";

}  // namespace tarvenel::store::fiscal
