// The VAT return of a period and the purchases per supplier. Debit notes raise the tax owed, so the
// VAT report counts them beside sales; the ledger's income and expense entries add output and
// input tax on their own dates.

#include "reports/vat.hpp"

#include <fmt/format.h>

#include "core/error.hpp"

namespace tarvenel::store::reports {

namespace {

// A line with two components (or two at one rate) must not have its taxable counted twice: the
// per-rate rows of each document (kept as its components are written) count a line's taxable
// once per rate and once under the lowest of its rates. They are read by the range of the
// period's document ids, as lines are, and a credit note's rows count against the others.
const std::string OUTPUT_TAX =
    fmt::format(R"(
WITH {}
SELECT r.rate_bps,
       (sum(CASE WHEN d.credit THEN -r.taxable_minor ELSE r.taxable_minor END) FILTER (WHERE d.in_period))::bigint
           AS taxable,
       (sum(CASE WHEN d.credit THEN -r.tax_minor ELSE r.tax_minor END) FILTER (WHERE d.in_period))::bigint AS tax,
       COALESCE(sum(CASE WHEN d.credit THEN -r.first_taxable_minor ELSE r.first_taxable_minor END)
                    FILTER (WHERE d.in_period), 0)::bigint AS taxable_once
  FROM sale_document_rate r
  JOIN d ON d.id = r.document_id
 WHERE {}
 GROUP BY r.rate_bps
HAVING bool_or(d.in_period)
 ORDER BY r.rate_bps DESC)",
                period_documents("('tax_invoice','bill_of_supply','credit_note','debit_note')"),
                within_document_ids("r.document_id"));

constexpr std::string_view OUTPUT_TAX_FROM_SUMMARIES = R"(
SELECT r.rate_bps, sum(r.taxable_minor)::bigint AS taxable, sum(r.tax_minor)::bigint AS tax,
       COALESCE(sum(r.first_taxable_minor), 0)::bigint AS taxable_once
  FROM sale_day_rate r
 WHERE r.store_id = $1 AND r.day BETWEEN $2 AND $3
 GROUP BY r.rate_bps
 ORDER BY r.rate_bps DESC)";

const std::string INPUT_PURCHASES = fmt::format(R"(
SELECT COALESCE(sum(p.tax_minor), 0)::bigint
  FROM purchase p
 WHERE p.store_id = $1 AND p.status = 'received'
   AND {})",
                                                local_day_filter("p.received_at"));

// Ledger entries carry a plain date, compared as it is. Both directions are named, so that the
// index by store, direction and date reads the period's entries of each, not the store's whole
// ledger.
constexpr std::string_view LEDGER_TAX = R"(
SELECT COALESCE(sum(e.tax_minor) FILTER (WHERE e.direction = 'expense'), 0)::bigint AS expenses,
       COALESCE(sum(e.tax_minor) FILTER (WHERE e.direction = 'income'), 0)::bigint AS income
  FROM ledger_entry e
 WHERE e.store_id = $1
   AND e.direction IN ('expense', 'income')
   AND e.voided_at IS NULL
   AND e.entry_date BETWEEN $2 AND $3)";

// Deliveries and returns are summed per supplier first; every supplier of the store's tenant,
// retired ones too, then gets its row when it delivered or its returns add up to more than zero.
const std::string PURCHASES = fmt::format(R"(
WITH p AS (
    SELECT x.supplier_id, count(*) AS deliveries, sum(x.gross_minor) AS received, sum(x.tax_minor) AS tax
      FROM purchase x
     WHERE x.store_id = $1 AND x.status = 'received'
       AND {}
     GROUP BY x.supplier_id
), r AS (
    SELECT y.supplier_id, sum(y.gross_minor) AS returned
      FROM purchase_return y
     WHERE y.store_id = $1
       AND {}
     GROUP BY y.supplier_id
)
SELECT sup.name AS supplier,
       COALESCE(p.deliveries, 0)::bigint AS deliveries,
       COALESCE(p.received, 0)::bigint AS received,
       COALESCE(p.tax, 0)::bigint AS tax,
       COALESCE(r.returned, 0)::bigint AS returned
  FROM supplier sup
  JOIN store s ON s.tenant_id = sup.tenant_id AND s.id = $1
  LEFT JOIN p ON p.supplier_id = sup.id
  LEFT JOIN r ON r.supplier_id = sup.id
 WHERE COALESCE(p.deliveries, 0) > 0 OR COALESCE(r.returned, 0) > 0
 ORDER BY received DESC, sup.name)",
                                          local_day_filter("x.received_at"), local_day_filter("y.returned_at"));

constexpr std::string_view VAT_TOTALS = "the totals of a VAT report";
constexpr std::string_view PURCHASE_TOTALS = "the totals of a purchases report";

}  // namespace

VatReport load_vat_report(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view code,
                          const ReportPeriod& period_query, Source source) {
    auto tx = begin_snapshot(pool);
    const LocalPeriod period = resolve_local_period(tx, tenant, code, period_query);
    const db::Params params = period_params(period);
    VatReport out{
        .currency = store_base_currency(tx, period.store_id), .from = period.start, .to = period.end, .lines = {}};

    std::int64_t taxable_once = 0;
    const db::Result output = source_of(tx, period, source) == Source::documents
                                  ? tx.query(OUTPUT_TAX, params)
                                  : tx.query(OUTPUT_TAX_FROM_SUMMARIES, summary_params(period));
    for (const auto& row : output) {
        VatLine line{row.get<std::int32_t>("rate_bps"), row.get<std::int64_t>("taxable"), row.get<std::int64_t>("tax")};
        taxable_once = add_minor(taxable_once, row.get<std::int64_t>("taxable_once"), VAT_TOTALS);
        out.tax_minor = add_minor(out.tax_minor, line.tax_minor, VAT_TOTALS);
        out.lines.push_back(line);
    }
    out.taxable_minor = taxable_once;
    out.gross_minor = add_minor(taxable_once, out.tax_minor, VAT_TOTALS);

    out.input_purchases_minor = tx.query_one(INPUT_PURCHASES, params).get<std::int64_t>(0);
    const auto ledger = tx.query_one(LEDGER_TAX, {period.store_id, period.start, period.end});
    out.input_expenses_minor = ledger.get<std::int64_t>("expenses");
    out.tax_minor = add_minor(out.tax_minor, ledger.get<std::int64_t>("income"), VAT_TOTALS);
    out.input_total_minor = add_minor(out.input_purchases_minor, out.input_expenses_minor, VAT_TOTALS);
    out.net_payable_minor = subtract_minor(out.tax_minor, out.input_total_minor, VAT_TOTALS);
    tx.commit();
    return out;
}

PurchasesReport load_purchases_report(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view code,
                                      const ReportPeriod& period_query) {
    auto tx = begin_snapshot(pool);
    const LocalPeriod period = resolve_local_period(tx, tenant, code, period_query);
    PurchasesReport out{.currency = {}, .from = period.start, .to = period.end, .rows = {}};
    for (const auto& row : tx.query(PURCHASES, period_params(period))) {
        SupplierPurchases r{row.get<std::string>("supplier"), row.get<std::int64_t>("deliveries"),
                            row.get<std::int64_t>("received"), row.get<std::int64_t>("tax"),
                            row.get<std::int64_t>("returned")};
        r.net_minor = subtract_minor(r.received_minor, r.returned_minor, "the net of a supplier's purchases");
        out.received_minor = add_minor(out.received_minor, r.received_minor, PURCHASE_TOTALS);
        out.returned_minor = add_minor(out.returned_minor, r.returned_minor, PURCHASE_TOTALS);
        out.tax_minor = add_minor(out.tax_minor, r.tax_minor, PURCHASE_TOTALS);
        out.rows.push_back(std::move(r));
    }
    out.currency = store_base_currency(tx, period.store_id);
    tx.commit();
    return out;
}

}  // namespace tarvenel::store::reports
