// Items: the back office's list and tax-class list, the checks and look-ups every writer of
// items shares, and creating, changing and retiring an item.

#include "catalogue/items.hpp"

#include <fmt/format.h>

#include <array>

#include "core/error.hpp"
#include "core/store_scope.hpp"
#include "tarvenel/text/unicode.hpp"

namespace tarvenel::store::catalogue {
namespace {

// The search text is folded by the same SQL function as the stored names, so that a letter the
// dictionary folds (Ł, Đ, İ, ...) matches itself; "%" and "_" typed by the user stay wildcards.
// The 500 items are chosen before their barcodes and prices are joined.
constexpr std::string_view SELECT_ITEM_LIST = R"(
WITH chosen AS (
    SELECT i.*
      FROM item i
     WHERE i.tenant_id = $1
       AND ($3 OR i.active)
       AND ($2::text IS NULL
            OR tarvenel_fold(i.name) LIKE '%' || tarvenel_fold($2) || '%'
            OR tarvenel_fold(i.sku) LIKE '%' || tarvenel_fold($2) || '%')
       AND ($4::text IS NULL
            OR ($4 = '' AND i.category_id IS NULL)
            OR i.category_id IN (SELECT id FROM item_category WHERE tenant_id = $1 AND code = $4))
     ORDER BY i.name
     LIMIT 500
)
SELECT i.id, i.sku, i.name, tc.code AS tax_class, tc.id AS tax_class_id, i.uom,
       COALESCE((SELECT array_agg(b.barcode ORDER BY b.barcode) FROM item_barcode b
                  WHERE b.tenant_id = i.tenant_id AND b.item_id = i.id), '{}') AS barcodes,
       cur.unit_price_minor, cur.valid_from AS price_valid_from,
       nxt.unit_price_minor AS next_price_minor, nxt.valid_from AS next_price_from,
       i.ceiling_kind, i.ceiling_minor, i.age_restricted, i.active,
       c.id AS category_id, c.code AS category_code, c.name AS category_name,
       i.reorder_level_milli, i.reorder_qty_milli
  FROM chosen i
  JOIN tax_class tc ON tc.id = i.tax_class_id
  LEFT JOIN item_category c ON c.id = i.category_id
  LEFT JOIN LATERAL (
      SELECT e.unit_price_minor, e.valid_from
        FROM price_list_entry e JOIN price_list l ON l.id = e.price_list_id
       WHERE l.tenant_id = i.tenant_id AND l.channel = 'in_store' AND e.item_id = i.id
         AND e.valid_from <= now() AND (e.valid_to IS NULL OR e.valid_to > now())
       ORDER BY e.valid_from DESC, e.id DESC
       LIMIT 1) cur ON TRUE
  LEFT JOIN LATERAL (
      SELECT e.unit_price_minor, e.valid_from
        FROM price_list_entry e JOIN price_list l ON l.id = e.price_list_id
       WHERE l.tenant_id = i.tenant_id AND l.channel = 'in_store' AND e.item_id = i.id
         AND e.valid_from > now()
       ORDER BY e.valid_from, e.id DESC
       LIMIT 1) nxt ON TRUE
 ORDER BY i.name)";

// Lists each tax class with the rate version in force today. The left join keeps a class that has
// no such version, with a null rate and treatment. The last day is included: a version with
// valid_to 31 March still applies on 31 March, whereas a price entry has already ended at its
// valid_to. If versions overlap, the one that started last wins. load_tax_classes reads the
// columns by position, so their order matters.
constexpr std::string_view SELECT_TAX_CLASS_LIST = R"(
SELECT c.id, c.code, c.description, v.rate_bps, v.treatment
  FROM tax_class c
  LEFT JOIN LATERAL (
      SELECT rate_bps, treatment FROM tax_rate_version
       WHERE tax_class_id = c.id AND valid_from <= CURRENT_DATE
         AND (valid_to IS NULL OR valid_to >= CURRENT_DATE)
       ORDER BY valid_from DESC
       LIMIT 1) v ON TRUE
 WHERE c.tenant_id = $1
 ORDER BY c.code)";

// Used by both insert_item_row and save_new_item, each with its own parameter list, so a new
// column means changing both in the same order. The active flag is not listed and takes the
// table's default.
constexpr std::string_view INSERT_ITEM = R"(
INSERT INTO item (id, tenant_id, sku, name, tax_class_id, uom, ceiling_kind, ceiling_minor, ceiling_currency,
                  age_restricted, category_id, reorder_level_milli, reorder_qty_milli)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13))";

// There is no tenant parameter, so from the SKU on each number is one lower than in INSERT_ITEM:
// the SKU is $3 there and $2 here. The row is found by id alone, which is why save_item checks the
// tenant first.
constexpr std::string_view UPDATE_ITEM = R"(
UPDATE item
   SET sku = $2, name = $3, tax_class_id = $4, uom = $5, ceiling_kind = $6, ceiling_minor = $7,
       ceiling_currency = $8, age_restricted = $9, category_id = $10, reorder_level_milli = $11,
       reorder_qty_milli = $12
 WHERE id = $1)";

// The price in force first, then the queued ones by start: the first above the ceiling is named.
// Ties of a start go to the later entry, as every reader of prices breaks them.
constexpr std::string_view PRICES_ABOVE_CEILING = R"(
WITH entries AS (
    SELECT e.id, e.unit_price_minor, e.valid_from, e.valid_to
      FROM price_list_entry e JOIN price_list l ON l.id = e.price_list_id
     WHERE l.tenant_id = $2 AND l.channel = 'in_store' AND e.item_id = $1
), current AS (
    SELECT unit_price_minor FROM entries
     WHERE valid_from <= now() AND (valid_to IS NULL OR valid_to > now())
     ORDER BY valid_from DESC, id DESC
     LIMIT 1
)
SELECT unit_price_minor FROM (
    SELECT unit_price_minor, 0 AS rank, NULL::timestamptz AS valid_from FROM current
    UNION ALL
    SELECT unit_price_minor, 1, valid_from FROM entries WHERE valid_from > now()
) p
 WHERE unit_price_minor > $3
 ORDER BY rank, valid_from
 LIMIT 1)";

// Compared exactly as written, so "Kilogram" or "kg" is refused.
constexpr std::array<std::string_view, 5> UNITS = {"each", "kilogram", "gram", "litre", "millilitre"};
constexpr std::array<std::string_view, 2> CEILING_KINDS = {"gazetted", "mrp"};

// The size is deduced from the array, so one function serves both lists above.
template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& set, std::string_view v) {
    for (auto s : set)
        if (s == v) return true;
    return false;
}

// Shared by validate_item and save_item so that both refuse in the same words. Amounts are printed
// as the stored integers: price 1250 against an mrp ceiling of 1200 reads "price 1250 is above the
// mrp of 1200, ...".
std::string above_ceiling(int64_t price, std::string_view kind, int64_t ceiling) {
    return fmt::format("price {} is above the {} of {}, so it could never be sold", price, kind, ceiling);
}

// The currency of a ceiling is the tenant's, and only stored with an amount.
std::optional<std::string> ceiling_currency(const SaveItem& body, const std::string& currency) {
    // An update that drops the amount therefore also sets the stored currency to null.
    if (body.ceiling_minor) return currency;
    return std::nullopt;
}

// Columns are read by name, so SELECT_ITEM_LIST may reorder them but must keep its aliases. The
// types follow the joins: whatever comes from a left join is optional, since it is null when
// nothing matched.
ItemListing item_listing(const db::Row& row) {
    ItemListing out;
    out.id = row.get<Uuid>("id");
    out.sku = row.get<std::string>("sku");
    out.name = row.get<std::string>("name");
    out.tax_class = row.get<std::string>("tax_class");
    out.tax_class_id = row.get<Uuid>("tax_class_id");
    out.uom = row.get<std::string>("uom");
    // Never null, because the query turns a missing aggregate into an empty array.
    out.barcodes = row.get<std::vector<std::string>>("barcodes");
    // Null together with price_valid_from when no in_store entry is in force; the next_ pair is
    // null in the same way when none is queued.
    out.unit_price_minor = row.get<std::optional<int64_t>>("unit_price_minor");
    out.price_valid_from = row.get<std::optional<Instant>>("price_valid_from");
    out.next_price_minor = row.get<std::optional<int64_t>>("next_price_minor");
    out.next_price_from = row.get<std::optional<Instant>>("next_price_from");
    out.ceiling_kind = row.get<std::optional<std::string>>("ceiling_kind");
    out.ceiling_minor = row.get<std::optional<int64_t>>("ceiling_minor");
    out.age_restricted = row.get<bool>("age_restricted");
    out.active = row.get<bool>("active");
    out.category_id = row.get<std::optional<Uuid>>("category_id");
    out.category_code = row.get<std::optional<std::string>>("category_code");
    out.category_name = row.get<std::optional<std::string>>("category_name");
    out.reorder_level_milli = row.get<std::optional<int64_t>>("reorder_level_milli");
    out.reorder_qty_milli = row.get<std::optional<int64_t>>("reorder_qty_milli");
    return out;
}

// The SKU's uniqueness rests on the constraint alone: of two racing writes of one SKU, the one
// that loses, a creation or a change, gets the text.
void write_item_row(db::Executor& tx, std::string_view sql, const db::Params& params, std::string_view sku) {
    try {
        tx.execute(sql, params);
    } catch (const db::DbError& e) {
        // Matches the constraint by its name in the schema. If it is renamed there, a duplicate
        // SKU falls through to the rethrow and loses its readable text.
        if (e.constraint() == "item_tenant_id_sku_key") {
            throw ApiError::bad_request(fmt::format("SKU '{}' is already in use", sku));
        }
        // Other database errors keep their type, so a failure that has nothing to do with the SKU
        // is not reported as a duplicate.
        throw;
    }
}

}  // namespace

std::vector<ItemListing> load_items(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view code,
                                    const ItemQuery& query) {
    // The query uses the tenant that store_scope settles on, not the optional argument itself.
    const Uuid tenant_id = store_scope(pool, code, tenant).tenant_id;
    std::optional<std::string> search;
    // Without q the parameter stays null and the SQL skips the text filter.
    if (query.q) search = unicode::trim(*query.q);
    // "" stands for "only items without a category"; null for no filter.
    std::optional<std::string> category;
    // Three outcomes: "none" after trimming selects items without a category, blank text means no
    // filter, and other text is taken as a code in upper case, so " dairy " becomes "DAIRY". Only
    // the lower-case word is special: "None" is looked up as the code "NONE". An unknown code
    // gives an empty list and no error.
    if (query.category) {
        std::string trimmed = unicode::trim(*query.category);
        if (trimmed == "none") {
            category = "";
        } else if (!trimmed.empty()) {
            category = unicode::to_upper(trimmed);
        }
    }
    std::vector<ItemListing> out;
    // The order of the values fixes $1 to $4 in the SQL: tenant, search text, inactive flag,
    // category.
    for (const auto& row : pool.query(SELECT_ITEM_LIST, {tenant_id, search, query.include_inactive, category})) {
        out.push_back(item_listing(row));
    }
    return out;
}

std::vector<TaxClassListing> load_tax_classes(db::Database& pool, const std::optional<Uuid>& tenant,
                                              std::string_view code) {
    const Uuid tenant_id = store_scope(pool, code, tenant).tenant_id;
    std::vector<TaxClassListing> out;
    for (const auto& row : pool.query(SELECT_TAX_CLASS_LIST, {tenant_id})) {
        // Positions follow the column order of SELECT_TAX_CLASS_LIST as well as the member order
        // of TaxClassListing, so the three must change together.
        out.push_back({row.get<Uuid>(0), row.get<std::string>(1), row.get<std::string>(2),
                       row.get<std::optional<int32_t>>(3), row.get<std::optional<std::string>>(4)});
    }
    return out;
}

// Looks at the body alone and needs no database, so the writers below call it before anything
// else. The order of the checks matters: the later ones rely on what the earlier ones have ruled
// out.
void validate_item(const SaveItem& item) {
    // Text made only of spaces counts as missing, here and for the name.
    if (unicode::trim(item.sku).empty()) throw ApiError::bad_request("an item needs a SKU");
    if (unicode::trim(item.name).empty()) throw ApiError::bad_request("an item needs a name");
    if (!one_of(UNITS, item.uom)) {
        throw ApiError::bad_request(fmt::format("'{}' is not a unit this till can sell in", item.uom));
    }
    if (item.unit_price_minor <= 0) throw ApiError::bad_request("a selling price must be greater than zero");
    // True when exactly one of the two is set. Past this point a kind implies an amount, which is
    // what allows both to be dereferenced below and in save_item.
    if (item.ceiling_kind.has_value() != item.ceiling_minor.has_value()) {
        throw ApiError::bad_request("a price ceiling needs both a kind and an amount");
    }
    if (item.ceiling_kind) {
        if (!one_of(CEILING_KINDS, *item.ceiling_kind)) {
            throw ApiError::bad_request(fmt::format("'{}' is not a kind of price ceiling", *item.ceiling_kind));
        }
        // A price equal to the ceiling passes: with a ceiling of 500, 500 is accepted and 501
        // refused. As the price is at least 1 by now, a ceiling of zero or less always fails here.
        if (item.unit_price_minor > *item.ceiling_minor) {
            throw ApiError::bad_request(above_ceiling(item.unit_price_minor, *item.ceiling_kind, *item.ceiling_minor));
        }
    }
}

// The code is matched as given, without the trimming and upper-casing that category codes get. The
// tenant is part of the condition, so another tenant's class with the same code is not found.
Uuid tax_class_id_by_code(db::Executor& tx, const Uuid& tenant_id, std::string_view code) {
    auto row = tx.query_opt("SELECT id FROM tax_class WHERE tenant_id = $1 AND code = $2", {tenant_id, code});
    if (!row) throw ApiError::not_found("tax class", std::string(code));
    return row->get<Uuid>(0);
}

std::optional<Uuid> category_id_by_code(db::Executor& tx, const Uuid& tenant_id,
                                        const std::optional<std::string>& code) {
    // No code and a blank code both mean an item without a category; only a code that is given but
    // unknown is an error.
    if (!code) return std::nullopt;
    const std::string trimmed = unicode::trim(*code);
    if (trimmed.empty()) return std::nullopt;
    auto row = tx.query_opt("SELECT id FROM item_category WHERE tenant_id = $1 AND code = $2",
                            {tenant_id, unicode::to_upper(trimmed)});
    // The error quotes the trimmed text as the user typed it, not the upper-case form that was
    // searched for.
    if (!row) throw ApiError::not_found("category", trimmed);
    return row->get<Uuid>(0);
}

// Adds the codes one at a time and throws at the first that cannot be added, so earlier ones are
// already inserted and the caller must abandon its transaction. A code listed twice conflicts with
// its own first entry: refuse throws on it, skip passes over it.
void insert_item_barcode(db::Executor& tx, const std::vector<std::string>& barcodes, const Uuid& tenant_id,
                         const Uuid& item_id, OwnBarcode own) {
    for (const auto& entry : barcodes) {
        const std::string barcode = unicode::trim(entry);
        // Blank entries are dropped and not stored.
        if (barcode.empty()) continue;
        // A conflict leaves the transaction usable; who holds the code decides what it means.
        const auto inserted = tx.query(
            "INSERT INTO item_barcode (tenant_id, barcode, item_id) VALUES ($1, $2, $3) "
            "ON CONFLICT (tenant_id, barcode) DO NOTHING RETURNING item_id",
            {tenant_id, barcode, item_id});
        // RETURNING gives a row only for a real insert, so an empty result means the code is
        // already held within this tenant.
        if (!inserted.empty()) continue;
        if (own == OwnBarcode::skip) {
            // The insert does not tell who holds the code, so it is looked up. If the holder is
            // another item, or is no longer there, the code is refused below.
            auto holder = tx.query_opt("SELECT item_id FROM item_barcode WHERE tenant_id = $1 AND barcode = $2",
                                       {tenant_id, barcode});
            if (holder && holder->get<Uuid>(0) == item_id) continue;
        }
        throw ApiError::bad_request(fmt::format("barcode {} is already assigned to another item", barcode));
    }
}

// Unlike write_item_row this does not translate a duplicate SKU: the DbError goes to the caller as
// it is. SKU and name come as arguments and are used in place of the body's own.
void insert_item_row(db::Executor& tx, const Uuid& id, const Uuid& tenant_id, std::string_view sku,
                     std::string_view name, const Uuid& tax_class_id, const std::optional<Uuid>& category_id,
                     const SaveItem& body, const std::string& currency) {
    tx.execute(INSERT_ITEM, {id, tenant_id, sku, name, tax_class_id, body.uom, body.ceiling_kind, body.ceiling_minor,
                             ceiling_currency(body, currency), body.age_restricted, category_id,
                             body.reorder_level_milli, body.reorder_qty_milli});
}

CreatedItem save_new_item(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view code,
                          const SaveItem& body) {
    validate_item(body);
    const Uuid tenant_id = store_scope(pool, code, tenant).tenant_id;
    // The scope and the currency are read through the pool before the transaction begins, so the
    // call does not ask for a second connection while it holds one.
    const std::string currency = tenant_base_currency(pool, tenant_id);
    auto tx = pool.begin();
    const Uuid tax_class_id = tax_class_id_by_code(tx, tenant_id, body.tax_class);
    const auto category_id = category_id_by_code(tx, tenant_id, body.category_code);
    // Made here and not by the database, so the barcodes and the price can refer to the item
    // without reading the id back.
    const Uuid id = Uuid::v7();
    tx.savepoint("new_item");
    write_item_row(tx, INSERT_ITEM,
                   {id, tenant_id, body.sku, body.name, tax_class_id, body.uom, body.ceiling_kind, body.ceiling_minor,
                    ceiling_currency(body, currency), body.age_restricted, category_id, body.reorder_level_milli,
                    body.reorder_qty_milli},
                   body.sku);
    tx.release("new_item");
    insert_item_barcode(tx, body.barcodes, tenant_id, id);
    // The first price starts at once, so the item has no gap without one.
    set_item_price(tx, currency, tenant_id, id, body.unit_price_minor, now());
    // Item, barcodes and first price appear together. A throw from any step above leaves this line
    // unreached.
    tx.commit();
    return {id, body.sku};
}

// Replaces the item's fields and its whole barcode set, but leaves its price entries alone.
// Optional fields missing from the body are written as null, not kept.
Uuid save_item(db::Database& pool, const Uuid& tenant_id, const Uuid& id, const SaveItem& body) {
    validate_item(body);
    // UPDATE_ITEM and the barcode delete go by id alone, so this check is what keeps a caller to
    // its own tenant's items.
    if (!pool.query_opt("SELECT 1 FROM item WHERE id = $1 AND tenant_id = $2", {id, tenant_id})) {
        throw ApiError::not_found("item", id.str());
    }
    const std::string currency = tenant_base_currency(pool, tenant_id);
    auto tx = pool.begin();
    const Uuid tax_class_id = tax_class_id_by_code(tx, tenant_id, body.tax_class);
    const auto category_id = category_id_by_code(tx, tenant_id, body.category_code);
    write_item_row(tx, UPDATE_ITEM,
                   {id, body.sku, body.name, tax_class_id, body.uom, body.ceiling_kind, body.ceiling_minor,
                    ceiling_currency(body, currency), body.age_restricted, category_id, body.reorder_level_milli,
                    body.reorder_qty_milli},
                   body.sku);
    // The body's price is not applied, so the prices that are or will be charged must meet the
    // new ceiling: the one in force now and every queued one.
    if (body.ceiling_minor) {
        // With 900 in force and 1100 queued, a ceiling of 1000 is refused naming 1100, and a
        // ceiling of 800 naming 900. The item row is already updated at this point, but the throw
        // comes before the commit.
        if (auto above = tx.query_opt(PRICES_ABOVE_CEILING, {id, tenant_id, *body.ceiling_minor})) {
            throw ApiError::bad_request(above_ceiling(above->get<int64_t>(0), *body.ceiling_kind, *body.ceiling_minor));
        }
    }
    // The old codes go first because the insert runs in refuse mode, where a code the item already
    // holds would count as taken. An empty list leaves the item without barcodes.
    tx.execute("DELETE FROM item_barcode WHERE item_id = $1", {id});
    insert_item_barcode(tx, body.barcodes, tenant_id, id);
    tx.commit();
    return id;
}

// Flips the flag inside one statement, so concurrent calls each act on the stored value and not on
// a stale copy. It is not repeatable: a second call undoes the first.
RetiredItem toggle_item(db::Database& pool, const Uuid& tenant_id, const Uuid& id) {
    auto row = pool.query_opt("UPDATE item SET active = NOT active WHERE id = $1 AND tenant_id = $2 RETURNING active",
                              {id, tenant_id});
    // No row came back, so the id is unknown or belongs to another tenant; the reply does not tell
    // which.
    if (!row) throw ApiError::not_found("item", id.str());
    return {id, row->get<bool>(0)};
}

}  // namespace tarvenel::store::catalogue
