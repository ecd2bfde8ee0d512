#pragma once
// The back office's fiscal settings and the gateway key: reading, saving, installing the key.

#include <optional>
#include <string>
#include <string_view>

#include "core/session.hpp"
#include "core/state.hpp"
#include "fiscal/config.hpp"
#include "tarvenel/base/json.hpp"

namespace tarvenel::store::fiscal {

struct SaveSettings {
    std::string endpoint;
    std::string environment;
    std::string seller_name;
    std::string seller_trade_name;
    std::string seller_tan;
    std::string seller_brn;
    std::string seller_addr;
    std::string seller_phone;
    std::string ebs_counter_no;
    std::string tax_code_convention;
    std::optional<std::string> actor;
};

constexpr auto json_record(const SaveSettings*) {
    using S = SaveSettings;
    return json::record(
               "SaveSettings", json::required("endpoint", &S::endpoint), json::required("environment", &S::environment),
               json::required("seller_name", &S::seller_name),
               json::required("seller_trade_name", &S::seller_trade_name), json::required("seller_tan", &S::seller_tan),
               json::required("seller_brn", &S::seller_brn), json::required("seller_addr", &S::seller_addr),
               json::required("seller_phone", &S::seller_phone), json::required("ebs_counter_no", &S::ebs_counter_no),
               json::required("tax_code_convention", &S::tax_code_convention), json::optional("actor", &S::actor))
        .object_only();
}

struct SaveCredential {
    std::string api_key;
    std::optional<std::string> actor;
};

constexpr auto json_record(const SaveCredential*) {
    return json::record("SaveCredential", json::required("api_key", &SaveCredential::api_key),
                        json::optional("actor", &SaveCredential::actor))
        .object_only();
}

// The last four Unicode scalar values of `text`, or all of it when it is shorter.
std::string last_four(std::string_view text);

FiscalConfig load_fiscal_settings(db::Executor& db, const std::optional<Uuid>& tenant, std::string_view code);
// Who made the change is the signed-in person: the body's actor is only required (production).
FiscalConfig store_fiscal_settings(db::Database& db, const Session& session, std::string_view code,
                                   const SaveSettings& body);
FiscalConfig store_fiscal_credential(db::Database& db, const StoreConfig& config, const Session& session,
                                     std::string_view code, const SaveCredential& body);

}  // namespace tarvenel::store::fiscal
