/*
 * Creates draft purchases and reads them back, as a store's list or one at a time with its lines.
 * Creation is one transaction: lock the store's row, draw the number, write the head, write the
 * lines while adding up their amounts, then put the sums on the head and commit. Both readings go
 * through read_purchase_row, so their queries must name the same head columns. One table of status
 * words serves the database text and the JSON alike.
 */
#include "purchasing/purchases.hpp"

#include <fmt/format.h>

#include <array>

#include "core/error.hpp"
#include "core/store_scope.hpp"
#include "parties/parties.hpp"
#include "setup/numbering.hpp"
#include "stock/movement_writer.hpp"
#include "tarvenel/text/unicode.hpp"

namespace tarvenel::store::purchasing {
namespace {

using stock::fits_int64;
using stock::Wide;

// Indexed by the enum's value, so the order must stay that of PurchaseStatus: draft 0, received 1,
// cancelled 2. Reordering one without the other would make status_text and parse_purchase_status
// exchange meanings.
constexpr std::array<std::string_view, 3> STATUS_WORDS = {"draft", "received", "cancelled"};

constexpr std::string_view LOCK_STORE = "SELECT id FROM store WHERE id = $1 FOR UPDATE";

// The sums are not named here; SET_SUMS fills them in once the lines have been added up, in the
// same transaction.
constexpr std::string_view INSERT_PURCHASE = R"(
INSERT INTO purchase (id, tenant_id, store_id, supplier_id, number, supplier_ref, status, currency, notes)
VALUES ($1, $2, $3, $4, $5, $6, 'draft', $7, $8))";

constexpr std::string_view SUPPLIER_OF_TENANT = "SELECT 1 FROM supplier WHERE id = $1 AND tenant_id = $2";

// The name and unit found here are copied into the purchase line, so a later change to the item
// leaves them as they were. The sku is not copied: SELECT_LINES takes it from the item as it is
// now.
constexpr std::string_view ITEM_BY_SKU = "SELECT id, name, uom FROM item WHERE tenant_id = $1 AND sku = $2";

constexpr std::string_view INSERT_LINE = R"(
INSERT INTO purchase_line (id, purchase_id, line_no, item_id, description, qty_milli, uom, unit_cost_minor,
                           taxable_minor, tax_minor, total_minor)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11))";

constexpr std::string_view SET_SUMS = R"(
UPDATE purchase SET taxable_minor = $2, tax_minor = $3, gross_minor = $4 WHERE id = $1)";

// Both sides of the search are folded by the one SQL function, so the typed text and the stored
// names agree on every letter, including those the server's own table does not know.
constexpr std::string_view SELECT_PURCHASES = R"(
SELECT p.*, s.name AS supplier_name,
       (SELECT count(*) FROM purchase_line l WHERE l.purchase_id = p.id)::bigint AS lines
  FROM purchase p
  JOIN supplier s ON s.id = p.supplier_id
  JOIN store st ON st.id = p.store_id
 CROSS JOIN (SELECT '%' || tarvenel_fold($3::text) || '%' AS pattern) q
 WHERE st.code = $1 AND ($4::uuid IS NULL OR st.tenant_id = $4)
   AND ($2::text IS NULL OR p.status = $2)
   AND (q.pattern IS NULL OR tarvenel_fold(p.number) LIKE q.pattern OR tarvenel_fold(s.name) LIKE q.pattern
        OR tarvenel_fold(p.supplier_ref) LIKE q.pattern)
 ORDER BY p.ordered_at DESC
 LIMIT 200)";

constexpr std::string_view SELECT_PURCHASE = R"(
SELECT p.*, s.name AS supplier_name,
       (SELECT count(*) FROM purchase_line l WHERE l.purchase_id = p.id)::bigint AS lines
  FROM purchase p
  JOIN supplier s ON s.id = p.supplier_id
 WHERE p.id = $1 AND p.tenant_id = $2)";

constexpr std::string_view SELECT_LINES = R"(
SELECT l.line_no, i.sku, l.description, l.qty_milli, l.uom, l.unit_cost_minor, l.taxable_minor, l.tax_minor,
       l.total_minor
  FROM purchase_line l
  JOIN item i ON i.id = l.item_id
 WHERE l.purchase_id = $1
 ORDER BY l.line_no)";

PurchaseStatus read_status(const db::Row& row, std::string_view column) {
    const std::string text = row.get<std::string>(column);
    const auto status = parse_purchase_status(text);
    // A word outside the table raises an error instead of passing for a draft, which could then be
    // received or cancelled.
    if (!status) throw db::DbError(fmt::format("purchase status '{}' is none of the three", text));
    return *status;
}

// The stored number of a new purchase of the store, read after the store's row is locked so that
// two creations number one after the other.
std::string next_purchase_number(db::Transaction& tx, const StoreScope& store, std::string_view code) {
    // The row lock lasts until the transaction ends, so it also covers the insert of the purchase
    // that carries the number.
    tx.execute(LOCK_STORE, {store.store_id});
    const std::int64_t sequence = setup::next_document_number(tx, store.store_id, "purchase");
    return setup::format_office_number(setup::number_format_lookup(tx, store.tenant_id, "purchase"), code, sequence);
}

void insert_purchase(db::Transaction& tx, const Uuid& id, const StoreScope& store, const std::string& number,
                     const SavePurchase& body) {
    // The key alone would take another tenant's supplier.
    if (!tx.query_opt(SUPPLIER_OF_TENANT, {body.supplier_id, store.tenant_id})) {
        throw ApiError::not_found("supplier", body.supplier_id.str());
    }
    try {
        tx.execute(INSERT_PURCHASE,
                   {id, store.tenant_id, store.store_id, body.supplier_id, number,
                    parties::optional_text(body.supplier_ref), store.base_currency, unicode::trim(body.notes)});
    } catch (const db::DbError& e) {
        if (e.is_unique_violation()) throw ApiError::bad_request("that purchase number is already used");
        // The supplier can still disappear between the check above and this insert; the foreign
        // key then catches it, and the caller gets the same answer as from the check.
        if (e.is_foreign_key_violation()) throw ApiError::not_found("supplier", body.supplier_id.str());
        throw;
    }
}

// The running sums of the lines written so far, kept past 64 bits so that a line that takes them
// out of range is refused rather than wrapped.
struct Sums {
    Wide taxable = 0;
    Wide tax = 0;
};

}  // namespace

// The value is used as an index without a range check, so it must be one of the enumerators.
std::string_view status_text(PurchaseStatus status) { return STATUS_WORDS[static_cast<std::size_t>(status)]; }

// The comparison is exact: "draft" gives the first status, while "Draft" or an empty text gives
// none.
std::optional<PurchaseStatus> parse_purchase_status(std::string_view text) {
    for (std::size_t i = 0; i < STATUS_WORDS.size(); ++i) {
        if (STATUS_WORDS[i] == text) return static_cast<PurchaseStatus>(i);
    }
    return std::nullopt;
}

void to_json(nlohmann::json& j, PurchaseStatus status) { j = std::string(status_text(status)); }
void to_json(nlohmann::ordered_json& j, PurchaseStatus status) { j = std::string(status_text(status)); }

PurchaseView read_purchase_row(const db::Row& row) {
    std::int64_t lines = 0;
    try {
        // The column is looked up by name inside the try, because a query without a `lines` column
        // makes the lookup itself throw.
        lines = parties::lenient_count(row, row.column("lines"));
    } catch (const db::DbError&) {
        lines = 0;  // no such column
    }
    return PurchaseView{.id = row.get<Uuid>("id"),
                        .number = row.get<std::string>("number"),
                        .supplier_ref = row.get<std::optional<std::string>>("supplier_ref"),
                        .supplier_id = row.get<Uuid>("supplier_id"),
                        .supplier_name = row.get<std::string>("supplier_name"),
                        .status = read_status(row, "status"),
                        .ordered_at = row.get<Instant>("ordered_at"),
                        .received_at = row.get<std::optional<Instant>>("received_at"),
                        .currency = row.get<std::string>("currency"),
                        .taxable_minor = row.get<std::int64_t>("taxable_minor"),
                        .tax_minor = row.get<std::int64_t>("tax_minor"),
                        .gross_minor = row.get<std::int64_t>("gross_minor"),
                        .notes = row.get<std::string>("notes"),
                        .lines = lines};
}

CreatedPurchase add_purchase(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view store_code,
                             const SavePurchase& body) {
    // Checked before the transaction begins, so an empty purchase neither locks the store nor
    // draws a number.
    if (body.lines.empty()) throw ApiError::bad_request("a purchase needs at least one line");

    auto tx = pool.begin();
    const StoreScope store = store_scope(tx, store_code, tenant);
    const std::string number = next_purchase_number(tx, store, store_code);
    const Uuid id = Uuid::v7();
    insert_purchase(tx, id, store, number, body);

    Sums sums;
    for (std::size_t i = 0; i < body.lines.size(); ++i) {
        const SaveLine& line = body.lines[i];
        const std::size_t line_no = i + 1;
        // Quantities are in thousandths, so the smallest accepted one is 1, which is 0.001 of a
        // unit.
        if (line.qty_milli < 1) throw ApiError::bad_request(fmt::format("line {} has no quantity", line_no));
        auto item = tx.query_opt(ITEM_BY_SKU, {store.tenant_id, line.sku});
        if (!item) throw ApiError::not_found("item", line.sku);

        // The product is formed in the wide type, then divided because the quantity is in
        // thousandths. For example, 2500 at a unit cost of 399 gives 997500 / 1000 = 997, the half
        // being dropped; with a tax of 50 the total is 1047. The cut is made per line, so two such
        // lines add up to 1994, not 1995.
        const Wide taxable = Wide{line.qty_milli} * line.unit_cost_minor / 1000;
        const Wide total = taxable + line.tax_minor;
        sums.taxable += taxable;
        sums.tax += line.tax_minor;
        // The casts to 64 bits below rely on this check. The running sums are tested as well as
        // the line, since lines that fit one by one can still add up to too much, and so can
        // taxable and tax together.
        if (!fits_int64(taxable) || !fits_int64(total) || !fits_int64(sums.taxable) || !fits_int64(sums.tax) ||
            !fits_int64(sums.taxable + sums.tax)) {
            throw ApiError::bad_request(fmt::format(fmt::runtime(LINE_TOO_LARGE), line_no));
        }
        // Lines are numbered from 1 in the order of the request, the same number the error
        // messages above use.
        tx.execute(INSERT_LINE,
                   {Uuid::v7(), id, static_cast<std::int64_t>(line_no), item->get<Uuid>(0), item->get<std::string>(1),
                    line.qty_milli, item->get<std::string>(2), line.unit_cost_minor, static_cast<std::int64_t>(taxable),
                    line.tax_minor, static_cast<std::int64_t>(total)});
    }
    tx.execute(SET_SUMS, {id, static_cast<std::int64_t>(sums.taxable), static_cast<std::int64_t>(sums.tax),
                          static_cast<std::int64_t>(sums.taxable + sums.tax)});
    tx.commit();
    return {id, number};
}

std::vector<PurchaseView> load_purchases(db::Executor& db, const std::optional<Uuid>& tenant,
                                         std::string_view store_code, const PurchaseQuery& query) {
    std::optional<std::string> status;
    // An empty status, as a form with no choice made would send, becomes null and so sets no
    // filter.
    if (query.status && !query.status->empty()) status = query.status;
    std::vector<PurchaseView> out;
    // The arguments stand for $1 to $4 in this order. A null search text makes the whole pattern
    // null, since joining text with null gives null in SQL, and a null pattern lets all rows
    // through. A null status or tenant likewise switches off its own condition.
    for (const auto& row : db.query(SELECT_PURCHASES, {store_code, status, parties::optional_text(query.q), tenant})) {
        out.push_back(read_purchase_row(row));
    }
    return out;
}

PurchaseDetail load_purchase(db::Executor& db, const Uuid& tenant_id, const Uuid& id) {
    auto head = db.query_opt(SELECT_PURCHASE, {id, tenant_id});
    // This must come before the lines are read: SELECT_LINES knows just the purchase id, so the
    // tenant is checked by the head query alone.
    if (!head) throw ApiError::not_found("purchase", id.str());
    PurchaseDetail detail{read_purchase_row(*head), {}};
    for (const auto& row : db.query(SELECT_LINES, {id})) {
        detail.items.push_back({row.get<std::int32_t>(0), row.get<std::string>(1), row.get<std::string>(2),
                                row.get<std::int64_t>(3), row.get<std::string>(4), row.get<std::int64_t>(5),
                                row.get<std::int64_t>(6), row.get<std::int64_t>(7), row.get<std::int64_t>(8)});
    }
    return detail;
}

}  // namespace tarvenel::store::purchasing
