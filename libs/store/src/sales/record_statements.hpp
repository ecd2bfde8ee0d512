#pragma once
// The statements that record a sale, in the order a bill runs them (a credit note's own reads stay
// beside their caller in record.cpp). They live here, not in record.cpp, so that the bills
// benchmark runs this very text beside the server instead of a copy that drifts from it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "tarvenel/base/json.hpp"
#include "tarvenel/base/time.hpp"
#include "tarvenel/base/uuid.hpp"

namespace tarvenel::store::sales::statements {

// The store and till, their bill numbering and the first duplicate check, with the items the
// lines name ($5) and the category each stands in, in one read: a row per item found, or one with
// no item. The category is the one the reports group by (a category that reads as none and
// Uncategorised goes with the items without one). The shift ($6) and the customer ($7) the bill
// names come back only when they are the store's tenant's: their keys alone would take another
// tenant's. A repeat of the bill comes back as document_id, document_number and fiscal_state, the
// names LOCK_SERIES answers it under too. Read by these names: no two columns share one.
inline constexpr std::string_view FIND_TILL = R"(
SELECT s.tenant_id, s.id AS store_id, t.id AS till_id, s.invoice_prefix, s.invoice_digits::integer AS invoice_digits,
       d.id AS document_id, d.number AS document_number, f.state AS fiscal_state, i.sku, i.id AS item_id,
       CASE WHEN c.code = 'none' AND c.name = 'Uncategorised' THEN NULL ELSE c.id END AS category_id,
       sh.id AS shift_id, cu.id AS customer_id
  FROM store s
  JOIN till t ON t.store_id = s.id
  LEFT JOIN sale_document d ON d.tenant_id = s.tenant_id AND d.client_ref = $3
  LEFT JOIN fiscal_entry f ON f.document_id = d.id
  LEFT JOIN item i ON i.tenant_id = s.tenant_id AND i.sku = ANY($5::text[])
  LEFT JOIN item_category c ON c.id = i.category_id
  LEFT JOIN shift sh ON sh.id = $6 AND sh.tenant_id = s.tenant_id
  LEFT JOIN customer cu ON cu.id = $7 AND cu.tenant_id = s.tenant_id
 WHERE s.code = $1 AND t.code = $2 AND ($4::uuid IS NULL OR s.tenant_id = $4))";

inline constexpr std::string_view LOCK_TILL = "SELECT id FROM till WHERE id = $1 FOR UPDATE";

// After the till's lock, in one statement: creates the series when missing and locks it (the no-op
// update takes the row lock and answers the latest committed value), and looks for a repeat of
// the bill once more. The statement's fresh snapshot sees a repeat that committed while the lock
// was awaited. A repeat leaves the series as it stood: its transaction is rolled back.
inline constexpr std::string_view LOCK_SERIES = R"(
WITH series AS (
    INSERT INTO document_series (tenant_id, till_id, fiscal_year, next_sequence)
    SELECT t.tenant_id, t.id, $2, 1 FROM till t WHERE t.id = $1
    ON CONFLICT (till_id, fiscal_year) DO UPDATE SET next_sequence = document_series.next_sequence
    RETURNING next_sequence)
SELECT s.next_sequence, d.id AS document_id, d.number AS document_number, f.state AS fiscal_state
  FROM series s
  LEFT JOIN sale_document d ON d.tenant_id = $3 AND d.client_ref = $4
  LEFT JOIN fiscal_entry f ON f.document_id = d.id)";

// The series moves past the number with the document's insert, and the store's device is made when
// the store has none yet, for the outbox record at the bill's end. The device is inserted only
// when none is seen: an insert that meets the existing row in the unique index waits until the
// bill holding that row commits, and so would lengthen every bill. Its parameters are those of
// NewDocument, in the order that declares them.
inline constexpr std::string_view INSERT_DOCUMENT = R"(
WITH raise AS (
    UPDATE document_series SET next_sequence = GREATEST(next_sequence, $21::integer + 1)
     WHERE till_id = $4 AND fiscal_year = $9),
device AS (
    INSERT INTO sync_device (id, tenant_id, store_id, kind, last_sequence)
    SELECT $22, $2, $3, 'store_server', 0
     WHERE NOT EXISTS (SELECT 1 FROM sync_device WHERE store_id = $3 AND kind = 'store_server')
    ON CONFLICT (store_id) WHERE kind = 'store_server' DO NOTHING)
INSERT INTO sale_document (id, tenant_id, store_id, till_id, cashier_id, customer_id, kind, number, fiscal_year,
                           issued_at, reverses_id, customer_reg_id, currency, taxable_minor, tax_minor, gross_minor,
                           round_off_minor, payable_minor, client_ref, shift_id)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20))";

// The document's row: its columns in their order, then the sequence the series moves past and the
// id of a store device made with it.
struct NewDocument {
    Uuid id;
    Uuid tenant_id;
    Uuid store_id;
    Uuid till_id;
    Uuid cashier_id;
    std::optional<Uuid> customer_id;
    std::string kind;
    std::string number;
    std::string fiscal_year;
    Instant issued_at;
    std::optional<Uuid> reverses_id;
    std::optional<std::string> customer_reg_id;
    std::string currency;
    std::int64_t taxable_minor = 0;
    std::int64_t tax_minor = 0;
    std::int64_t gross_minor = 0;
    std::int64_t round_off_minor = 0;
    std::int64_t payable_minor = 0;
    Uuid client_ref;
    std::optional<Uuid> shift_id;
    std::int32_t sequence = 0;
    Uuid device_id;

    db::Params params() const {
        return {id,         tenant_id,     store_id,    till_id,     cashier_id,      customer_id,
                kind,       number,        fiscal_year, issued_at,   reverses_id,     customer_reg_id,
                currency,   taxable_minor, tax_minor,   gross_minor, round_off_minor, payable_minor,
                client_ref, shift_id,      sequence,    device_id};
    }
};

// The lines' and taxes' record sets are read out of their JSON once each, and every insert below
// takes its rows from them. The fiscal entry goes in with them when $12 says the till sent one.
inline constexpr std::string_view INSERT_ROWS =
    R"(
WITH l AS MATERIALIZED (
    SELECT * FROM jsonb_to_recordset($2::jsonb) AS x(id uuid, line_no integer, item_id uuid, category_id uuid,
                                                     description text, qty_milli bigint, uom text,
                                                     unit_price_minor bigint, discount_minor bigint,
                                                     taxable_minor bigint, tax_minor bigint, gross_minor bigint,
                                                     reverses_line_no integer, return_disposition text,
                                                     promotion_code text, manual_discount_minor bigint)),
t AS MATERIALIZED (
    SELECT * FROM jsonb_to_recordset($3::jsonb) AS x(line_id uuid, component text, rate_bps integer,
                                                     amount_minor bigint)),
lines AS (
    INSERT INTO sale_line (id, document_id, line_no, item_id, description, qty_milli, uom, unit_price_minor,
                           discount_minor, taxable_minor, tax_minor, gross_minor, reverses_line_no,
                           return_disposition, promotion_code, manual_discount_minor)
    SELECT l.id, $1, l.line_no, l.item_id, l.description, l.qty_milli, l.uom, l.unit_price_minor, l.discount_minor,
           l.taxable_minor, l.tax_minor, l.gross_minor, l.reverses_line_no, l.return_disposition, l.promotion_code,
           l.manual_discount_minor
      FROM l
    RETURNING id),
taxes AS (
    INSERT INTO sale_line_tax (line_id, component, rate_bps, amount_minor)
    SELECT t.line_id, t.component, t.rate_bps, t.amount_minor FROM t
    RETURNING line_id),
-- The document's tax per rate, for the VAT return: a line's taxable once per rate it carries and
-- once under the lowest of its rates. Worked out from the same record sets, as the rows above
-- are not visible to this statement.
rates AS (
    INSERT INTO sale_document_rate (document_id, rate_bps, taxable_minor, tax_minor, first_taxable_minor)
    SELECT $1, r.rate_bps, sum(l.taxable_minor), sum(r.tax),
           COALESCE(sum(l.taxable_minor) FILTER (WHERE r.first_of_line), 0)
      FROM (SELECT t.line_id, t.rate_bps, sum(t.amount_minor) AS tax,
                   row_number() OVER (PARTITION BY t.line_id ORDER BY t.rate_bps) = 1 AS first_of_line
              FROM t
             GROUP BY t.line_id, t.rate_bps) r
      JOIN l ON l.id = r.line_id
     GROUP BY r.rate_bps),
-- The document's lines per item, with its store, time and kind, and the item's category with
-- whether the item is the document's first in it, for the reports that add up items over long
-- periods. Each row adds itself to the store's day and month of its item, rows that bills at every
-- till share: they go in by item, so two bills take those rows in one order and never deadlock.
items AS (
    INSERT INTO sale_document_item (document_id, item_id, store_id, issued_at, kind, category_id, leads, qty_milli,
                                    taxable_minor, tax_minor, gross_minor)
    SELECT $1, g.item_id, $5, $6, $7, g.category_id,
           row_number() OVER (PARTITION BY g.category_id ORDER BY g.item_id) = 1, g.qty, g.taxable, g.tax, g.gross
      FROM (SELECT l.item_id, l.category_id, sum(l.qty_milli) AS qty, sum(l.taxable_minor) AS taxable,
                   sum(l.tax_minor) AS tax, sum(l.gross_minor) AS gross
              FROM l
             GROUP BY l.item_id, l.category_id) g
     ORDER BY g.item_id),
fiscal AS (
    INSERT INTO fiscal_entry (document_id, tenant_id, jurisdiction, state, payload, payload_hash, issued_at)
    SELECT $1, $8, $9, 'pending', $10, $11, $6 WHERE $12::boolean
    ON CONFLICT DO NOTHING)
)"
    R"(INSERT INTO tender (id, document_id, method, amount_minor, currency, tendered_minor, tendered_currency, reference,
                    masked, idempotency_key)
SELECT x.id, $1, x.method, x.amount_minor, x.currency, x.tendered_minor, x.tendered_currency, x.reference, x.masked,
       x.idempotency_key
  FROM jsonb_to_recordset($4::jsonb) AS x(id uuid, method text, amount_minor bigint, currency text,
                                          tendered_minor bigint, tendered_currency text, reference text,
                                          masked text, idempotency_key text))";

// The rows of INSERT_ROWS's record sets, each member under the name of its record set's column.
struct LineRow {
    Uuid id;
    std::int32_t line_no = 0;
    Uuid item_id;
    std::optional<Uuid> category_id;
    std::string description;
    std::int64_t qty_milli = 0;
    std::string uom;
    std::int64_t unit_price_minor = 0;
    std::int64_t discount_minor = 0;
    std::int64_t taxable_minor = 0;
    std::int64_t tax_minor = 0;
    std::int64_t gross_minor = 0;
    std::optional<std::int32_t> reverses_line_no;
    std::optional<std::string> return_disposition;
    std::optional<std::string> promotion_code;
    std::optional<std::int64_t> manual_discount_minor;
};

struct TaxRow {
    Uuid line_id;
    std::string component;
    std::int32_t rate_bps = 0;
    std::int64_t amount_minor = 0;
};

struct TenderRow {
    Uuid id;
    std::string method;
    std::int64_t amount_minor = 0;
    std::string currency;
    std::optional<std::int64_t> tendered_minor;
    std::optional<std::string> tendered_currency;
    std::optional<std::string> reference;
    std::optional<std::string> masked;
    std::optional<std::string> idempotency_key;
};

constexpr auto json_record(const LineRow*) {
    return json::record(
        "LineRow", json::required("id", &LineRow::id), json::required("line_no", &LineRow::line_no),
        json::required("item_id", &LineRow::item_id), json::optional("category_id", &LineRow::category_id),
        json::required("description", &LineRow::description), json::required("qty_milli", &LineRow::qty_milli),
        json::required("uom", &LineRow::uom), json::required("unit_price_minor", &LineRow::unit_price_minor),
        json::required("discount_minor", &LineRow::discount_minor),
        json::required("taxable_minor", &LineRow::taxable_minor), json::required("tax_minor", &LineRow::tax_minor),
        json::required("gross_minor", &LineRow::gross_minor),
        json::optional("reverses_line_no", &LineRow::reverses_line_no),
        json::optional("return_disposition", &LineRow::return_disposition),
        json::optional("promotion_code", &LineRow::promotion_code),
        json::optional("manual_discount_minor", &LineRow::manual_discount_minor));
}

constexpr auto json_record(const TaxRow*) {
    return json::record("TaxRow", json::required("line_id", &TaxRow::line_id),
                        json::required("component", &TaxRow::component), json::required("rate_bps", &TaxRow::rate_bps),
                        json::required("amount_minor", &TaxRow::amount_minor));
}

constexpr auto json_record(const TenderRow*) {
    return json::record(
        "TenderRow", json::required("id", &TenderRow::id), json::required("method", &TenderRow::method),
        json::required("amount_minor", &TenderRow::amount_minor), json::required("currency", &TenderRow::currency),
        json::optional("tendered_minor", &TenderRow::tendered_minor),
        json::optional("tendered_currency", &TenderRow::tendered_currency),
        json::optional("reference", &TenderRow::reference), json::optional("masked", &TenderRow::masked),
        json::optional("idempotency_key", &TenderRow::idempotency_key));
}

// The last statement before the commit: from here on the bill holds the store's device row, so
// the store's outbox numbers follow the order of the commits without a gap.
inline constexpr std::string_view APPEND_OUTBOX = R"(
WITH device AS (
    UPDATE sync_device SET last_sequence = last_sequence + 1, last_seen_at = now()
     WHERE store_id = $1 AND kind = 'store_server'
    RETURNING id, last_sequence)
INSERT INTO sync_outbox (device_id, sequence, aggregate, aggregate_id, payload)
SELECT id, last_sequence, 'document', $2, $3::jsonb FROM device)";

// The outbox record's payload ($3).
struct OutboxDocument {
    Uuid number_client_ref;
    std::int64_t payable_minor = 0;
    std::string currency;
    Instant issued_at;
};

constexpr auto json_record(const OutboxDocument*) {
    return json::record("OutboxDocument", json::required("number_client_ref", &OutboxDocument::number_client_ref),
                        json::required("payable_minor", &OutboxDocument::payable_minor),
                        json::required("currency", &OutboxDocument::currency),
                        json::required("issued_at", &OutboxDocument::issued_at));
}

}  // namespace tarvenel::store::sales::statements
