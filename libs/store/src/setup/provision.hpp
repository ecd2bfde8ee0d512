#pragma once
// The skeleton of a shop: what every new tenant receives (built-in roles, ledger categories), and
// the guard that lets exactly one set-up turn an empty database into a shop.

#include <string>
#include <string_view>

#include "core/store_scope.hpp"
#include "db/db.hpp"
#include "tarvenel/base/uuid.hpp"

namespace tarvenel::store::setup {

// The four built-in roles of a tenant (cashier, supervisor, manager, owner) and their grants, in
// two statements inside the caller's transaction. Existing roles and grants are left as they are;
// only what is missing is added.
void seed_roles(db::Executor& tx, const Uuid& tenant_id);

// The sixteen default ledger categories of a tenant, inside the caller's transaction; a code the
// tenant has already is left as it is.
void seed_ledger_categories(db::Executor& tx, const Uuid& tenant_id);

// Serialises the set-ups of one database: takes a transaction-level advisory lock and counts the
// stores again under it. Throws ApiError conflict "this database already holds a shop" when any
// store exists. Call first thing in the set-up's transaction.
void claim_empty_database(db::Transaction& tx);

// The same count on its own, outside any transaction: true when no store exists.
bool database_is_empty(db::Executor& db);

inline constexpr std::string_view SHOP_EXISTS = "this database already holds a shop";
inline constexpr std::string_view PROVISION_LOG_TARGET = "tarvenel_store::provision";

}  // namespace tarvenel::store::setup
