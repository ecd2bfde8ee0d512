/*
 * Builds two stock reports for one store, and both start by turning the store code into a scope
 * and stop with an empty list when there is none. For reordering, the database picks and sorts the
 * items below their level, and suggested_milli then works out each quantity in C++, where an
 * overflow can be refused with the sku in the message. For losses, the database does all the
 * counting and summing, and the rows are copied out as they come.
 */
#include "stock/reports.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/error.hpp"
#include "stock/movement_writer.hpp"

namespace tarvenel::store::stock {
namespace {

// Each candidate's kept position; an item without one (or without a movement) has none. The last
// delivery may come from any store of the tenant; a retired supplier's deliveries are passed over.
constexpr std::string_view REORDER = R"(
SELECT i.sku, i.name, i.uom, COALESCE(p.on_hand_milli, 0)::BIGINT AS on_hand_milli, i.reorder_level_milli,
       i.reorder_qty_milli, d.supplier_id, d.supplier_name, d.unit_cost_minor
  FROM item i
  LEFT JOIN stock_level_now p ON p.store_id = $2 AND p.item_id = i.id AND p.last_movement_at IS NOT NULL
  LEFT JOIN LATERAL (SELECT sup.id AS supplier_id, sup.name AS supplier_name, pl.unit_cost_minor
                       FROM purchase_line pl
                       JOIN purchase pu ON pu.id = pl.purchase_id
                       JOIN supplier sup ON sup.id = pu.supplier_id
                      WHERE pl.item_id = i.id AND pu.status = 'received' AND sup.active
                      ORDER BY pu.received_at DESC
                      LIMIT 1) d ON TRUE
 WHERE i.tenant_id = $1 AND i.active AND i.reorder_level_milli IS NOT NULL
   AND COALESCE(p.on_hand_milli, 0) < i.reorder_level_milli
 ORDER BY i.name)";

// Sorted by the third column, the summed quantity, so the largest loss comes first. A kind without
// movements in this store gives no row rather than a zero.
constexpr std::string_view SHRINKAGE = R"(
SELECT m.kind, count(*) AS movements, sum(m.qty_milli)::BIGINT AS qty_milli
  FROM stock_movement m
 WHERE m.store_id = $1 AND m.kind = ANY($2)
 GROUP BY m.kind
 ORDER BY 3 DESC)";

}  // namespace

std::int64_t suggested_milli(std::string_view sku, std::int64_t on_hand_milli, std::int64_t reorder_level_milli,
                             std::optional<std::int64_t> reorder_qty_milli) {
    // A quantity set on the item is returned unchanged: neither the level, the on-hand nor the
    // minimum of 1000 affects it.
    if (reorder_qty_milli) return *reorder_qty_milli;
    // Widened before doubling, so the arithmetic cannot wrap before the range check below. Level
    // 5000 with 2000 on hand gives 8000; level 400 with 300 on hand gives 500, raised to 1000. A
    // negative on-hand adds to the order: level 5000 at -1000 gives 11000.
    const Wide wanted = std::max<Wide>(2 * static_cast<Wide>(reorder_level_milli) - on_hand_milli, 1000);
    // Only the upper bound needs a check, since the value is at least 1000 here.
    if (wanted > std::numeric_limits<std::int64_t>::max()) {
        throw ApiError::bad_request(fmt::format("{}: the quantity to reorder is too large to compute", sku));
    }
    return static_cast<std::int64_t>(wanted);
}

std::vector<ReorderSuggestion> load_reorder_suggestions(db::Executor& db, std::string_view store_code,
                                                        const std::optional<Uuid>& tenant) {
    const auto store = find_store_scope(db, store_code, tenant);
    if (!store) return {};
    // Comes before REORDER because that query takes on-hand from stock_level_now; SHRINKAGE sums
    // the movements themselves, and load_shrinkage makes no such call.
    fold_stock_levels(db);
    std::vector<ReorderSuggestion> out;
    // Columns are read by position, so the indexes below must change together with the SELECT list
    // of REORDER.
    for (const auto& row : db.query(REORDER, {store->tenant_id, store->store_id})) {
        ReorderSuggestion& s = out.emplace_back();
        s.sku = row.get<std::string>(0);
        s.name = row.get<std::string>(1);
        s.uom = row.get<std::string>(2);
        s.on_hand_milli = row.get<std::int64_t>(3);
        s.reorder_level_milli = row.get<std::int64_t>(4);
        // A throw here ends the whole report, not just this item's row.
        s.suggest_milli =
            suggested_milli(s.sku, s.on_hand_milli, s.reorder_level_milli, row.get<std::optional<std::int64_t>>(5));
        // With no matching delivery the outer join leaves these three columns null, and the item
        // is still listed.
        s.supplier_id = row.get<std::optional<Uuid>>(6);
        s.supplier_name = row.get<std::optional<std::string>>(7);
        s.last_cost_minor = row.get<std::optional<std::int64_t>>(8);
    }
    return out;
}

std::vector<ShrinkageLine> load_shrinkage(db::Executor& db, std::string_view store_code,
                                          const std::optional<Uuid>& tenant) {
    const auto store = find_store_scope(db, store_code, tenant);
    if (!store) return {};
    std::vector<ShrinkageLine> out;
    for (const auto& row : db.query(SHRINKAGE, {store->store_id, shrinkage_kinds()})) {
        out.push_back({row.get<std::string>(0), row.get<std::int64_t>(1), row.get<std::int64_t>(2)});
    }
    return out;
}

}  // namespace tarvenel::store::stock
