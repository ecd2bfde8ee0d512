#pragma once
// A store found by the code in a route's path: the lookups every store route shares. The code is
// matched exactly as given (not trimmed, case-sensitive); store codes are unique only within a
// tenant, so should several stores share one, the first row the database gives is used. No store:
// ApiError not_found ("store", code), "store '{}' not found".

#include <string>
#include <string_view>

#include "db/db.hpp"
#include "tarvenel/base/uuid.hpp"

namespace tarvenel::store::setup {

struct StoreRef {
    Uuid id;
    Uuid tenant_id;
};

// The store and its tenant.
StoreRef store_ref_by_code(db::Executor& db, std::string_view code);

// The store's tenant alone.
Uuid store_tenant_by_code(db::Executor& db, std::string_view code);

// A store with its tenant and the tenant's base currency, as the store routes of the stock and
// the parties use it.
struct StoreScope {
    Uuid tenant_id;
    Uuid store_id;
    std::string base_currency;  // the tenant's three-letter currency code
};

StoreScope store_scope_by_code(db::Executor& db, std::string_view code);

}  // namespace tarvenel::store::setup
