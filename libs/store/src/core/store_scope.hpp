#pragma once
// The store that a request names by its code, with what its routes need of it: its tenant, the
// tenant's base currency and jurisdiction, and the store's time zone. Every lookup of a store by
// code goes through here.
//
// The code is matched exactly as given (not trimmed, case-sensitive). Codes are unique only
// within a tenant: with a tenant (the signed-in person's), only that tenant's stores are found,
// and another tenant's store is unknown; without one (the public routes, the start and the
// nightly tasks), the first row the database gives is used. An unknown store is ApiError
// not_found ("store", code): "store '{}' not found".
//
// The tenant is always given: the signed-in person's on the routes that check a session (the
// context's tenant()), none on the public routes, the start and the nightly tasks.

#include <optional>
#include <string>
#include <string_view>

#include "db/db.hpp"
#include "tarvenel/base/uuid.hpp"

namespace tarvenel::store {

struct StoreScope {
    Uuid tenant_id;
    Uuid store_id;
    std::string base_currency;  // the tenant's three-letter currency code
    std::string time_zone;      // the store's IANA zone, which sets its local day
    std::string jurisdiction;   // the tenant's country code, which chooses its fiscal rules
};

// None when no store has the code (within `tenant`, when given).
std::optional<StoreScope> find_store_scope(db::Executor& db, std::string_view code, const std::optional<Uuid>& tenant);

// The same; an unknown store throws ApiError not_found.
StoreScope store_scope(db::Executor& db, std::string_view code, const std::optional<Uuid>& tenant);

}  // namespace tarvenel::store
