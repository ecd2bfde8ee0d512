/*
 * Appends single stock movements to the ledger table and works out, from MOVEMENT_KINDS, what a
 * movement does to on-hand. An insert checks the quantity, finds the item by tenant and sku, then
 * writes one row in the caller's transaction. Kinds travel as text: the insert hands them to the
 * database unparsed, while movement_delta parses them to find their effect. The functions keep no
 * state between calls.
 */
#include "stock/ledger.hpp"

#include <fmt/format.h>

#include "core/error.hpp"

namespace tarvenel::store::stock {
namespace {

constexpr std::string_view INSERT_MOVEMENT = R"(
INSERT INTO stock_movement (id, tenant_id, store_id, item_id, kind, qty_milli, uom, negative, unit_cost_minor,
                            currency, reference, reason, document_id, actor_id, shift_id, purchase_id)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16))";

// The table checks on several columns carry these names (stock_movement_check, ..._check1 to
// ..._check3); the checks on the kind and the quantity alone do not.
constexpr std::string_view TABLE_CHECK = "stock_movement_check";

}  // namespace

std::optional<MovementKind> parse_movement_kind(std::string_view text) {
    for (const auto& rule : MOVEMENT_KINDS) {
        if (rule.text == text) return rule.kind;
    }
    return std::nullopt;
}

// The enum value is the index into MOVEMENT_KINDS, so the enum and the array must keep the same
// order. With a quantity of 500, sale gives -500, customer_return_damaged gives 0, and
// stocktake_adjustment gives -500 when negative is set, else 500.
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
    return -qty_milli;
}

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

    // Without a unit cost the currency goes in as NULL, even when the caller filled it in.
    const std::optional<std::string> currency =
        m.unit_cost_minor ? std::optional<std::string>(m.currency) : std::nullopt;
    try {
        tx.execute(INSERT_MOVEMENT, {Uuid::v7(), m.tenant_id, m.store_id, item->get<Uuid>(0), m.kind, m.qty_milli,
                                     m.uom, m.negative, m.unit_cost_minor, currency, m.reference, m.reason,
                                     m.document_id, m.actor_id, m.shift_id, m.purchase_id});
    } catch (const db::DbError& e) {
        // Recognised by the constraint's name only: the message can carry the row's own texts.
        if (e.is_check_violation() && e.constraint().find(TABLE_CHECK) != std::string::npos) {
            // The substring match also takes the numbered names, such as stock_movement_check2.
            throw ApiError::bad_request(fmt::format(fmt::runtime(MOVEMENT_INCOMPLETE), m.sku, m.kind));
        }
        throw;
    }
}

}  // namespace tarvenel::store::stock
