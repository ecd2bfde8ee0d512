#pragma once
// Two reads of the ledger for the back office: the items of a store that fell below their own
// reorder level, with a quantity to order and their last delivery, and the stock lost per loss
// kind over the store's whole history.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "tarvenel/base/json.hpp"

namespace tarvenel::store::stock {

struct ReorderSuggestion {
    std::string sku;
    std::string name;
    std::string uom;
    std::int64_t on_hand_milli = 0;
    std::int64_t reorder_level_milli = 0;
    std::int64_t suggest_milli = 0;
    std::optional<Uuid> supplier_id;
    std::optional<std::string> supplier_name;
    std::optional<std::int64_t> last_cost_minor;
};

// A free-form object on the wire, members declared in name order.
struct ShrinkageLine {
    std::string kind;
    std::int64_t movements = 0;
    std::int64_t qty_milli = 0;
};

constexpr auto json_record(const ReorderSuggestion*) {
    return json::record("ReorderSuggestion", json::required("sku", &ReorderSuggestion::sku),
                        json::required("name", &ReorderSuggestion::name),
                        json::required("uom", &ReorderSuggestion::uom),
                        json::required("on_hand_milli", &ReorderSuggestion::on_hand_milli),
                        json::required("reorder_level_milli", &ReorderSuggestion::reorder_level_milli),
                        json::required("suggest_milli", &ReorderSuggestion::suggest_milli),
                        json::optional("supplier_id", &ReorderSuggestion::supplier_id),
                        json::optional("supplier_name", &ReorderSuggestion::supplier_name),
                        json::optional("last_cost_minor", &ReorderSuggestion::last_cost_minor));
}

constexpr auto json_record(const ShrinkageLine*) {
    return json::record("ShrinkageLine", json::required("kind", &ShrinkageLine::kind),
                        json::required("movements", &ShrinkageLine::movements),
                        json::required("qty_milli", &ShrinkageLine::qty_milli));
}

// The quantity to order: the item's own order quantity when it has one, else twice the level less
// what is on hand, at least one whole unit. A result outside 64 bits is refused naming the sku.
std::int64_t suggested_milli(std::string_view sku, std::int64_t on_hand_milli, std::int64_t reorder_level_milli,
                             std::optional<std::int64_t> reorder_qty_milli);

// A store code that names no store gives an empty list, in both.
std::vector<ReorderSuggestion> load_reorder_suggestions(db::Executor& db, std::string_view store_code,
                                                        const std::optional<Uuid>& tenant = std::nullopt);
std::vector<ShrinkageLine> load_shrinkage(db::Executor& db, std::string_view store_code,
                                          const std::optional<Uuid>& tenant = std::nullopt);

}  // namespace tarvenel::store::stock
