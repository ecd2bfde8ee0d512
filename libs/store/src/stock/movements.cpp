/*
 * Posts a client's batch of movements to the ledger as one transaction. It resolves the store,
 * locks the levels of all the items named, inserts the movements one by one and commits at the
 * end. Tenant, store, currency and actor come from the scope and the session, not from the
 * submissions.
 */
#include "stock/movements.hpp"

#include "core/error.hpp"
#include "stock/movement_writer.hpp"

namespace tarvenel::store::stock {

std::int64_t record_movements(db::Database& pool, const Session& session, const RecordMovements& body) {
    if (body.movements.empty()) throw ApiError::bad_request("no movements submitted");

    auto tx = pool.begin();
    const StoreScope scope = store_scope(tx, body.store_code, session.tenant_id);
    std::vector<std::string> skus;
    for (const MovementSubmission& s : body.movements) skus.push_back(s.sku);
    // Locking everything up front gives one lock order: batches listing A, B and B, A both lock in
    // item id order.
    lock_stock_levels(tx, scope.tenant_id, scope.store_id, skus);
    for (const MovementSubmission& s : body.movements) {
        stock_movement_insert(tx, NewMovement{.tenant_id = scope.tenant_id,
                                              .store_id = scope.store_id,
                                              .sku = s.sku,
                                              .kind = s.kind,
                                              .qty_milli = s.qty_milli,
                                              .uom = s.uom,
                                              .negative = s.negative,
                                              .unit_cost_minor = s.unit_cost_minor,
                                              .currency = scope.base_currency,
                                              .reference = s.reference,
                                              .reason = s.reason,
                                              .actor_id = session.user_id,
                                              .shift_id = body.shift_id});
    }
    // Any exception above skips this line, so no part of the batch is committed.
    tx.commit();
    return static_cast<std::int64_t>(body.movements.size());
}

}  // namespace tarvenel::store::stock
