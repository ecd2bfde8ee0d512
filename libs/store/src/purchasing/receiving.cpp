// How a draft ends: received into stock (once, however often it is asked) or cancelled.

#include "core/error.hpp"
#include "purchasing/purchases.hpp"
#include "stock/movement_writer.hpp"

namespace tarvenel::store::purchasing {
namespace {

// Only the purchase's row is locked: a second receipt waits here for the first to commit, then
// reads `received`.
constexpr std::string_view LOCK_PURCHASE = R"(
SELECT p.status, p.tenant_id, p.store_id, p.number, t.base_currency
  FROM purchase p
  JOIN tenant t ON t.id = p.tenant_id
 WHERE p.id = $1 AND p.tenant_id = $2
   FOR UPDATE OF p)";

// Quantity, unit and cost come from the purchase line, but the sku is the item's present one, so a
// purchase drafted before a sku was changed is posted under the new sku.
constexpr std::string_view RECEIVED_LINES = R"(
SELECT i.sku, l.qty_milli, l.uom, l.unit_cost_minor
  FROM purchase_line l
  JOIN item i ON i.id = l.item_id
 WHERE l.purchase_id = $1
 ORDER BY l.line_no)";

// The movements take the same transaction time as their occurred_at.
constexpr std::string_view MARK_RECEIVED = "UPDATE purchase SET status = 'received', received_at = now() WHERE id = $1";

// Testing for a draft and changing it is one statement. If a receipt holds the row, this update
// waits for it and, under PostgreSQL's default isolation, tests the status again, finds `received`
// and changes nothing.
constexpr std::string_view CANCEL_DRAFT =
    "UPDATE purchase SET status = 'cancelled' WHERE id = $1 AND tenant_id = $2 AND status = 'draft' RETURNING status";

}  // namespace

ReceiptOutcome receive_goods(db::Database& pool, const Uuid& tenant_id, const Uuid& id) {
    auto tx = pool.begin();
    auto head = tx.query_opt(LOCK_PURCHASE, {id, tenant_id});
    if (!head) throw ApiError::not_found("purchase", id.str());
    const std::string status = head->get<std::string>(0);
    if (status == status_text(PurchaseStatus::cancelled)) {
        throw ApiError::bad_request("this purchase was cancelled; raise a new one for the delivery");
    }
    // Asking again is not an error: the answer is `already` with 0 lines, and leaving without a
    // commit loses nothing, as nothing has been written.
    if (status == status_text(PurchaseStatus::received)) return {.already = true};

    const auto lines = tx.query(RECEIVED_LINES, {id});
    // Refused before any stock is touched, so the purchase stays a draft.
    if (lines.empty()) throw ApiError::bad_request("a purchase with no lines has nothing to receive");
    std::vector<std::string> skus;
    for (const auto& line : lines) skus.push_back(line.get<std::string>(0));
    // The levels of the whole purchase are locked in one call before the first movement is
    // written. A sku stands in the list twice when two lines name the same item.
    stock::lock_stock_levels(tx, head->get<Uuid>(1), head->get<Uuid>(2), skus);
    for (const auto& line : lines) {
        // One movement per purchase line, even where lines share a sku, because they can differ in
        // unit cost. The purchase's number is the reference.
        stock::stock_movement_insert(
            tx, stock::NewMovement{.tenant_id = head->get<Uuid>(1),
                                   .store_id = head->get<Uuid>(2),
                                   .sku = line.get<std::string>(0),
                                   .kind = std::string(stock::kind_text(stock::MovementKind::goods_receipt)),
                                   .qty_milli = line.get<std::int64_t>(1),
                                   .uom = line.get<std::string>(2),
                                   .negative = false,
                                   .unit_cost_minor = line.get<std::int64_t>(3),
                                   .currency = head->get<std::string>(4),
                                   .reference = head->get<std::string>(3),
                                   .purchase_id = id});
    }
    // Written in the same transaction as the movements, so the goods and the `received` status
    // appear together. If a movement fails, this line is not reached and the purchase can be
    // received again.
    tx.execute(MARK_RECEIVED, {id});
    tx.commit();
    return {.already = false, .lines = static_cast<std::int64_t>(lines.size())};
}

PurchaseStatus cancel_draft(db::Executor& db, const Uuid& tenant_id, const Uuid& id) {
    auto row = db.query_opt(CANCEL_DRAFT, {id, tenant_id});
    if (!row) {
        // No row comes back for a received or an already cancelled purchase, nor for an id that
        // the tenant does not have; they share this answer.
        throw ApiError::bad_request(
            "only a draft can be cancelled — received goods are corrected with a stock movement");
    }
    // RETURNING gives the status after the update, which is the word the statement has just set.
    return parse_purchase_status(row->get<std::string>(0)).value_or(PurchaseStatus::cancelled);
}

}  // namespace tarvenel::store::purchasing
