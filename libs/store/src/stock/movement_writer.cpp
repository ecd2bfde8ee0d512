/*
 * Writes stock movements, singly or as a batch, and locks and folds the kept stock levels that go
 * with them. Both inserts check quantities and resolve items before they write, then turn the
 * database refusals they recognise into bad requests that name an sku; other database errors pass
 * through unchanged. A writer that depends on the committed on-hand calls lock_stock_levels first,
 * in the same transaction as its inserts. The remaining functions read the MOVEMENT_KINDS table
 * and touch no database.
 */
#include "stock/movement_writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "stock/movement_statements.hpp"

namespace tarvenel::store::stock {
namespace {

constexpr std::string_view INSERT_MOVEMENT = R"(
INSERT INTO stock_movement (id, tenant_id, store_id, item_id, kind, qty_milli, uom, negative, unit_cost_minor,
                            currency, reference, reason, document_id, actor_id, shift_id, purchase_id)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16))";

// The table checks on several columns carry these names (stock_movement_check, ..._check1 to
// ..._check3); the checks on the kind and the quantity alone do not.
constexpr std::string_view TABLE_CHECK = "stock_movement_check";

// The ledger's trigger refuses a movement that would take an item's on-hand out of the range its
// readers can sum, under this name, with the item's id as the message.
constexpr std::string_view ON_HAND_RANGE = "stock_level_range";

// SQLSTATE 22003 is PostgreSQL's general "numeric value out of range", which ordinary arithmetic
// can raise too, so the constraint name is needed to tell the trigger's refusal apart.
bool on_hand_out_of_range(const db::DbError& e) { return e.sqlstate() == "22003" && e.constraint() == ON_HAND_RANGE; }

// A row for every item named, so that an item that never moved has something to lock; such a row
// holds no movement (last_movement_at NULL) and is no position.
constexpr std::string_view HOLD_LEVELS = R"(
INSERT INTO stock_level (store_id, item_id)
SELECT $2, i.id FROM item i WHERE i.tenant_id = $1 AND i.sku = ANY($3::text[])
 ORDER BY i.id
ON CONFLICT (store_id, item_id) DO NOTHING)";

// Locked in key order, the order the fold takes them in.
constexpr std::string_view LOCK_LEVELS = R"(
SELECT l.item_id
  FROM stock_level l
 WHERE l.store_id = $2 AND l.item_id IN (SELECT i.id FROM item i WHERE i.tenant_id = $1 AND i.sku = ANY($3::text[]))
 ORDER BY l.item_id
   FOR UPDATE)";

}  // namespace

void stock_movements_insert(db::Transaction& tx, const std::vector<NewMovement>& movements) {
    if (movements.empty()) return;
    std::map<std::string, Uuid> items;
    // A single movement without an item id makes the lookup run for the skus of the whole batch;
    // movements that carry an id still use their own.
    const bool all_named =
        std::all_of(movements.begin(), movements.end(), [](const NewMovement& m) { return m.item_id.has_value(); });
    if (!all_named) {
        std::vector<std::string> skus;
        for (const auto& m : movements) skus.push_back(m.sku);
        // The first movement's tenant stands for all of them, so a batch must not mix tenants.
        for (const auto& row : tx.query(statements::FIND_ITEM_IDS, {movements.front().tenant_id, skus})) {
            items.emplace(row.get<std::string>("sku"), row.get<Uuid>("id"));
        }
    }
    std::vector<statements::MovementRow> rows;
    // Keyed by the id's text because that is what the trigger's message holds. When two movements
    // share an item, emplace keeps the first sku.
    std::map<std::string, std::string> sku_of;  // item id -> sku, to name an on-hand out of range
    for (const auto& m : movements) {
        // Each movement gets its quantity check and then its item check before the next one is
        // looked at. If the first has an unknown sku and the second a quantity of 0, the caller
        // hears about the unknown sku. Nothing is inserted until the whole batch has passed.
        if (m.qty_milli < 1) throw ApiError::bad_request(fmt::format(fmt::runtime(QUANTITY_NOT_POSITIVE), m.sku));
        Uuid item_id;
        if (m.item_id) {
            item_id = *m.item_id;
        } else {
            const auto item = items.find(m.sku);
            if (item == items.end()) throw ApiError::not_found("item", m.sku);
            item_id = item->second;
        }
        sku_of.emplace(item_id.str(), m.sku);
        const std::optional<std::string> currency =
            m.unit_cost_minor ? std::optional<std::string>(m.currency) : std::nullopt;
        // The ids are made in batch order; the item history falls back on them to order movements
        // whose timestamps are equal.
        rows.push_back({.id = Uuid::v7(),
                        .tenant_id = m.tenant_id,
                        .store_id = m.store_id,
                        .item_id = item_id,
                        .kind = m.kind,
                        .qty_milli = m.qty_milli,
                        .uom = m.uom,
                        .negative = m.negative,
                        .unit_cost_minor = m.unit_cost_minor,
                        .currency = currency,
                        .reference = m.reference,
                        .reason = m.reason,
                        .document_id = m.document_id,
                        .actor_id = m.actor_id,
                        .shift_id = m.shift_id,
                        .purchase_id = m.purchase_id});
    }
    try {
        // One statement for all rows, so a refusal of one row leaves none of the batch inserted.
        tx.query(statements::INSERT_MOVEMENTS, {json::to_value<nlohmann::json>(rows)});
    } catch (const db::DbError& e) {
        if (on_hand_out_of_range(e)) {
            // This finds the sku only if the message is exactly the text that str() gives for the
            // id; otherwise the first movement's sku is named.
            const auto sku = sku_of.find(e.what());
            throw ApiError::bad_request(
                fmt::format(fmt::runtime(STOCK_TOO_LARGE), sku == sku_of.end() ? movements.front().sku : sku->second));
        }
        // The constraint name tells which rule failed but not which row, hence the first
        // movement's sku and kind in the message.
        if (e.is_check_violation() && e.constraint().find(TABLE_CHECK) != std::string::npos) {
            throw ApiError::bad_request(
                fmt::format(fmt::runtime(MOVEMENT_INCOMPLETE), movements.front().sku, movements.front().kind));
        }
        throw;
    }
}

void lock_stock_levels(db::Transaction& tx, const Uuid& tenant_id, const Uuid& store_id,
                       const std::vector<std::string>& skus) {
    // With no skus, no statement is sent and nothing is locked.
    if (skus.empty()) return;
    // This has to come before the lock, because FOR UPDATE can only lock rows that exist. Rows
    // already there are left as they are.
    tx.execute(HOLD_LEVELS, {tenant_id, store_id, skus});
    // The returned ids are not needed; the query runs for its row locks, which last until the
    // transaction ends. An sku listed twice does no harm, since its row is matched once.
    tx.query(LOCK_LEVELS, {tenant_id, store_id, skus});
}

// The call passes no store or item, so a caller cannot narrow the fold to the positions it is
// about to read.
void fold_stock_levels(db::Executor& db) { db.execute("SELECT tarvenel_fold_stock_levels()"); }

std::optional<MovementKind> parse_movement_kind(std::string_view text) {
    for (const auto& rule : MOVEMENT_KINDS) {
        if (rule.text == text) return rule.kind;
    }
    return std::nullopt;
}

// A transfer_in of 1500 gives 1500, while an unknown text such as "gift" parses to nothing and
// gives -1500.
std::int64_t movement_delta(std::string_view kind, std::int64_t qty_milli, bool negative) {
    const auto parsed = parse_movement_kind(kind);
    const Effect effect = parsed ? MOVEMENT_KINDS[static_cast<std::size_t>(*parsed)].effect : Effect::takes;
    switch (effect) {
        case Effect::adds:
            return qty_milli;
        case Effect::takes:
            return -qty_milli;
        case Effect::none:
            return 0;
        case Effect::by_flag:
            return negative ? -qty_milli : qty_milli;
    }
    // Reached only if effect holds none of the listed values; the answer then matches that for an
    // unknown kind.
    return -qty_milli;
}

// The texts come in table order: customer_return_damaged, damage, expiry, theft.
std::vector<std::string> shrinkage_kinds() {
    std::vector<std::string> out;
    for (const auto& rule : MOVEMENT_KINDS) {
        if (rule.shrinkage) out.emplace_back(rule.text);
    }
    return out;
}

void stock_movement_insert(db::Transaction& tx, const NewMovement& m) {
    if (m.qty_milli < 1) throw ApiError::bad_request(fmt::format(fmt::runtime(QUANTITY_NOT_POSITIVE), m.sku));
    auto item = tx.query_opt("SELECT id FROM item WHERE tenant_id = $1 AND sku = $2", {m.tenant_id, m.sku});
    if (!item) throw ApiError::not_found("item", m.sku);

    const std::optional<std::string> currency =
        m.unit_cost_minor ? std::optional<std::string>(m.currency) : std::nullopt;
    try {
        tx.execute(INSERT_MOVEMENT, {Uuid::v7(), m.tenant_id, m.store_id, item->get<Uuid>(0), m.kind, m.qty_milli,
                                     m.uom, m.negative, m.unit_cost_minor, currency, m.reference, m.reason,
                                     m.document_id, m.actor_id, m.shift_id, m.purchase_id});
    } catch (const db::DbError& e) {
        // A single movement concerns one item, so its sku is used directly and the id in the
        // message is not looked up.
        if (on_hand_out_of_range(e)) throw ApiError::bad_request(fmt::format(fmt::runtime(STOCK_TOO_LARGE), m.sku));
        // Recognised by the constraint's name only: the message can carry the row's own texts.
        if (e.is_check_violation() && e.constraint().find(TABLE_CHECK) != std::string::npos) {
            throw ApiError::bad_request(fmt::format(fmt::runtime(MOVEMENT_INCOMPLETE), m.sku, m.kind));
        }
        throw;
    }
}

}  // namespace tarvenel::store::stock
