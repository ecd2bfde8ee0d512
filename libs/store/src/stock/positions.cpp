/*
 * Answers two questions about a store's stock: what is on hand and what it is worth, and how one
 * item's stock came about. The position list reads the kept levels, after folding pending changes
 * into them, and values each row at its average cost. The history instead replays the item's
 * movements from the oldest and carries a running balance. Both sum or multiply in 128 bits and
 * raise a database error when a result does not fit in 64.
 */
#include "stock/positions.hpp"

#include <algorithm>

#include "core/error.hpp"
#include "core/store_scope.hpp"
#include "stock/movement_writer.hpp"

namespace tarvenel::store::stock {
namespace {

// The kept positions of the store (a row without a movement is none). The average cost multiplies
// in 64 bits (an overflow fails the statement) and rounds the exact quotient half away from zero
// in the cast.
constexpr std::string_view POSITIONS = R"(
SELECT i.sku, i.name, i.uom, p.on_hand_milli::BIGINT AS on_hand_milli, p.last_movement_at,
       COALESCE((SELECT sum(m.unit_cost_minor * m.qty_milli) / NULLIF(sum(m.qty_milli), 0)
                   FROM stock_movement m
                  WHERE m.store_id = $1 AND m.item_id = p.item_id
                    AND m.kind IN ('goods_receipt', 'transfer_in')), 0)::BIGINT AS average_cost_minor
  FROM stock_level_now p
  JOIN item i ON i.id = p.item_id
 WHERE p.store_id = $1 AND p.last_movement_at IS NOT NULL AND ($2::BIGINT IS NULL OR p.on_hand_milli < $2)
 ORDER BY p.on_hand_milli, i.name
 LIMIT $3)";

// The item is joined through the store's tenant, so the same sku under another tenant does not
// match. An unknown store and an unknown sku both give no row.
constexpr std::string_view HISTORY_ITEM = R"(
WITH s AS (SELECT id, tenant_id FROM store WHERE code = $1 AND ($3::uuid IS NULL OR tenant_id = $3) LIMIT 1)
SELECT s.id, i.id, i.name, i.uom
  FROM s JOIN item i ON i.tenant_id = s.tenant_id AND i.sku = $2)";

// Movements of one transaction share their timestamps; the version-7 id keeps their insert order.
constexpr std::string_view HISTORY = R"(
SELECT m.kind, m.qty_milli, m.negative, m.occurred_at, u.display_name, m.reason, m.reference,
       m.unit_cost_minor, m.uom
  FROM stock_movement m
  LEFT JOIN app_user u ON u.id = m.actor_id
 WHERE m.store_id = $1 AND m.item_id = $2
 ORDER BY m.occurred_at, m.recorded_at, m.id)";

// Only a limit the caller gave is clamped: 0 becomes 1 and 5000 becomes 2000, while a missing one
// takes the fallback.
std::int64_t clamp_limit(const std::optional<std::int64_t>& limit, std::int64_t fallback) {
    return limit ? std::clamp<std::int64_t>(*limit, 1, 2000) : fallback;
}

}  // namespace

std::int64_t stock_value_minor(std::int64_t on_hand_milli, std::int64_t average_cost_minor) {
    // The cast comes before the multiplication, so the product is formed in 128 bits. The division
    // by 1000 undoes the thousandths and drops the fraction toward zero: 1500 at a cost of 333 is
    // 499500, which gives 499.
    const Wide value = static_cast<Wide>(on_hand_milli) * average_cost_minor / 1000;
    if (!fits_int64(value)) throw ApiError::database("the stock value leaves the 64-bit range");
    return static_cast<std::int64_t>(value);
}

std::vector<StockPosition> load_stock_positions(db::Executor& db, std::string_view store_code, const StockQuery& query,
                                                const std::optional<Uuid>& tenant) {
    const auto store = find_store_scope(db, store_code, tenant);
    if (!store) return {};
    // The view counts pending changes as well, so the fold affects how much the query has to add
    // up, not the figures.
    fold_stock_levels(db);
    std::vector<StockPosition> out;
    // Rows come lowest on-hand first, so the limit cuts off the best stocked items. A below_milli
    // of 5000 keeps positions strictly under 5 units.
    for (const auto& row : db.query(POSITIONS, {store->store_id, query.below_milli, clamp_limit(query.limit, 500)})) {
        StockPosition& p = out.emplace_back();
        p.sku = row.get<std::string>(0);
        p.name = row.get<std::string>(1);
        p.uom = row.get<std::string>(2);
        p.on_hand_milli = row.get<std::int64_t>(3);
        p.last_movement_at = row.get<Instant>(4);
        p.average_cost_minor = row.get<std::int64_t>(5);
        // An item with no receipt or transfer in has an average cost of 0, and so a value of 0.
        p.value_minor = stock_value_minor(p.on_hand_milli, p.average_cost_minor);
    }
    return out;
}

ItemMovementHistory load_item_movements(db::Executor& db, const std::optional<Uuid>& tenant,
                                        std::string_view store_code, std::string_view sku, const HistoryQuery& query) {
    auto item = db.query_opt(HISTORY_ITEM, {store_code, sku, tenant});
    if (!item) throw ApiError::not_found("item", std::string(sku));
    ItemMovementHistory out;
    out.sku = std::string(sku);
    out.name = item->get<std::string>(2);
    out.uom = item->get<std::string>(3);

    // Each balance depends on all earlier movements, so the full history is read and the limit is
    // applied only afterwards. Receiving 5000, selling 2000 and taking back 1000 damaged gives
    // 5000, 3000, 3000.
    Wide balance = 0;
    for (const auto& row : db.query(HISTORY, {item->get<Uuid>(0), item->get<Uuid>(1)})) {
        ItemMovement& m = out.movements.emplace_back();
        m.kind = row.get<std::string>(0);
        m.qty_milli = row.get<std::int64_t>(1);
        m.delta_milli = movement_delta(m.kind, m.qty_milli, row.get<bool>(2));
        m.occurred_at = row.get<Instant>(3);
        m.actor = row.get<std::optional<std::string>>(4);
        m.reason = row.get<std::optional<std::string>>(5);
        m.reference = row.get<std::optional<std::string>>(6);
        m.unit_cost_minor = row.get<std::optional<std::int64_t>>(7);
        m.uom = row.get<std::string>(8);
        balance += m.delta_milli;
        // Checked after every step, so a balance that leaves the range midway fails even if later
        // movements would bring it back.
        if (!fits_int64(balance)) throw ApiError::database("the running stock balance leaves the 64-bit range");
        m.balance_milli = static_cast<std::int64_t>(balance);
    }
    // Taken from the full replay, so it does not depend on the limit; an item that never moved has
    // 0.
    out.on_hand_milli = static_cast<std::int64_t>(balance);
    // Newest first, and before the cut, so that resize drops the oldest. With a limit of 2,
    // balances 5000, 3000, 4000 come out as 4000, 3000.
    std::reverse(out.movements.begin(), out.movements.end());
    const auto limit = static_cast<std::size_t>(clamp_limit(query.limit, 200));
    if (out.movements.size() > limit) out.movements.resize(limit);
    return out;
}

}  // namespace tarvenel::store::stock
