#pragma once
// The catalogue: what every till downloads at start (the feed and the bootstrap), and what the
// back office keeps (items with their barcodes, dated prices, categories, promotion rules and
// the bulk import). Prices are never an item column: every writer goes through set_item_price
// and every reader takes, among the entries in force, the latest start (ties by the later id).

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
#include "tarvenel/base/json.hpp"
#include "tarvenel/base/time.hpp"
#include "tarvenel/base/uuid.hpp"

namespace tarvenel::store::catalogue {

// ---- A calendar day -----------------------------------------------------------------------------

// A day written YYYY-MM-DD, as promotions carry their first and last day.
struct Day {
    std::chrono::year_month_day ymd;
    std::string str() const;
    auto operator<=>(const Day& o) const { return ymd <=> o.ymd; }
    bool operator==(const Day& o) const = default;
};
std::optional<Day> parse_day(std::string_view text);
Day json_read(json::Reader& r, const Day*);

// ---- The till feed ------------------------------------------------------------------------------

struct CatalogueStore {
    std::string jurisdiction;
    std::string currency;
    int64_t cash_rounding_unit = 0;
    std::optional<std::string> barcode_mask;
};

struct CatalogueTaxRateVersion {
    std::string valid_from;
    std::optional<std::string> valid_to;
    std::string treatment;
    int32_t rate_bps = 0;
    int32_t cess_bps = 0;
    std::optional<int64_t> specific_minor;
};

struct CatalogueTaxClass {
    std::string code;
    std::string description;
    std::vector<CatalogueTaxRateVersion> versions;
};

struct CataloguePromotion {
    std::string code;
    std::string name;
    std::string kind;
    std::string scope;
    std::optional<std::string> sku;
    std::optional<std::string> category;
    std::optional<int32_t> percent_bps;
    std::optional<int64_t> amount_minor;
    std::optional<int32_t> buy_qty;
    std::optional<int32_t> pay_qty;
    std::optional<std::string> starts_on;
    std::optional<std::string> ends_on;
};

// A shop carries up to a few hundred thousand items, so they are not kept as records: the rows are
// written as the feed's JSON array the moment they are read, and `items` holds that array text.
struct Catalogue {
    CatalogueStore store;
    std::vector<CatalogueTaxClass> tax_classes;
    std::string items;  // the compact JSON array of the priced, active items, by name
    std::size_t item_count = 0;
    std::vector<CataloguePromotion> promotions;
};

Catalogue build_catalogue(db::Pool& pool, std::string_view code);
// Compact JSON, keys in the feed's order, absent values left out (never null).
void write_catalogue(const Catalogue& catalogue, std::string& out);
std::string write_catalogue(const Catalogue& catalogue);
// {"catalogue": ..., "business": ...}
std::string load_bootstrap(db::Pool& pool, std::string_view code);

// ---- Item list and tax classes ------------------------------------------------------------------

struct ItemQuery {
    std::optional<std::string> q;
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

struct ItemListing {
    Uuid id;
    std::string sku;
    std::string name;
    std::string tax_class;
    Uuid tax_class_id;
    std::string uom;
    std::vector<std::string> barcodes;
    std::optional<int64_t> unit_price_minor;
    std::optional<Instant> price_valid_from;
    std::optional<int64_t> next_price_minor;
    std::optional<Instant> next_price_from;
    std::optional<std::string> ceiling_kind;
    std::optional<int64_t> ceiling_minor;
    bool age_restricted = false;
    bool active = true;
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

inline constexpr std::size_t ITEM_LIST_LIMIT = 500;

std::vector<ItemListing> load_items(db::Pool& pool, std::string_view code, const ItemQuery& query);
std::vector<TaxClassListing> load_tax_classes(db::Pool& pool, std::string_view code);

// ---- Items --------------------------------------------------------------------------------------

struct SaveItem {
    std::string sku;
    std::string name;
    std::string tax_class;
    std::string uom;
    std::vector<std::string> barcodes;
    int64_t unit_price_minor = 0;
    std::optional<std::string> ceiling_kind;
    std::optional<int64_t> ceiling_minor;
    bool age_restricted = false;
    std::optional<std::string> category_code;
    std::optional<int64_t> reorder_level_milli;
    std::optional<int64_t> reorder_qty_milli;
};

constexpr auto json_record(const SaveItem*) {
    return json::record("SaveItem", json::required("sku", &SaveItem::sku), json::required("name", &SaveItem::name),
                        json::defaulted("tax_class", &SaveItem::tax_class), json::required("uom", &SaveItem::uom),
                        json::defaulted("barcodes", &SaveItem::barcodes),
                        json::required("unit_price_minor", &SaveItem::unit_price_minor),
                        json::optional("ceiling_kind", &SaveItem::ceiling_kind),
                        json::optional("ceiling_minor", &SaveItem::ceiling_minor),
                        json::defaulted("age_restricted", &SaveItem::age_restricted),
                        json::optional("category_code", &SaveItem::category_code),
                        json::optional("reorder_level_milli", &SaveItem::reorder_level_milli),
                        json::optional("reorder_qty_milli", &SaveItem::reorder_qty_milli));
}

struct CreatedItem {
    Uuid id;
    std::string sku;
};

struct RetiredItem {
    Uuid id;
    bool active = true;
};

// Throws bad_request with the first check that fails.
void validate_item(const SaveItem& item);
Uuid tax_class_id_by_code(db::Executor& tx, const Uuid& tenant_id, std::string_view code);
// Runs on the caller's executor: a writer holding a transaction must not wait for a second
// connection while it holds the first.
std::optional<Uuid> category_id_by_code(db::Executor& tx, const Uuid& tenant_id,
                                        const std::optional<std::string>& code);
// What a barcode already held by the item itself means: an error (create, update) or nothing to
// do (import).
enum class OwnBarcode { refuse, skip };
void insert_item_barcode(db::Executor& tx, const std::vector<std::string>& barcodes, const Uuid& tenant_id,
                         const Uuid& item_id, OwnBarcode own = OwnBarcode::refuse);

// One INSERT of a new item from a checked body, with the SKU and name as the caller stores them;
// the ceiling carries the tenant's currency.
void insert_item_row(db::Executor& tx, const Uuid& id, const Uuid& tenant_id, std::string_view sku,
                     std::string_view name, const Uuid& tax_class_id, const std::optional<Uuid>& category_id,
                     const SaveItem& body, const std::string& currency);

CreatedItem save_new_item(db::Pool& pool, std::string_view code, const SaveItem& body);
Uuid save_item(db::Pool& pool, const Uuid& id, const SaveItem& body);
RetiredItem toggle_item(db::Pool& pool, const Uuid& id);

// ---- Prices -------------------------------------------------------------------------------------

struct PriceChange {
    int64_t unit_price_minor = 0;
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

std::string tenant_base_currency(db::Executor& db, const Uuid& tenant_id);
void set_item_price(db::Executor& tx, std::string_view currency, const Uuid& tenant_id, const Uuid& item_id,
                    int64_t unit_price_minor, Instant start);
PriceChanged save_item_price(db::Pool& pool, const Uuid& id, const PriceChange& body);
std::vector<PriceEntry> load_price_history(db::Pool& pool, const Uuid& id);

// "123.45" of 12345 minor units.
std::string money_text(int64_t minor);

// ---- Categories ---------------------------------------------------------------------------------

struct SaveCategory {
    std::string code;
    std::string name;
    int32_t sort_order = 0;
};

constexpr auto json_record(const SaveCategory*) {
    return json::record("SaveCategory", json::required("code", &SaveCategory::code),
                        json::required("name", &SaveCategory::name),
                        json::defaulted("sort_order", &SaveCategory::sort_order));
}

struct CategoryView {
    Uuid id;
    std::string code;
    std::string name;
    int32_t sort_order = 0;
    bool active = true;
    int64_t items = 0;
};

constexpr auto json_record(const CategoryView*) {
    return json::record("CategoryView", json::required("id", &CategoryView::id),
                        json::required("code", &CategoryView::code), json::required("name", &CategoryView::name),
                        json::required("sort_order", &CategoryView::sort_order),
                        json::required("active", &CategoryView::active), json::required("items", &CategoryView::items));
}

// The cleaned code and the trimmed name; bad_request otherwise.
SaveCategory validate_category(const SaveCategory& body);
CategoryView load_category(db::Executor& db, const Uuid& id);
std::vector<CategoryView> load_categories(db::Pool& pool, std::string_view code, bool include_inactive);
CategoryView save_new_category(db::Pool& pool, std::string_view code, const SaveCategory& body);
CategoryView save_category(db::Pool& pool, const Uuid& id, const SaveCategory& body);
CategoryView toggle_category(db::Pool& pool, const Uuid& id);

// ---- Promotions ---------------------------------------------------------------------------------

struct SavePromotion {
    std::string code;
    std::string name;
    std::string kind;
    std::string scope;
    std::optional<std::string> sku;
    std::optional<std::string> category_code;
    std::optional<int32_t> percent_bps;
    std::optional<int64_t> amount_minor;
    std::optional<int32_t> buy_qty;
    std::optional<int32_t> pay_qty;
    std::optional<Day> starts_on;
    std::optional<Day> ends_on;
    bool active = true;
};

constexpr auto json_record(const SavePromotion*) {
    return json::record(
        "SavePromotion", json::required("code", &SavePromotion::code), json::required("name", &SavePromotion::name),
        json::required("kind", &SavePromotion::kind), json::required("scope", &SavePromotion::scope),
        json::optional("sku", &SavePromotion::sku), json::optional("category_code", &SavePromotion::category_code),
        json::optional("percent_bps", &SavePromotion::percent_bps),
        json::optional("amount_minor", &SavePromotion::amount_minor),
        json::optional("buy_qty", &SavePromotion::buy_qty), json::optional("pay_qty", &SavePromotion::pay_qty),
        json::optional("starts_on", &SavePromotion::starts_on), json::optional("ends_on", &SavePromotion::ends_on),
        json::defaulted("active", &SavePromotion::active, true));
}

struct PromotionView {
    Uuid id;
    std::string code;
    std::string name;
    std::string kind;
    std::string scope;
    std::optional<std::string> sku;
    std::optional<std::string> item_name;
    std::optional<std::string> category_code;
    std::optional<std::string> category_name;
    std::optional<int32_t> percent_bps;
    std::optional<int64_t> amount_minor;
    std::optional<int32_t> buy_qty;
    std::optional<int32_t> pay_qty;
    std::optional<std::string> starts_on;
    std::optional<std::string> ends_on;
    bool active = true;
    bool live = false;
};

constexpr auto json_record(const PromotionView*) {
    return json::record(
        "PromotionView", json::required("id", &PromotionView::id), json::required("code", &PromotionView::code),
        json::required("name", &PromotionView::name), json::required("kind", &PromotionView::kind),
        json::required("scope", &PromotionView::scope), json::optional("sku", &PromotionView::sku),
        json::optional("item_name", &PromotionView::item_name),
        json::optional("category_code", &PromotionView::category_code),
        json::optional("category_name", &PromotionView::category_name),
        json::optional("percent_bps", &PromotionView::percent_bps),
        json::optional("amount_minor", &PromotionView::amount_minor),
        json::optional("buy_qty", &PromotionView::buy_qty), json::optional("pay_qty", &PromotionView::pay_qty),
        json::optional("starts_on", &PromotionView::starts_on), json::optional("ends_on", &PromotionView::ends_on),
        json::required("active", &PromotionView::active), json::required("live", &PromotionView::live));
}

// The normalised body, or the first failure in the order of the checks.
SavePromotion validate_promotion(db::Executor& db, const Uuid& tenant_id, const SavePromotion& body);
PromotionView load_promotion(db::Executor& db, const Uuid& id);
void record_promotion_audit(db::Executor& db, const Uuid& tenant_id, const Uuid& actor_id, std::string_view code,
                            const nlohmann::json& detail);
std::vector<PromotionView> load_promotions(db::Pool& pool, std::string_view code, bool include_inactive);
PromotionView save_new_promotion(db::Pool& pool, const Session& session, std::string_view code,
                                 const SavePromotion& body);
PromotionView save_promotion(db::Pool& pool, const Session& session, const Uuid& id, const SavePromotion& body);
PromotionView switch_off_promotion(db::Pool& pool, const Session& session, const Uuid& id);

// ---- Import -------------------------------------------------------------------------------------

struct ImportRequest {
    std::vector<SaveItem> rows;
    bool dry_run = false;
};

constexpr auto json_record(const ImportRequest*) {
    return json::record("ImportRequest", json::required("rows", &ImportRequest::rows),
                        json::defaulted("dry_run", &ImportRequest::dry_run));
}

struct ImportRowResult {
    int64_t line = 0;
    std::string sku;
    std::string action;
    std::string detail;
};

constexpr auto json_record(const ImportRowResult*) {
    return json::record(
        "ImportRowResult", json::required("line", &ImportRowResult::line), json::required("sku", &ImportRowResult::sku),
        json::required("action", &ImportRowResult::action), json::required("detail", &ImportRowResult::detail));
}

struct ImportReport {
    bool dry_run = false;
    int64_t created = 0;
    int64_t updated = 0;
    int64_t repriced = 0;
    int64_t refused = 0;
    std::vector<ImportRowResult> rows;
};

constexpr auto json_record(const ImportReport*) {
    return json::record("ImportReport", json::required("dry_run", &ImportReport::dry_run),
                        json::required("created", &ImportReport::created),
                        json::required("updated", &ImportReport::updated),
                        json::required("repriced", &ImportReport::repriced),
                        json::required("refused", &ImportReport::refused), json::required("rows", &ImportReport::rows));
}

inline constexpr std::size_t IMPORT_ROW_LIMIT = 5000;

ImportReport run_import(db::Pool& pool, std::string_view code, const ImportRequest& body);

}  // namespace tarvenel::store::catalogue
