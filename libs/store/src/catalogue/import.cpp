// Item import: a whole catalogue file, already split into rows by the client, applied in one
// transaction. Each row creates, updates or reprices an item, or is refused with its reason; the
// import is kept only when no row was refused and it was not a dry run.

#include "catalogue/import.hpp"

#include <fmt/format.h>

#include <unordered_map>
#include <utility>

#include "core/error.hpp"
#include "core/store_scope.hpp"
#include "tarvenel/money/money.hpp"
#include "tarvenel/text/unicode.hpp"

namespace tarvenel::store::catalogue {
namespace {

// Matches the SKU without regard to case. The price comes from a subquery rather than a join, so
// an item with no in-store price in force still gives a row, with a null price. A price counts
// from valid_from up to but not including valid_to; where several are in force the latest start
// wins, then the highest id.
constexpr std::string_view SELECT_EXISTING = R"(
SELECT i.id,
       (SELECT e.unit_price_minor
          FROM price_list_entry e JOIN price_list l ON l.id = e.price_list_id
         WHERE l.tenant_id = i.tenant_id AND l.channel = 'in_store' AND e.item_id = i.id
           AND e.valid_from <= now() AND (e.valid_to IS NULL OR e.valid_to > now())
         ORDER BY e.valid_from DESC, e.id DESC
         LIMIT 1) AS price
  FROM item i
 WHERE i.tenant_id = $1 AND upper(i.sku) = upper($2)
 LIMIT 1)";

// Overwrites every listed column, so an optional value absent from the row clears what was stored.
// The SKU keeps its stored spelling, and the price is left to set_item_price.
constexpr std::string_view UPDATE_IMPORTED_ITEM = R"(
UPDATE item
   SET name = $2, tax_class_id = $3, uom = $4, ceiling_kind = $5, ceiling_minor = $6, ceiling_currency = $7,
       age_restricted = $8, category_id = $9, reorder_level_milli = $10, reorder_qty_milli = $11
 WHERE id = $1)";

// A look-up that finds nothing refuses the row. A failed statement is not a refusal: it has
// aborted the transaction, so it ends the request (it arrives here as db::DbError, not caught).
template <class F>
auto looked_up(F&& lookup, std::optional<std::string>& refusal) -> std::optional<decltype(lookup())> {
    try {
        return lookup();
    } catch (const ApiError& e) {
        // Only not_found becomes a refusal; an ApiError of another kind ends the whole import.
        if (e.kind() != ApiError::Kind::not_found) throw;
        refusal = e.text();
        return std::nullopt;
    }
}

}  // namespace

// Refusals are collected rather than thrown, so one run reports on every row. Rows after a refused
// one are still written inside the transaction, which lets a dry run go through the same
// statements as a real one.
ImportReport run_import(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view code,
                        const ImportRequest& body) {
    if (body.rows.empty()) throw ApiError::bad_request("that file had no rows in it");
    if (body.rows.size() > IMPORT_ROW_LIMIT) {
        throw ApiError::bad_request(
            fmt::format("{} rows is more than one import can carry; split the file into {}-row parts", body.rows.size(),
                        IMPORT_ROW_LIMIT));
    }
    const Uuid tenant_id = store_scope(pool, code, tenant).tenant_id;
    const std::string currency = tenant_base_currency(pool, tenant_id);
    // Taken once, so that every price set by this import starts at the same instant however long
    // the loop runs.
    const Instant start = now();
    auto tx = pool.begin();

    ImportReport report;
    report.dry_run = body.dry_run;
    report.rows.reserve(body.rows.size());
    std::unordered_map<std::string, int64_t> seen;
    seen.reserve(body.rows.size());

    for (std::size_t i = 0; i < body.rows.size(); ++i) {
        const SaveItem& row = body.rows[i];
        const int64_t line = static_cast<int64_t>(i) + 2;
        ImportRowResult result{line, unicode::trim(row.sku), "", ""};
        // Moves result into the report, so the caller must go straight to the next row: carrying
        // on would use a moved-from result and report the row twice.
        auto refuse = [&](std::string detail) {
            result.action = "refused";
            result.detail = std::move(detail);
            ++report.refused;
            report.rows.push_back(std::move(result));
        };

        // Upper-cased because SELECT_EXISTING ignores case too: "ab1" and "AB1" would reach the
        // same item. The SKU is noted before validation, so a row refused later still counts as
        // seen.
        auto [at, fresh] = seen.try_emplace(unicode::to_upper(result.sku), line);
        if (!fresh) {
            const int64_t earlier = std::exchange(at->second, line);
            refuse(fmt::format("SKU '{}' is also on line {}", result.sku, earlier));
            continue;
        }
        try {
            validate_item(row);
        } catch (const ApiError& e) {
            refuse(e.text());
            continue;
        }

        std::optional<Uuid> existing;
        std::optional<int64_t> price_in_force;
        if (auto found = tx.query_opt(SELECT_EXISTING, {tenant_id, result.sku})) {
            existing = found->get<Uuid>(0);
            price_in_force = found->get<std::optional<int64_t>>(1);
        }

        std::optional<std::string> refusal;
        const auto tax_class_id =
            looked_up([&] { return tax_class_id_by_code(tx, tenant_id, row.tax_class); }, refusal);
        if (!tax_class_id) {
            refuse(std::move(*refusal));
            continue;
        }
        // The outer optional tells only whether the look-up succeeded; the value inside is passed
        // on as it was returned.
        const auto category_id =
            looked_up([&] { return category_id_by_code(tx, tenant_id, row.category_code); }, refusal);
        if (!category_id) {
            refuse(std::move(*refusal));
            continue;
        }

        const std::string name = unicode::trim(row.name);
        std::optional<std::string> ceiling_currency;
        // Set only along with a ceiling, so an item without one has no ceiling currency either.
        if (row.ceiling_minor) ceiling_currency = currency;
        // The writes below are not wrapped in a catch: an error from them leaves the function and
        // drops the transaction, instead of refusing the row.
        if (!existing) {
            const Uuid id = Uuid::v7();
            insert_item_row(tx, id, tenant_id, result.sku, name, *tax_class_id, *category_id, row, currency);
            insert_item_barcode(tx, row.barcodes, tenant_id, id, OwnBarcode::skip);
            set_item_price(tx, currency, tenant_id, id, row.unit_price_minor, start);
            result.action = "create";
            result.detail = fmt::format("new item at {}", money::format_minor(row.unit_price_minor));
            ++report.created;
        } else {
            tx.execute(UPDATE_IMPORTED_ITEM,
                       {*existing, name, *tax_class_id, row.uom, row.ceiling_kind, row.ceiling_minor, ceiling_currency,
                        row.age_restricted, *category_id, row.reorder_level_milli, row.reorder_qty_milli});
            insert_item_barcode(tx, row.barcodes, tenant_id, *existing, OwnBarcode::skip);
            // An empty price_in_force never equals a number, so an existing item without a price
            // takes the reprice branch. With 250 in force, a row at 250 is an update and sets no
            // new price, while a row at 300 is a reprice.
            if (price_in_force == row.unit_price_minor) {
                result.action = "update";
                result.detail = "details updated, price unchanged";
                ++report.updated;
            } else {
                set_item_price(tx, currency, tenant_id, *existing, row.unit_price_minor, start);
                result.action = "reprice";
                result.detail = price_in_force ? fmt::format("{} → {}", money::format_minor(*price_in_force),
                                                             money::format_minor(row.unit_price_minor))
                                               : fmt::format("priced at {}", money::format_minor(row.unit_price_minor));
                ++report.repriced;
            }
        }
        report.rows.push_back(std::move(result));
    }

    // Otherwise the transaction is dropped, which rolls it back: a refused row or a dry run keeps
    // nothing.
    if (!body.dry_run && report.refused == 0) tx.commit();
    // The counts and actions are returned even when nothing was kept, and then tell what the rows
    // would have done.
    return report;
}

}  // namespace tarvenel::store::catalogue
