#pragma once
// First run: the state a client asks for before anything else, and the two ways to turn an
// empty database into a shop, from the company's own details or as the demo shop. Each refuses
// once any store exists, so a database is set up exactly once.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "setup/profile.hpp"
#include "tarvenel/base/json.hpp"
#include "tarvenel/store/config.hpp"

namespace tarvenel::store::setup {

// One published sign-in of the demo shop.
struct DemoAccount {
    std::string username;
    std::string badge;
    std::string name;
    std::string role;
    std::string secret;
};

struct SetupState {
    std::string state;  // "unprovisioned", "restore_pending" or "ready"
    std::optional<std::string> store_code;
    std::optional<std::string> store_name;
    std::optional<std::string> till_code;
    bool demo = false;
    std::vector<DemoAccount> demo_accounts;
};

struct ProvisionedShop {
    std::string store_code;
    std::string store_name;
    std::string till_code;
    bool demo = false;
    std::vector<DemoAccount> demo_accounts;
};

struct OwnerAccount {
    std::string username;
    std::string display_name;
    json::SecretText password;
};

struct FreshShop {
    std::string legal_name;
    std::string store_name;
    std::string store_code;
    Address address;
    std::string phone;
    std::string email;
    OwnerAccount owner;
};

constexpr auto json_record(const DemoAccount*) {
    return json::record("DemoAccount", json::required("username", &DemoAccount::username),
                        json::required("badge", &DemoAccount::badge), json::required("name", &DemoAccount::name),
                        json::required("role", &DemoAccount::role), json::required("secret", &DemoAccount::secret));
}

constexpr auto json_record(const SetupState*) {
    return json::record("SetupState", json::required("state", &SetupState::state),
                        json::optional("store_code", &SetupState::store_code),
                        json::optional("store_name", &SetupState::store_name),
                        json::optional("till_code", &SetupState::till_code), json::required("demo", &SetupState::demo),
                        json::required("demo_accounts", &SetupState::demo_accounts));
}

constexpr auto json_record(const ProvisionedShop*) {
    return json::record("ProvisionedShop", json::required("store_code", &ProvisionedShop::store_code),
                        json::required("store_name", &ProvisionedShop::store_name),
                        json::required("till_code", &ProvisionedShop::till_code),
                        json::required("demo", &ProvisionedShop::demo),
                        json::required("demo_accounts", &ProvisionedShop::demo_accounts));
}

// The set-up cuts its names, phone and email to their own lengths, and refuses a username or
// store code past theirs with its own text.
constexpr auto json_record(const OwnerAccount*) {
    return json::record("OwnerAccount", json::required("username", &OwnerAccount::username).unbounded(),
                        json::required("display_name", &OwnerAccount::display_name).unbounded(),
                        json::required("password", &OwnerAccount::password));
}

constexpr auto json_record(const FreshShop*) {
    return json::record(
        "FreshShop", json::required("legal_name", &FreshShop::legal_name).unbounded(),
        json::required("store_name", &FreshShop::store_name).unbounded(),
        json::required("store_code", &FreshShop::store_code).unbounded(),
        json::defaulted("address", &FreshShop::address), json::defaulted("phone", &FreshShop::phone).unbounded(),
        json::defaulted("email", &FreshShop::email).unbounded(), json::required("owner", &FreshShop::owner));
}

// ---- The demo shop ------------------------------------------------------------------------------

inline constexpr std::string_view DEMO_STORE_CODE = "QBN";

// The five published sign-ins, in their fixed order. The secrets are a setting: each defaults to
// the published value and can be replaced through TARVENEL_DEMO_SECRET_<badge> (for example
// TARVENEL_DEMO_SECRET_401 for the owner), read once, on first use.
const std::vector<DemoAccount>& demo_accounts();
// The same table with the environment read now (what demo_accounts() holds from its first call).
std::vector<DemoAccount> demo_accounts_from_env();

// The demo shop's data: partner, tenant, store and address, lane, barcode mask, price list, tax
// classes with their rates, items, barcodes and prices, with fixed ids. Safe to run again: it
// leaves its rows as they are except that the 20 items get their demo prices back. It opens no
// transaction of its own; the installation runs it inside its one transaction.
std::string_view demo_seed_script();
// The name-based (version 5, URL namespace) id of a demo account: "user:{tenant}:{login}". The
// seed fixes the tenant's id, so the accounts have the same ids on every demo installation.
Uuid demo_account_id(const Uuid& tenant_id, std::string_view login);

// ---- Set-up -------------------------------------------------------------------------------------

SetupState load_setup_state(db::Executor& db);
// The same for GET /v1/setup: "restore_pending" instead of "unprovisioned" while a restore's
// marker stays, since that empty database is a shop that could not be put back, not a new one.
SetupState setup_state(db::Executor& db, const StoreConfig& config);
ProvisionedShop provision_fresh_shop(db::Database& pool, const FreshShop& body);
ProvisionedShop provision_demo_shop(db::Database& pool);

// The store's code as passed, its name and its first lane by code (active or not), inside the
// caller's transaction. No such store or lane is a database error.
ProvisionedShop first_till_of_store(db::Executor& tx, std::string_view store_code);

}  // namespace tarvenel::store::setup
