/*
 * Lists, adds, changes and retires a tenant's suppliers. List and add get the tenant by resolving
 * the store code, while change and toggle are given it and match it in their SQL. Both saves check
 * the body first, then clean it through one shared parameter builder and write through
 * write_party, which reports a code already in use. The order of the SQL placeholders and of the
 * builder's fields must change together.
 */
#include "parties/suppliers.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/error.hpp"
#include "tarvenel/text/unicode.hpp"

namespace tarvenel::store::parties {
namespace {

// Folded in SQL on both sides, as the customer list does; the phone is not searched here.
constexpr std::string_view SELECT_SUPPLIERS = R"(
SELECT s.id, s.code, s.name, s.brn, s.tan, s.phone, s.email, s.address, s.payment_terms_days, s.active,
       f.purchases, f.bought, f.last_delivery
  FROM supplier s
 CROSS JOIN (SELECT '%' || tarvenel_fold($3::text) || '%' AS pattern) q
 CROSS JOIN LATERAL (
       SELECT count(*) AS purchases, COALESCE(sum(pu.gross_minor), 0) AS bought, max(pu.received_at) AS last_delivery
         FROM purchase pu
        WHERE pu.supplier_id = s.id AND pu.status = 'received') f
 WHERE s.tenant_id = $1
   AND ($2::boolean OR s.active)
   AND (q.pattern IS NULL OR tarvenel_fold(s.name) LIKE q.pattern OR tarvenel_fold(s.code) LIKE q.pattern)
 ORDER BY s.active DESC, s.name)";

constexpr std::string_view INSERT_SUPPLIER = R"(
INSERT INTO supplier (id, tenant_id, code, name, brn, tan, phone, email, address, payment_terms_days)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10))";

// The tenant is $10, after the body's fields, so that $2 to $9 match the order supplier_params
// appends.
constexpr std::string_view UPDATE_SUPPLIER = R"(
UPDATE supplier
   SET code = $2, name = $3, brn = $4, tan = $5, phone = $6, email = $7, address = $8, payment_terms_days = $9
 WHERE id = $1 AND tenant_id = $10)";

// Appends eight values to the head it is given: after {id, tenant} they fill $3 to $10 of the
// insert, after {id} alone $2 to $9 of the update. Payment terms of -5 become 0, and a blank phone
// becomes NULL.
db::Params supplier_params(db::Params head, const SaveSupplier& body) {
    head.insert(head.end(), {unicode::trim(body.code), unicode::trim(body.name), optional_text(body.brn),
                             optional_text(body.tan), optional_text(body.phone), optional_text(body.email),
                             unicode::trim(body.address), std::max(body.payment_terms_days, std::int32_t{0})});
    return head;
}

void check_supplier(const SaveSupplier& body) {
    // The JSON record requires both fields but sets no minimum length, so a value of spaces gets
    // this far; it is trimmed here because it would be stored empty.
    if (unicode::trim(body.name).empty() || unicode::trim(body.code).empty()) {
        throw ApiError::bad_request("a supplier needs a code and a name");
    }
}

}  // namespace

std::vector<SupplierRow> load_suppliers(db::Executor& db, const std::optional<Uuid>& tenant,
                                        std::string_view store_code, const PartyListQuery& query) {
    const Uuid tenant_id = store_scope(db, store_code, tenant).tenant_id;
    std::vector<SupplierRow> out;
    // The figures come from an aggregate without GROUP BY, which gives one row even when nothing
    // matches, so a supplier with no received purchase is still listed, with 0, 0 and no last
    // delivery.
    for (const auto& row : db.query(SELECT_SUPPLIERS, {tenant_id, query.include_inactive, search_text(query)})) {
        // Columns are read by position and must follow the SELECT. Only the three figures are read
        // leniently; a fault in another column fails the list.
        out.push_back({row.get<Uuid>(0), row.get<std::string>(1), row.get<std::string>(2),
                       row.get<std::optional<std::string>>(3), row.get<std::optional<std::string>>(4),
                       row.get<std::optional<std::string>>(5), row.get<std::optional<std::string>>(6),
                       row.get<std::string>(7), row.get<std::int32_t>(8), row.get<bool>(9), lenient_count(row, 10),
                       lenient_count(row, 11), lenient_instant(row, 12)});
    }
    return out;
}

Uuid add_supplier(db::Executor& db, const std::optional<Uuid>& tenant, std::string_view store_code,
                  const SaveSupplier& body) {
    const Uuid tenant_id = store_scope(db, store_code, tenant).tenant_id;
    check_supplier(body);
    // The id is made here, so it can be returned without reading the row back.
    const Uuid id = Uuid::v7();
    write_party(db, INSERT_SUPPLIER, supplier_params({id, tenant_id}, body),
                fmt::format("a supplier with the code {} already exists", unicode::trim(body.code)));
    return id;
}

void change_supplier(db::Executor& db, const Uuid& tenant_id, const Uuid& id, const SaveSupplier& body) {
    check_supplier(body);
    db::Params params = supplier_params({id}, body);
    // Must stay after supplier_params, so that the tenant lands in $10.
    params.push_back(tenant_id);
    const std::int64_t updated = write_party(db, UPDATE_SUPPLIER, params, "another supplier already has that code");
    // PostgreSQL counts matched rows even when no value differs, so saving unchanged data still
    // gives 1; 0 means that no supplier has this id in this tenant.
    if (updated == 0) throw ApiError::not_found("supplier", id.str());
}

bool toggle_supplier(db::Executor& db, const Uuid& tenant_id, const Uuid& id) {
    // The flip and the read of the new value are one statement, so two calls at once cannot both
    // start from the same old flag.
    return toggle_active(db,
                         "UPDATE supplier SET active = NOT active WHERE id = $1 AND tenant_id = $2 RETURNING active",
                         "supplier", tenant_id, id);
}

}  // namespace tarvenel::store::parties
