#pragma once
// Suppliers: the businesses a tenant's shops buy from, with their registration numbers, contacts
// and payment terms. They belong to the tenant, so every store sees them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "parties/parties.hpp"
#include "tarvenel/base/json.hpp"
#include "tarvenel/base/time.hpp"
#include "tarvenel/base/uuid.hpp"

namespace tarvenel::store::parties {

// The body of create and update.
struct SaveSupplier {
    std::string code;
    std::string name;
    std::optional<std::string> brn;
    std::optional<std::string> tan;
    std::optional<std::string> phone;
    std::optional<std::string> email;
    std::string address;
    std::int32_t payment_terms_days = 0;  // a negative value is stored as 0
};

constexpr auto json_record(const SaveSupplier*) {
    return json::record("SaveSupplier", json::required("code", &SaveSupplier::code).at_most(json::CODE_CHARS),
                        json::required("name", &SaveSupplier::name).at_most(json::NAME_CHARS),
                        json::optional("brn", &SaveSupplier::brn).at_most(json::CODE_CHARS),
                        json::optional("tan", &SaveSupplier::tan).at_most(json::CODE_CHARS),
                        json::optional("phone", &SaveSupplier::phone).at_most(json::CODE_CHARS),
                        json::optional("email", &SaveSupplier::email).at_most(json::NAME_CHARS),
                        json::defaulted("address", &SaveSupplier::address).at_most(json::FREE_TEXT_CHARS),
                        json::defaulted("payment_terms_days", &SaveSupplier::payment_terms_days, std::int32_t{0}));
}

// One supplier of the list, with the figures of its received purchases.
struct SupplierRow {
    Uuid id;
    std::string code;
    std::string name;
    std::optional<std::string> brn;
    std::optional<std::string> tan;
    std::optional<std::string> phone;
    std::optional<std::string> email;
    std::string address;
    std::int32_t payment_terms_days = 0;
    bool active = true;
    std::int64_t purchases = 0;
    std::int64_t bought_minor = 0;
    std::optional<Instant> last_delivery;
};

constexpr auto json_record(const SupplierRow*) {
    return json::record(
        "SupplierRow", json::required("id", &SupplierRow::id), json::required("code", &SupplierRow::code),
        json::required("name", &SupplierRow::name), json::optional("brn", &SupplierRow::brn),
        json::optional("tan", &SupplierRow::tan), json::optional("phone", &SupplierRow::phone),
        json::optional("email", &SupplierRow::email), json::required("address", &SupplierRow::address),
        json::required("payment_terms_days", &SupplierRow::payment_terms_days),
        json::required("active", &SupplierRow::active), json::required("purchases", &SupplierRow::purchases),
        json::required("bought_minor", &SupplierRow::bought_minor),
        json::optional("last_delivery", &SupplierRow::last_delivery));
}

std::vector<SupplierRow> load_suppliers(db::Executor& db, const std::optional<Uuid>& tenant,
                                        std::string_view store_code, const PartyListQuery& query);
Uuid add_supplier(db::Executor& db, const std::optional<Uuid>& tenant, std::string_view store_code,
                  const SaveSupplier& body);
// These find the supplier by its id within `tenant_id`: another tenant's is unknown (not_found).
void change_supplier(db::Executor& db, const Uuid& tenant_id, const Uuid& id, const SaveSupplier& body);
// Flips the active flag; answers its new value.
bool toggle_supplier(db::Executor& db, const Uuid& tenant_id, const Uuid& id);

}  // namespace tarvenel::store::parties
