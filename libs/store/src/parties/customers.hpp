#pragma once
// Customers: the buyers a tenant's shops know by name, with the fields the authority's invoice asks
// for and the credit limit of their account. They belong to the tenant, so every store sees them.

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
struct SaveCustomer {
    std::string code;
    std::string name;
    std::string buyer_type;
    std::optional<std::string> tan;
    std::optional<std::string> brn;
    std::optional<std::string> nic;
    std::optional<std::string> phone;
    std::optional<std::string> email;
    std::string address;
    std::int64_t credit_limit_minor = 0;
};

constexpr auto json_record(const SaveCustomer*) {
    return json::record("SaveCustomer", json::required("code", &SaveCustomer::code).at_most(json::CODE_CHARS),
                        json::required("name", &SaveCustomer::name).at_most(json::NAME_CHARS),
                        json::defaulted("buyer_type", &SaveCustomer::buyer_type, std::string_view("NVTR")),
                        json::optional("tan", &SaveCustomer::tan).at_most(json::CODE_CHARS),
                        json::optional("brn", &SaveCustomer::brn).at_most(json::CODE_CHARS),
                        json::optional("nic", &SaveCustomer::nic).at_most(json::CODE_CHARS),
                        json::optional("phone", &SaveCustomer::phone).at_most(json::CODE_CHARS),
                        json::optional("email", &SaveCustomer::email).at_most(json::NAME_CHARS),
                        json::defaulted("address", &SaveCustomer::address).at_most(json::FREE_TEXT_CHARS),
                        json::defaulted("credit_limit_minor", &SaveCustomer::credit_limit_minor, std::int64_t{0}));
}

// One customer of the list, with the figures of its counted documents (tax invoices and bills of
// supply).
struct CustomerRow {
    Uuid id;
    std::string code;
    std::string name;
    std::string buyer_type;
    std::optional<std::string> tan;
    std::optional<std::string> brn;
    std::optional<std::string> nic;
    std::optional<std::string> phone;
    std::optional<std::string> email;
    std::string address;
    std::int64_t credit_limit_minor = 0;
    bool active = true;
    std::int64_t bills = 0;
    std::int64_t spent_minor = 0;
    std::optional<Instant> last_seen;
};

constexpr auto json_record(const CustomerRow*) {
    return json::record(
        "CustomerRow", json::required("id", &CustomerRow::id), json::required("code", &CustomerRow::code),
        json::required("name", &CustomerRow::name), json::required("buyer_type", &CustomerRow::buyer_type),
        json::optional("tan", &CustomerRow::tan), json::optional("brn", &CustomerRow::brn),
        json::optional("nic", &CustomerRow::nic), json::optional("phone", &CustomerRow::phone),
        json::optional("email", &CustomerRow::email), json::required("address", &CustomerRow::address),
        json::required("credit_limit_minor", &CustomerRow::credit_limit_minor),
        json::required("active", &CustomerRow::active), json::required("bills", &CustomerRow::bills),
        json::required("spent_minor", &CustomerRow::spent_minor), json::optional("last_seen", &CustomerRow::last_seen));
}

// Accepts the body or throws bad_request with the first fault: name, code, then the buyer type
// and the TAN a VAT-registered buyer must have.
void validate_customer(const SaveCustomer& body);

std::vector<CustomerRow> load_customers(db::Executor& db, std::string_view store_code, const PartyListQuery& query,
                                        const std::optional<Uuid>& tenant = std::nullopt);
Uuid add_customer(db::Executor& db, const std::optional<Uuid>& tenant, std::string_view store_code,
                  const SaveCustomer& body);
// These find the customer by its id within `tenant_id`: another tenant's is unknown (not_found).
void change_customer(db::Executor& db, const Uuid& tenant_id, const Uuid& id, const SaveCustomer& body);
// Flips the active flag; answers its new value.
bool toggle_customer(db::Executor& db, const Uuid& tenant_id, const Uuid& id);

}  // namespace tarvenel::store::parties
