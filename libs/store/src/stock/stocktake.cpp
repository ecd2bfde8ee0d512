#include "stock/stocktake.hpp"

#include <fmt/format.h>

#include "core/error.hpp"
#include "stock/movement_writer.hpp"
#include "tarvenel/text/unicode.hpp"

namespace tarvenel::store::stock {
namespace {

// The kept position, read once the stocktake holds its lock: the committed on-hand and what earlier
// lines of this stocktake wrote. Cast as the view casts its sum.
constexpr std::string_view POSITION = R"(
SELECT on_hand_milli::BIGINT FROM stock_level_now WHERE store_id = $1 AND item_id = $2)";

}  // namespace

StocktakeResult take_stock(db::Database& pool, const Session& session, std::string_view store_code,
                           const Stocktake& body) {
    StocktakeResult out;
    out.reference = unicode::trim(body.reference);
    if (out.reference.empty()) throw ApiError::bad_request("a stocktake needs a reference");
    if (body.counts.empty()) throw ApiError::bad_request("nothing was counted");
    std::string reason = body.reason ? unicode::trim(*body.reason) : std::string();
    if (reason.empty()) reason = fmt::format("Stocktake {}", out.reference);

    auto tx = pool.begin();
    const StoreScope scope = store_scope(tx, store_code, session.tenant_id);
    // Each adjustment is worked out from the committed on-hand: a sale, a receipt or another
    // stocktake of a counted item waits for this one to commit, and this one for them.
    std::vector<std::string> skus;
    for (const CountLine& line : body.counts) skus.push_back(line.sku);
    lock_stock_levels(tx, scope.tenant_id, scope.store_id, skus);
    for (const CountLine& line : body.counts) {
        if (line.counted_milli < 0)
            throw ApiError::bad_request(fmt::format("{}: a count cannot be negative", line.sku));
        auto item = tx.query_opt("SELECT id, name, uom FROM item WHERE tenant_id = $1 AND sku = $2",
                                 {scope.tenant_id, line.sku});
        if (!item) throw ApiError::not_found("item", line.sku);
        auto position = tx.query_opt(POSITION, {scope.store_id, item->get<Uuid>(0)});
        const std::int64_t before = position ? position->get<std::int64_t>(0) : 0;

        std::int64_t delta = 0;
        if (__builtin_sub_overflow(line.counted_milli, before, &delta)) {
            throw ApiError::bad_request(
                fmt::format("{}: the count is too far from the ledger's position to record", line.sku));
        }
        StocktakeLine& shown = out.lines.emplace_back(StocktakeLine{
            line.sku, item->get<std::string>(1), item->get<std::string>(2), before, line.counted_milli, delta});
        if (delta == 0) continue;
        // counted >= 0 bounds delta below by -(2^63 - 1), so its magnitude fits as well.
        stock_movement_insert(tx, NewMovement{.tenant_id = scope.tenant_id,
                                              .store_id = scope.store_id,
                                              .sku = line.sku,
                                              .kind = std::string(kind_text(MovementKind::stocktake_adjustment)),
                                              .qty_milli = delta < 0 ? -delta : delta,
                                              .uom = shown.uom,
                                              .negative = delta < 0,
                                              .currency = scope.base_currency,
                                              .reference = out.reference,
                                              .reason = reason,
                                              .actor_id = session.user_id});
        ++out.adjusted;
    }
    tx.commit();
    out.unchanged = static_cast<std::int64_t>(out.lines.size()) - out.adjusted;
    return out;
}

}  // namespace tarvenel::store::stock
