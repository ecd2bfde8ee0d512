/*
 * Looks up a store and its tenant's settings by code in a single joined query, in a form that
 * returns none and a form that throws.
 */
#include "core/store_scope.hpp"

#include "core/error.hpp"

namespace tarvenel::store {

namespace {

// A null $2 switches the tenant filter off; the cast gives that parameter a type. The column order
// must match the indexes read in find_store_scope.
constexpr std::string_view SELECT_SCOPE = R"(
SELECT s.tenant_id, s.id, t.base_currency, s.timezone, t.jurisdiction
  FROM store s
  JOIN tenant t ON t.id = s.tenant_id
 WHERE s.code = $1 AND ($2::uuid IS NULL OR s.tenant_id = $2)
 LIMIT 1)";

}  // namespace

std::optional<StoreScope> find_store_scope(db::Executor& db, std::string_view code, const std::optional<Uuid>& tenant) {
    auto row = db.query_opt(SELECT_SCOPE, {code, tenant});
    if (!row) return std::nullopt;
    return StoreScope{row->get<Uuid>(0), row->get<Uuid>(1), row->get<std::string>(2), row->get<std::string>(3),
                      row->get<std::string>(4)};
}

StoreScope store_scope(db::Executor& db, std::string_view code, const std::optional<Uuid>& tenant) {
    auto scope = find_store_scope(db, code, tenant);
    if (!scope) throw ApiError::not_found("store", std::string(code));
    return std::move(*scope);
}

}  // namespace tarvenel::store
