// Opening a shift and finding a till's open shift. Opening takes no lock: the unique index of
// open shifts per till is the whole rule, and its violation is turned into the refusal.

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/store_scope.hpp"
#include "shifts/shifts.hpp"

namespace tarvenel::store::shifts {

namespace {

// A null $3 lifts the tenant condition, so the codes alone pick the till. The tenant id is read
// from the store's row, which gives the new shift a tenant even when the caller passed none.
constexpr std::string_view TILL_OF_CODES = R"(
SELECT s.tenant_id, s.id AS store_id, t.id AS till_id, tn.base_currency
  FROM store s
  JOIN till t ON t.store_id = s.id
  JOIN tenant tn ON tn.id = s.tenant_id
 WHERE s.code = $1 AND t.code = $2 AND ($3::uuid IS NULL OR s.tenant_id = $3)
 LIMIT 1)";

constexpr std::string_view INSERT_SHIFT = R"(
INSERT INTO shift (id, tenant_id, store_id, till_id, cashier_name, opening_float_minor, currency)
VALUES ($1, $2, $3, $4, $5, $6, $7))";

// Must equal the index's name in the database exactly; otherwise start_shift would rethrow the
// violation instead of answering with its own refusal.
constexpr std::string_view ONE_OPEN_PER_TILL = "shift_one_open_per_till";

}  // namespace

OpenedShift start_shift(db::Database& pool, const std::optional<Uuid>& tenant, const OpenShift& body) {
    // A float of 0 is accepted: a drawer may start empty.
    if (body.opening_float_minor < 0) throw ApiError::bad_request("an opening float cannot be negative");
    auto till = pool.query_opt(TILL_OF_CODES, {body.store_code, body.till_code, tenant});
    if (!till) throw ApiError::not_found("till", fmt::format("{}/{}", body.store_code, body.till_code));

    const Uuid id = Uuid::v7();
    // The tenant's base currency is copied into the shift's row, and later movements and the close
    // read it from there.
    const std::string currency = till->get<std::string>("base_currency");
    try {
        pool.execute(INSERT_SHIFT, {id, till->get<Uuid>("tenant_id"), till->get<Uuid>("store_id"),
                                    till->get<Uuid>("till_id"), body.cashier_name, body.opening_float_minor, currency});
    } catch (const db::DbError& e) {
        // Only the one-open-shift violation has a refusal of its own; every other database error
        // goes on unchanged.
        if (e.constraint() != ONE_OPEN_PER_TILL) throw;
        throw ApiError::bad_request(
            fmt::format("till {}/{} already has an open shift — close it first", body.store_code, body.till_code));
    }
    return {id, now(), currency};
}

std::optional<CurrentShift> find_open_shift(db::Executor& db, const std::optional<Uuid>& tenant,
                                            std::string_view store_code, std::string_view till_code) {
    // The columns are read by position, so the statement has to select the id, cashier name,
    // opening time, float and currency in just that order.
    auto row = db.query_opt(OPEN_SHIFT_OF_TILL, {store_code, till_code, tenant});
    if (!row) return std::nullopt;
    return CurrentShift{row->get<Uuid>(0), row->get<std::string>(1), row->get<Instant>(2), row->get<int64_t>(3),
                        row->get<std::string>(4)};
}

}  // namespace tarvenel::store::shifts
