/*
 * Turns a store code into ids with one query per lookup, reading the columns by position, so a
 * change to a SELECT list must keep the order its return statement expects.
 */
#include "setup/stores.hpp"

#include "core/error.hpp"

namespace tarvenel::store::setup {

namespace {

// Being [[noreturn]], this tells the compiler that control never comes back, so the callers may
// read the row straight after the check.
[[noreturn]] void no_store(std::string_view code) { throw ApiError::not_found("store", std::string(code)); }

}  // namespace

StoreRef store_ref_by_code(db::Executor& db, std::string_view code) {
    auto row = db.query_opt("SELECT id, tenant_id FROM store WHERE code = $1 LIMIT 1", {code});
    if (!row) no_store(code);
    return {row->get<Uuid>(0), row->get<Uuid>(1)};
}

Uuid store_tenant_by_code(db::Executor& db, std::string_view code) {
    auto row = db.query_opt("SELECT tenant_id FROM store WHERE code = $1 LIMIT 1", {code});
    if (!row) no_store(code);
    return row->get<Uuid>(0);
}

StoreScope store_scope_by_code(db::Executor& db, std::string_view code) {
    auto row = db.query_opt(
        "SELECT s.tenant_id, s.id, t.base_currency FROM store s JOIN tenant t ON t.id = s.tenant_id "
        "WHERE s.code = $1 LIMIT 1",
        {code});
    if (!row) no_store(code);
    return {row->get<Uuid>(0), row->get<Uuid>(1), row->get<std::string>(2)};
}

}  // namespace tarvenel::store::setup
