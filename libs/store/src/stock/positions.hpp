#pragma once
// What the ledger says a store holds: the stock list (on-hand, average cost and value of every
// item that ever moved there, lowest stock first) and one item's movements with the running
// balance after each, newest first. The list reads the positions kept with the ledger (on-hand
// and the last movement) and the average cost from the receipts; the history reads the movements.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "tarvenel/base/json.hpp"
#include "tarvenel/base/time.hpp"

namespace tarvenel::store::stock {

// Free-form objects on the wire: the members are declared in name order, the order they go out in.
struct StockPosition {
    std::int64_t average_cost_minor = 0;
    Instant last_movement_at;
    std::string name;
    std::int64_t on_hand_milli = 0;
    std::string sku;
    std::string uom;
    std::int64_t value_minor = 0;
};

struct ItemMovement {
    std::optional<std::string> actor;
    std::int64_t balance_milli = 0;
    std::int64_t delta_milli = 0;
    std::string kind;
    Instant occurred_at;
    std::int64_t qty_milli = 0;
    std::optional<std::string> reason;
    std::optional<std::string> reference;
    std::optional<std::int64_t> unit_cost_minor;
    std::string uom;
};

struct ItemMovementHistory {
    std::vector<ItemMovement> movements;
    std::string name;
    std::int64_t on_hand_milli = 0;
    std::string sku;
    std::string uom;
};

struct StockQuery {
    std::optional<std::int64_t> below_milli{};
    std::optional<std::int64_t> limit{};
};

struct HistoryQuery {
    std::optional<std::int64_t> limit{};
};

constexpr auto json_record(const StockPosition*) {
    return json::record("StockPosition", json::required("average_cost_minor", &StockPosition::average_cost_minor),
                        json::required("last_movement_at", &StockPosition::last_movement_at),
                        json::required("name", &StockPosition::name),
                        json::required("on_hand_milli", &StockPosition::on_hand_milli),
                        json::required("sku", &StockPosition::sku), json::required("uom", &StockPosition::uom),
                        json::required("value_minor", &StockPosition::value_minor));
}

constexpr auto json_record(const ItemMovement*) {
    return json::record(
        "ItemMovement", json::optional("actor", &ItemMovement::actor),
        json::required("balance_milli", &ItemMovement::balance_milli),
        json::required("delta_milli", &ItemMovement::delta_milli), json::required("kind", &ItemMovement::kind),
        json::required("occurred_at", &ItemMovement::occurred_at),
        json::required("qty_milli", &ItemMovement::qty_milli), json::optional("reason", &ItemMovement::reason),
        json::optional("reference", &ItemMovement::reference),
        json::optional("unit_cost_minor", &ItemMovement::unit_cost_minor), json::required("uom", &ItemMovement::uom));
}

constexpr auto json_record(const ItemMovementHistory*) {
    return json::record("ItemMovementHistory", json::required("movements", &ItemMovementHistory::movements),
                        json::required("name", &ItemMovementHistory::name),
                        json::required("on_hand_milli", &ItemMovementHistory::on_hand_milli),
                        json::required("sku", &ItemMovementHistory::sku),
                        json::required("uom", &ItemMovementHistory::uom));
}

constexpr auto json_record(const StockQuery*) {
    return json::record("StockQuery", json::optional("below_milli", &StockQuery::below_milli),
                        json::optional("limit", &StockQuery::limit));
}

constexpr auto json_record(const HistoryQuery*) {
    return json::record("HistoryQuery", json::optional("limit", &HistoryQuery::limit));
}

// on_hand x average cost / 1000, truncated toward zero; a value outside 64 bits is a database-kind
// failure, never a wrapped number.
std::int64_t stock_value_minor(std::int64_t on_hand_milli, std::int64_t average_cost_minor);

// A store code that names no store gives an empty list.
std::vector<StockPosition> load_stock_positions(db::Executor& db, std::string_view store_code, const StockQuery& query,
                                                const std::optional<Uuid>& tenant = std::nullopt);
ItemMovementHistory load_item_movements(db::Executor& db, const std::optional<Uuid>& tenant,
                                        std::string_view store_code, std::string_view sku, const HistoryQuery& query);

}  // namespace tarvenel::store::stock
