#pragma once
// The stock ledger: every change of a store's stock of an item is one typed, append-only row of
// stock_movement, and on-hand is derived from the rows (the view stock_position sums them). The
// positions are also kept as the rows are written (each movement statement's change is added to
// stock_level_change by the ledger's own trigger, in the writer's transaction, and folded into
// stock_level later; the view stock_level_now adds both), for the readers that list them. stock_movement_insert is
// the only code that adds a row; purchases, bills, the batch route and the stocktake all write
// through it, inside their own transaction.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store_scope.hpp"
#include "db/db.hpp"
#include "tarvenel/base/uuid.hpp"

namespace tarvenel::store::stock {

enum class MovementKind {
    goods_receipt,
    purchase_return,
    sale,
    customer_return_restock,
    customer_return_damaged,
    damage,
    expiry,
    theft,
    internal_use,
    sample,
    transfer_out,
    transfer_in,
    stocktake_adjustment,
};

// How a movement of a kind moves on-hand. The quantity is always positive.
enum class Effect {
    adds,
    takes,
    none,     // the goods leave the customer but never reach the shelf
    by_flag,  // down when `negative` is set, else up
};

struct KindRule {
    MovementKind kind;
    std::string_view text;
    Effect effect;
    bool shrinkage;  // a loss the shrinkage report sums
};

// The kinds in the order of the table's kind check. The view stock_position applies the same
// effects in SQL; the ledger tests hold the two together.
inline constexpr std::array<KindRule, 13> MOVEMENT_KINDS = {{
    {MovementKind::goods_receipt, "goods_receipt", Effect::adds, false},
    {MovementKind::purchase_return, "purchase_return", Effect::takes, false},
    {MovementKind::sale, "sale", Effect::takes, false},
    {MovementKind::customer_return_restock, "customer_return_restock", Effect::adds, false},
    {MovementKind::customer_return_damaged, "customer_return_damaged", Effect::none, true},
    {MovementKind::damage, "damage", Effect::takes, true},
    {MovementKind::expiry, "expiry", Effect::takes, true},
    {MovementKind::theft, "theft", Effect::takes, true},
    {MovementKind::internal_use, "internal_use", Effect::takes, false},
    {MovementKind::sample, "sample", Effect::takes, false},
    {MovementKind::transfer_out, "transfer_out", Effect::takes, false},
    {MovementKind::transfer_in, "transfer_in", Effect::adds, false},
    {MovementKind::stocktake_adjustment, "stocktake_adjustment", Effect::by_flag, false},
}};

constexpr std::string_view kind_text(MovementKind kind) { return MOVEMENT_KINDS[static_cast<std::size_t>(kind)].text; }

std::optional<MovementKind> parse_movement_kind(std::string_view text);

// The signed effect of one movement on on-hand. A text outside the kinds (the table refuses it,
// so none is stored) counts as taking stock.
std::int64_t movement_delta(std::string_view kind, std::int64_t qty_milli, bool negative);

// Products and sums of 64-bit figures are formed this wide and checked before they are answered,
// so that a figure past 64 bits fails instead of wrapping.
__extension__ typedef __int128 Wide;
constexpr bool fits_int64(Wide v) {
    return v >= std::numeric_limits<std::int64_t>::min() && v <= std::numeric_limits<std::int64_t>::max();
}

// The kinds that count as shrinkage, as texts.
std::vector<std::string> shrinkage_kinds();

// One movement for the writer. The kind is text: the batch route passes the client's text on
// unchecked, and the table's check decides.
struct NewMovement {
    Uuid tenant_id{};
    Uuid store_id{};
    std::string sku{};
    // The sku's item when the caller has read it in this transaction already (a bill has, with
    // its lines): the batch writer then looks no item up.
    std::optional<Uuid> item_id{};
    std::string kind{};
    std::int64_t qty_milli = 0;
    std::string uom{};
    bool negative = false;
    std::optional<std::int64_t> unit_cost_minor{};
    std::string currency{};  // stored only together with a unit cost
    std::optional<std::string> reference{};
    std::optional<std::string> reason{};
    std::optional<Uuid> document_id{};
    std::optional<Uuid> actor_id{};
    std::optional<Uuid> shift_id{};
    std::optional<Uuid> purchase_id{};
};

inline constexpr std::string_view QUANTITY_NOT_POSITIVE =
    "{}: a movement quantity must be positive; direction comes from the kind";
inline constexpr std::string_view MOVEMENT_INCOMPLETE = "{}: a {} movement is missing something the ledger requires";
inline constexpr std::string_view STOCK_TOO_LARGE =
    "{}: the stock on hand would pass the largest quantity the store can keep: check the quantity; nothing was "
    "recorded";

// Appends one movement in the caller's transaction, which it neither commits nor rolls back; on
// an error the caller abandons the transaction. Refuses a quantity below 1 (400) before reading
// anything, an sku that names no item of the tenant (404, retired items do take movements), a
// row the table's checks refuse (400), and a movement that would take the item's on-hand past what
// its readers can sum (400, with the staff's text); any other failure is the database's (500). The movement
// takes the transaction's start time as occurred_at and recorded_at.
void stock_movement_insert(db::Transaction& tx, const NewMovement& movement);

// The same for several movements of one tenant in two statements however many they are (one item
// lookup, skipped when every movement names its item, and one insert), with the same refusals in
// the same order as one call per movement, except that a row the table's checks refuse is
// reported under the first movement's sku and kind (an on-hand out of range names its own sku): it is meant for movements those checks cannot
// refuse (the sales and returns of a bill, which carry no cost and no flag); movements that can be
// refused go one by one through stock_movement_insert.
void stock_movements_insert(db::Transaction& tx, const std::vector<NewMovement>& movements);

// Locks the kept positions in `store` of the items of the tenant that `skus` name (unknown ones
// are passed over), in the one order every writer takes them in, and makes the rows of items that
// never moved there. A writer that must work from the committed on-hand (a stocktake) calls it
// before its first read, and so do the writers of receipts and returns, so that a stocktake and
// they follow one another; a sale does not wait for it. A position read after it is the committed
// on-hand with this transaction's own movements, and no other writer that takes the lock can
// change it until the commit.
void lock_stock_levels(db::Transaction& tx, const Uuid& tenant_id, const Uuid& store_id,
                       const std::vector<std::string>& skus);

// Folds the committed changes of the kept positions into their rows, so that what the readers of
// the positions (stock_level_now) add up stays about one row per item. Its own statement, outside
// any transaction of the reader's: a read-only snapshot cannot write.
void fold_stock_levels(db::Executor& db);

}  // namespace tarvenel::store::stock
