/*
 * Holds the records that item routes read and answer, each next to its JSON mapping, and the
 * functions that work on them. A SaveItem is checked by validate_item, its codes are resolved to
 * ids, and then its row, barcodes and price are written. Functions that take an Executor run
 * inside the caller's transaction, while the save functions take the pool and open their own. Ids
 * settle ownership only together with a tenant id, so the tenant is passed along nearly
 * everywhere.
 */
#pragma once
// Items: the list and the tax classes, an item's writes, and its prices.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/session.hpp"
#include "core/state.hpp"
#include "db/db.hpp"
#include "http/query.hpp"
#include "tarvenel/base/date.hpp"
#include "tarvenel/base/json.hpp"
#include "tarvenel/base/time.hpp"
#include "tarvenel/base/uuid.hpp"

namespace tarvenel::store::catalogue {

// ---- Item list and tax classes ------------------------------------------------------------------

struct ItemQuery {
    // Matched anywhere in the name or the SKU, after trimming.
    std::optional<std::string> q;
    // A category code in either case, or "none" for the items that have no category.
    std::optional<std::string> category;
    bool include_inactive = false;
};

constexpr auto json_record(const ItemQuery*) {
    return json::record("ItemQuery", json::optional("q", &ItemQuery::q),
                        json::optional("category", &ItemQuery::category),
                        json::defaulted("include_inactive", &ItemQuery::include_inactive));
}

struct InactiveQuery {
    bool include_inactive = false;
};

constexpr auto json_record(const InactiveQuery*) {
    return json::record("InactiveQuery", json::defaulted("include_inactive", &InactiveQuery::include_inactive));
}

// One line of the back office's list, filled by item_listing from a query row. The optional
// members are left null when the item has no such value.
struct ItemListing {
    Uuid id;
    std::string sku;
    std::string name;
    // The class's code, not its description; tax_class_id is the id of the same class.
    std::string tax_class;
    Uuid tax_class_id;
    std::string uom;
    // Sorted by the query, and empty when the item has none.
    std::vector<std::string> barcodes;
    // The in_store price in force at the time of the query, with its start in price_valid_from.
    std::optional<int64_t> unit_price_minor;
    std::optional<Instant> price_valid_from;
    // Only the nearest queued price. Later ones are not shown here, though save_item holds them
    // all against a new ceiling.
    std::optional<int64_t> next_price_minor;
    std::optional<Instant> next_price_from;
    std::optional<std::string> ceiling_kind;
    std::optional<int64_t> ceiling_minor;
    bool age_restricted = false;
    bool active = true;
    // Id, code and name come from the same joined row, so they are null together when the item has
    // no category.
    std::optional<Uuid> category_id;
    std::optional<std::string> category_code;
    std::optional<std::string> category_name;
    std::optional<int64_t> reorder_level_milli;
    std::optional<int64_t> reorder_qty_milli;
};

constexpr auto json_record(const ItemListing*) {
    return json::record(
        "ItemListing", json::required("id", &ItemListing::id), json::required("sku", &ItemListing::sku),
        json::required("name", &ItemListing::name), json::required("tax_class", &ItemListing::tax_class),
        json::required("tax_class_id", &ItemListing::tax_class_id), json::required("uom", &ItemListing::uom),
        json::required("barcodes", &ItemListing::barcodes),
        json::optional("unit_price_minor", &ItemListing::unit_price_minor),
        json::optional("price_valid_from", &ItemListing::price_valid_from),
        json::optional("next_price_minor", &ItemListing::next_price_minor),
        json::optional("next_price_from", &ItemListing::next_price_from),
        json::optional("ceiling_kind", &ItemListing::ceiling_kind),
        json::optional("ceiling_minor", &ItemListing::ceiling_minor),
        json::required("age_restricted", &ItemListing::age_restricted), json::required("active", &ItemListing::active),
        json::optional("category_id", &ItemListing::category_id),
        json::optional("category_code", &ItemListing::category_code),
        json::optional("category_name", &ItemListing::category_name),
        json::optional("reorder_level_milli", &ItemListing::reorder_level_milli),
        json::optional("reorder_qty_milli", &ItemListing::reorder_qty_milli));
}

struct TaxClassListing {
    Uuid id;
    std::string code;
    std::string description;
    // Null, like the treatment, when no rate version covers today; the class is still listed.
    std::optional<int32_t> rate_bps;
    std::optional<std::string> treatment;
};

constexpr auto json_record(const TaxClassListing*) {
    return json::record("TaxClassListing", json::required("id", &TaxClassListing::id),
                        json::required("code", &TaxClassListing::code),
                        json::required("description", &TaxClassListing::description),
                        json::optional("rate_bps", &TaxClassListing::rate_bps),
                        json::optional("treatment", &TaxClassListing::treatment));
}

// Has the same value as the limit written out in SELECT_ITEM_LIST. The SQL does not read this
// constant, so a change has to be made in both places.
inline constexpr std::size_t ITEM_LIST_LIMIT = 500;

std::vector<ItemListing> load_items(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view code,
                                    const ItemQuery& query);
std::vector<TaxClassListing> load_tax_classes(db::Database& pool, const std::optional<Uuid>& tenant,
                                              std::string_view code);

// ---- Items --------------------------------------------------------------------------------------

struct SaveItem {
    std::string sku;
    std::string name;
    // A tax class code, resolved within the tenant. The JSON record lets it be left out, but the
    // item is refused with not_found if no class matches.
    std::string tax_class;
    std::string uom;
    // The complete set: on an update, codes missing from it are removed from the item.
    std::vector<std::string> barcodes;
    // Becomes the first price when the item is created. save_item only validates it, including
    // against the ceiling, and does not apply it.
    int64_t unit_price_minor = 0;
    // Either "gazetted" or "mrp", and only together with ceiling_minor; one without the other is
    // refused.
    std::optional<std::string> ceiling_kind;
    std::optional<int64_t> ceiling_minor;
    bool age_restricted = false;
    // Absent or blank means no category, so an update without it takes the item out of its
    // category.
    std::optional<std::string> category_code;
    // On an update a null here, or in reorder_qty_milli, clears the stored value.
    std::optional<int64_t> reorder_level_milli;
    std::optional<int64_t> reorder_qty_milli;
};

constexpr auto json_record(const SaveItem*) {
    return json::record("SaveItem", json::required("sku", &SaveItem::sku).at_most(json::CODE_CHARS),
                        json::required("name", &SaveItem::name).at_most(json::NAME_CHARS),
                        json::defaulted("tax_class", &SaveItem::tax_class), json::required("uom", &SaveItem::uom),
                        json::defaulted("barcodes", &SaveItem::barcodes).at_most(json::CODE_CHARS),
                        json::required("unit_price_minor", &SaveItem::unit_price_minor),
                        json::optional("ceiling_kind", &SaveItem::ceiling_kind),
                        json::optional("ceiling_minor", &SaveItem::ceiling_minor),
                        json::defaulted("age_restricted", &SaveItem::age_restricted),
                        json::optional("category_code", &SaveItem::category_code).at_most(json::CODE_CHARS),
                        json::optional("reorder_level_milli", &SaveItem::reorder_level_milli),
                        json::optional("reorder_qty_milli", &SaveItem::reorder_qty_milli));
}

struct CreatedItem {
    Uuid id;
    std::string sku;
};

// Answers toggle_item in both directions: active is the state after the flip, so it is true when a
// retired item has been brought back.
struct RetiredItem {
    Uuid id;
    bool active = true;
};

// The item routes' replies, their members in name order as they have always been answered.
constexpr auto json_record(const CreatedItem*) {
    return json::record("CreatedItem", json::required("id", &CreatedItem::id),
                        json::required("sku", &CreatedItem::sku));
}

constexpr auto json_record(const RetiredItem*) {
    return json::record("RetiredItem", json::required("active", &RetiredItem::active),
                        json::required("id", &RetiredItem::id));
}

// What the update answers: the item's id alone.
struct SavedItem {
    Uuid id;
};

constexpr auto json_record(const SavedItem*) { return json::record("SavedItem", json::required("id", &SavedItem::id)); }

// Throws bad_request with the first check that fails.
void validate_item(const SaveItem& item);
// Throws not_found for an unknown code. It takes the caller's executor for the same reason as the
// category look-up below.
Uuid tax_class_id_by_code(db::Executor& tx, const Uuid& tenant_id, std::string_view code);
// Runs on the caller's executor: a writer holding a transaction must not wait for a second
// connection while it holds the first.
std::optional<Uuid> category_id_by_code(db::Executor& tx, const Uuid& tenant_id,
                                        const std::optional<std::string>& code);
// What a barcode already held by the item itself means: an error (create, update) or nothing to
// do (import).
enum class OwnBarcode { refuse, skip };
// Throws bad_request at the first code it cannot give to the item. The default suits a new item,
// or one whose codes have just been deleted; a caller that adds to an existing set needs skip.
void insert_item_barcode(db::Executor& tx, const std::vector<std::string>& barcodes, const Uuid& tenant_id,
                         const Uuid& item_id, OwnBarcode own = OwnBarcode::refuse);

// One INSERT of a new item from a checked body, with the SKU and name as the caller stores them;
// the ceiling carries the tenant's currency.
void insert_item_row(db::Executor& tx, const Uuid& id, const Uuid& tenant_id, std::string_view sku,
                     std::string_view name, const Uuid& tax_class_id, const std::optional<Uuid>& category_id,
                     const SaveItem& body, const std::string& currency);

// Checks the body, then writes item, barcodes and first price in one transaction of its own, so it
// must not be called as a step of another.
CreatedItem save_new_item(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view code,
                          const SaveItem& body);
// These find the item by its id within `tenant_id`: another tenant's item is unknown (not_found).
Uuid save_item(db::Database& pool, const Uuid& tenant_id, const Uuid& id, const SaveItem& body);
// Switches between active and retired; it sets no given state, so callers should go by the answer.
RetiredItem toggle_item(db::Database& pool, const Uuid& tenant_id, const Uuid& id);

// ---- Prices -------------------------------------------------------------------------------------

struct PriceChange {
    int64_t unit_price_minor = 0;
    // Optional in the request, whereas the PriceChanged answer always carries a start.
    std::optional<Instant> effective_from;
};

constexpr auto json_record(const PriceChange*) {
    return json::record("PriceChange", json::required("unit_price_minor", &PriceChange::unit_price_minor),
                        json::optional("effective_from", &PriceChange::effective_from));
}

struct PriceChanged {
    Instant effective_from;
    Uuid item_id;
    int64_t unit_price_minor = 0;
};

constexpr auto json_record(const PriceChanged*) {
    return json::record("PriceChanged", json::required("effective_from", &PriceChanged::effective_from),
                        json::required("item_id", &PriceChanged::item_id),
                        json::required("unit_price_minor", &PriceChanged::unit_price_minor));
}

// One span of an item's price. The start is included and the end is not, as the queries in
// items.cpp read it: an entry whose valid_to is exactly now is over, and the next can start at
// that same instant. Without valid_to it has no end.
struct PriceEntry {
    std::string currency;
    int64_t unit_price_minor = 0;
    Instant valid_from;
    std::optional<Instant> valid_to;
};

constexpr auto json_record(const PriceEntry*) {
    return json::record("PriceEntry", json::required("currency", &PriceEntry::currency),
                        json::required("unit_price_minor", &PriceEntry::unit_price_minor),
                        json::required("valid_from", &PriceEntry::valid_from),
                        json::optional("valid_to", &PriceEntry::valid_to));
}

// The item writers call this through the pool before they begin their transaction, then use the
// result for both the ceiling and the price.
std::string tenant_base_currency(db::Executor& db, const Uuid& tenant_id);
// Runs on the caller's executor, so a new item and its first price are committed together.
// save_new_item passes the current time as the start.
void set_item_price(db::Executor& tx, std::string_view currency, const Uuid& tenant_id, const Uuid& item_id,
                    int64_t unit_price_minor, Instant start);
// Both find the item within `tenant_id`, as the item's other routes do.
PriceChanged save_item_price(db::Database& pool, const Uuid& tenant_id, const Uuid& id, const PriceChange& body);
std::vector<PriceEntry> load_price_history(db::Database& pool, const Uuid& tenant_id, const Uuid& id);

}  // namespace tarvenel::store::catalogue
