// The reports of what a store sold: sales grouped five ways, payments by method, top items.
//
// A document's day is its local date in the store's zone. The routes read the summaries kept per
// store and local day as the documents are written (sale_day_total, sale_day_tender, and the items'
// per day and per month), so a report costs what its period holds, not the history before it.
//
// The statements over the documents stay beside them, as their check: each selects the period's
// documents on the index of (store, issued_at) through the UTC range that holds the period in any
// zone, and groups them by their local date keeping the groups of the period's days, or by
// their key with the local-day test as a flag (see period_documents); the zone is bound as text
// once rather than read from a join for every row.

#include "reports/sales.hpp"

#include <fmt/format.h>

#include <array>

#include "core/error.hpp"

namespace tarvenel::store::reports {

namespace {

constexpr std::string_view SALE_KINDS = "('tax_invoice','bill_of_supply','credit_note')";

// The documents' money summed per local day and `{key}` over the UTC range; the groups of the
// period's days are then summed per row of the answer.
std::string documents_by_day(std::string_view key) {
    return fmt::format(R"(
WITH g AS MATERIALIZED (
    SELECT (d.issued_at AT TIME ZONE $4::text)::date AS day, {} AS k,
           count(*) FILTER (WHERE d.kind <> 'credit_note') AS bills,
           count(*) FILTER (WHERE d.kind = 'credit_note') AS refunds,
           sum(CASE WHEN d.kind = 'credit_note' THEN -d.taxable_minor ELSE d.taxable_minor END) AS taxable,
           sum(CASE WHEN d.kind = 'credit_note' THEN -d.tax_minor ELSE d.tax_minor END) AS tax,
           sum(CASE WHEN d.kind = 'credit_note' THEN -d.gross_minor ELSE d.gross_minor END) AS gross
      FROM sale_document d
     WHERE d.store_id = $1
       AND d.kind IN {}
       AND d.issued_at >= $5 AND d.issued_at < $6
     GROUP BY 1, 2
))",
                       key, SALE_KINDS);
}

// The documents' money summed per `{key}` over the UTC range, with the local-day test as a flag:
// the sums count the period's documents only, and a key needs one of them to give a row. A
// local day beside each key would make a group per day and key, hundreds of thousands over a
// year. The inner selects are kept apart (OFFSET 0) so that each row's local time and its test
// are worked out once, not again in every sum and in a key read from it (`d.local`).
std::string documents_by_key(std::string_view key) {
    return fmt::format(R"(
WITH g AS MATERIALIZED (
    SELECT {} AS k,
           count(*) FILTER (WHERE d.in_period AND d.kind <> 'credit_note') AS bills,
           count(*) FILTER (WHERE d.in_period AND d.kind = 'credit_note') AS refunds,
           sum(CASE WHEN d.kind = 'credit_note' THEN -d.taxable_minor ELSE d.taxable_minor END)
               FILTER (WHERE d.in_period) AS taxable,
           sum(CASE WHEN d.kind = 'credit_note' THEN -d.tax_minor ELSE d.tax_minor END) FILTER (WHERE d.in_period) AS tax,
           sum(CASE WHEN d.kind = 'credit_note' THEN -d.gross_minor ELSE d.gross_minor END)
               FILTER (WHERE d.in_period) AS gross
      FROM (SELECT r.*, r.local::date BETWEEN $2 AND $3 AS in_period
              FROM (SELECT d.kind, d.cashier_id, d.till_id, d.taxable_minor, d.tax_minor, d.gross_minor,
                           d.issued_at AT TIME ZONE $4::text AS local
                      FROM sale_document d
                     WHERE d.store_id = $1
                       AND d.kind IN {}
                       AND d.issued_at >= $5 AND d.issued_at < $6
                    OFFSET 0) r
            OFFSET 0) d
     GROUP BY 1
    HAVING bool_or(d.in_period)
))",
                       key, SALE_KINDS);
}

constexpr std::string_view GROUP_SUMS = R"(
       sum(g.bills)::bigint AS bills, sum(g.refunds)::bigint AS refunds, sum(g.taxable)::bigint AS taxable,
       sum(g.tax)::bigint AS tax, sum(g.gross)::bigint AS gross)";

// The summaries' answer to the same: the period's rows of sale_day_total per local day and `{key}`.
std::string summaries_by_day() {
    return R"(
WITH g AS MATERIALIZED (
    SELECT t.day, sum(t.bills) AS bills, sum(t.refunds) AS refunds, sum(t.taxable_minor) AS taxable,
           sum(t.tax_minor) AS tax, sum(t.gross_minor) AS gross
      FROM sale_day_total t
     WHERE t.store_id = $1 AND t.day BETWEEN $2 AND $3
     GROUP BY t.day
))";
}

std::string summaries_by_key(std::string_view key) {
    return fmt::format(R"(
WITH g AS MATERIALIZED (
    SELECT {} AS k, sum(t.bills) AS bills, sum(t.refunds) AS refunds, sum(t.taxable_minor) AS taxable,
           sum(t.tax_minor) AS tax, sum(t.gross_minor) AS gross
      FROM sale_day_total t
     WHERE t.store_id = $1 AND t.day BETWEEN $2 AND $3
     GROUP BY 1
))",
                       key);
}

// The period's rows of the items' summaries: its whole months from sale_month_item, its days before
// the first and after the last of them from sale_day_item. The months are those from the first
// that starts within the period to the last that ends within it; without one, every day of the
// period is read by day.
std::string summarised_items() {
    constexpr std::string_view FIRST_MONTH =
        "CASE WHEN extract(day FROM $2::date) = 1 THEN $2::date "
        "ELSE (date_trunc('month', $2::date::timestamp) + interval '1 month')::date END";
    constexpr std::string_view AFTER_MONTHS = "date_trunc('month', ($3::date + 1)::timestamp)::date";
    constexpr std::string_view COLUMNS =
        "x.item_id, x.category_id, x.bills, x.refunds, x.qty_milli, x.taxable_minor, x.tax_minor, x.gross_minor";
    return fmt::format(R"(
    SELECT {2} FROM sale_month_item x WHERE x.store_id = $1 AND x.month >= {0} AND x.month < {1}
    UNION ALL
    SELECT {2} FROM sale_day_item x WHERE x.store_id = $1 AND x.day >= $2 AND x.day <= $3 AND x.day < {0}
    UNION ALL
    SELECT {2} FROM sale_day_item x WHERE x.store_id = $1 AND x.day >= GREATEST({0}, {1}) AND x.day <= $3)",
                       FIRST_MONTH, AFTER_MONTHS, COLUMNS);
}

// Money of the lines, per category of the line's item as it stands now; a bill counts
// once in each category it touched. The lines come summed per document and item as the
// bill writer keeps them (see period_items). Each row also holds the category its item
// stood in when sold and whether it was the document's first row in it: while no item of
// a document has moved since, its leading rows count it once per category. One pass over
// the period's rows sums them per item and category when sold, sorting none of them; only
// those few groups then meet the items. The documents with an item that moved (none,
// mostly, and then the pass below is not run) have their rows read again by document and
// counted as distinct documents in place of their leading rows. A category whose code and
// name read as the row of items without one is grouped with those items, as the texts
// would group it (codes are unique within a tenant, so no other two ids share a row).
//
// Both sources give the first CTE, `p`: per item and the category it stood in when sold, the
// period's bills, refunds and money, and whether the period holds any of its rows; the statement
// after it is the same.
std::string by_category(std::string_view p) {
    return fmt::format(R"({},
r AS MATERIALIZED (
    SELECT p.*, n.category_id AS now_in, p.category_id IS DISTINCT FROM n.category_id AS moved
      FROM p
      JOIN item i ON i.id = p.item_id
      LEFT JOIN item_category c ON c.id = i.category_id
     CROSS JOIN LATERAL (SELECT CASE WHEN c.code = 'none' AND c.name = 'Uncategorised' THEN NULL
                                     ELSE c.id END AS category_id) n
),
k AS MATERIALIZED (
    SELECT r.now_in AS category_id,
           COALESCE(sum(r.bills) FILTER (WHERE NOT r.moved), 0) AS bills,
           COALESCE(sum(r.refunds) FILTER (WHERE NOT r.moved), 0) AS refunds,
           sum(r.taxable) AS taxable, sum(r.tax) AS tax, sum(r.gross) AS gross, bool_or(r.in_period) AS in_period
      FROM r
     GROUP BY r.now_in
),
-- The documents with an item that moved: their rows, read by document, counted as distinct
-- documents in place of the leading rows the pass above counted for them.
moved AS (
    SELECT DISTINCT y.document_id
      FROM sale_document_item y
      JOIN r ON r.item_id = y.item_id AND r.moved AND r.category_id IS NOT DISTINCT FROM y.category_id
     WHERE y.store_id = $1 AND y.kind IN {} AND y.issued_at >= $5 AND y.issued_at < $6
       AND EXISTS (SELECT 1 FROM r WHERE r.moved)
),
fix AS (
    SELECT n.category_id,
           count(DISTINCT x.document_id) FILTER (WHERE x.kind <> 'credit_note' AND x.in_period)
             - count(*) FILTER (WHERE x.leads AND x.category_id IS NOT DISTINCT FROM n.category_id
                                  AND x.kind <> 'credit_note' AND x.in_period) AS bills,
           count(DISTINCT x.document_id) FILTER (WHERE x.kind = 'credit_note' AND x.in_period)
             - count(*) FILTER (WHERE x.leads AND x.category_id IS NOT DISTINCT FROM n.category_id
                                  AND x.kind = 'credit_note' AND x.in_period) AS refunds
      FROM moved m
      JOIN LATERAL (SELECT y.*, (y.issued_at AT TIME ZONE $4::text)::date BETWEEN $2 AND $3 AS in_period
                      FROM sale_document_item y WHERE y.document_id = m.document_id) x ON TRUE
      JOIN item i ON i.id = x.item_id
      LEFT JOIN item_category c ON c.id = i.category_id
     CROSS JOIN LATERAL (SELECT CASE WHEN c.code = 'none' AND c.name = 'Uncategorised' THEN NULL
                                     ELSE c.id END AS category_id) n
     GROUP BY n.category_id
),
g AS MATERIALIZED (
    SELECT k.category_id, k.bills + COALESCE(f.bills, 0) AS bills, k.refunds + COALESCE(f.refunds, 0) AS refunds,
           k.taxable, k.tax, k.gross, k.in_period
      FROM k
      LEFT JOIN fix f ON f.category_id IS NOT DISTINCT FROM k.category_id
)
SELECT COALESCE(c.code, 'none') AS key, COALESCE(c.name, 'Uncategorised') AS label,
       sum(g.bills)::bigint AS bills, sum(g.refunds)::bigint AS refunds, sum(g.taxable)::bigint AS taxable,
       sum(g.tax)::bigint AS tax, sum(g.gross)::bigint AS gross
  FROM g
  LEFT JOIN item_category c ON c.id = g.category_id
 GROUP BY 1, 2
HAVING bool_or(g.in_period)
 ORDER BY gross DESC)",
                       p, SALE_KINDS);
}

const std::string CATEGORY_FROM_DOCUMENTS = by_category(fmt::format(R"(
WITH p AS MATERIALIZED (
    SELECT s.item_id, s.category_id,
           count(*) FILTER (WHERE s.leads AND NOT s.credit AND s.in_period) AS bills,
           count(*) FILTER (WHERE s.leads AND s.credit AND s.in_period) AS refunds,
           sum(CASE WHEN s.credit THEN -s.taxable_minor ELSE s.taxable_minor END) FILTER (WHERE s.in_period) AS taxable,
           sum(CASE WHEN s.credit THEN -s.tax_minor ELSE s.tax_minor END) FILTER (WHERE s.in_period) AS tax,
           sum(CASE WHEN s.credit THEN -s.gross_minor ELSE s.gross_minor END) FILTER (WHERE s.in_period) AS gross,
           bool_or(s.in_period) AS in_period
      FROM ({}) s
     GROUP BY s.item_id, s.category_id
))",
                                                                    period_items(SALE_KINDS)));

const std::string CATEGORY_FROM_SUMMARIES = by_category(fmt::format(R"(
WITH p AS MATERIALIZED (
    SELECT s.item_id, s.category_id, sum(s.bills) AS bills, sum(s.refunds) AS refunds,
           sum(s.taxable_minor) AS taxable, sum(s.tax_minor) AS tax, sum(s.gross_minor) AS gross, true AS in_period
      FROM ({}) s
     GROUP BY s.item_id, s.category_id
))",
                                                                    summarised_items()));

// The answer's rows from `g` (documents_by_day, documents_by_key or their summaries' twins).
constexpr std::string_view BY_DAY = R"(
SELECT to_char(g.day, 'YYYY-MM-DD') AS key, to_char(g.day, 'DD Mon YYYY') AS label,{}
  FROM g
 WHERE g.day BETWEEN $2 AND $3
 GROUP BY g.day
 ORDER BY g.day)";
constexpr std::string_view BY_HOUR = R"(
SELECT lpad(g.k::text, 2, '0') AS key, lpad(g.k::text, 2, '0') || ':00' AS label,{}
  FROM g
 GROUP BY g.k
 ORDER BY g.k)";
constexpr std::string_view BY_CASHIER = R"(
SELECT COALESCE(u.id::text, 'none') AS key, COALESCE(u.display_name, 'No cashier recorded') AS label,{}
  FROM g
  LEFT JOIN app_user u ON u.id = g.k
 GROUP BY 1, 2
 ORDER BY 1)";
constexpr std::string_view BY_TILL = R"(
SELECT t.code AS key, t.name AS label,{}
  FROM g
  JOIN till t ON t.id = g.k
 GROUP BY 1, 2
 ORDER BY 1)";

std::string rows_of(std::string_view g, std::string_view rows) {
    return std::string(g) + fmt::format(fmt::runtime(rows), GROUP_SUMS);
}

struct Grouping {
    std::string_view by;
    std::string documents;               // the statement over the documents: period_params
    std::string summaries;               // over the summaries: the store and the two days
    bool summaries_take_period = false;  // the summaries' statement takes period_params too
};

// The five statements, each put together once from fixed texts; the request only picks one.
const std::array<Grouping, 5>& groupings() {
    static const std::array<Grouping, 5> table = {
        Grouping{"day", rows_of(documents_by_day("0"), BY_DAY), rows_of(summaries_by_day(), BY_DAY)},
        Grouping{"hour", rows_of(documents_by_key("extract(hour FROM d.local)::int"), BY_HOUR),
                 rows_of(summaries_by_key("t.hour::int"), BY_HOUR)},
        Grouping{"cashier", rows_of(documents_by_key("d.cashier_id"), BY_CASHIER),
                 rows_of(summaries_by_key("t.cashier_id"), BY_CASHIER)},
        Grouping{"till", rows_of(documents_by_key("d.till_id"), BY_TILL),
                 rows_of(summaries_by_key("t.till_id"), BY_TILL)},
        // The moved documents' rows are read from the documents by either source.
        Grouping{"category", CATEGORY_FROM_DOCUMENTS, CATEGORY_FROM_SUMMARIES, true},
    };
    return table;
}

const Grouping& grouping(std::string_view by) {
    for (const auto& g : groupings()) {
        if (g.by == by) return g;
    }
    throw ApiError::bad_request(
        fmt::format("sales can be grouped by day, hour, cashier, till or category \u2014 not {}", by));
}

const std::string PAYMENTS = fmt::format(R"(
WITH {}
SELECT tn.method,
       count(*) FILTER (WHERE NOT d.credit AND d.in_period)::bigint AS count,
       (sum(CASE WHEN d.credit THEN -tn.amount_minor ELSE tn.amount_minor END) FILTER (WHERE d.in_period))::bigint
           AS amount,
       (sum(CASE WHEN d.credit THEN tn.amount_minor ELSE 0 END) FILTER (WHERE d.in_period))::bigint AS refunded
  FROM tender tn
  JOIN d ON d.id = tn.document_id
 WHERE {}
 GROUP BY tn.method
HAVING bool_or(d.in_period)
 ORDER BY amount DESC)",
                                         period_documents(SALE_KINDS), within_document_ids("tn.document_id"));

// The top items of `g`, summed per item, per (sku, name) as the answer names items.
constexpr std::string_view TOP_ITEMS_BY_NAME =
    R"(SELECT i.sku, i.name, sum(g.qty)::bigint AS qty, sum(g.gross)::bigint AS gross
  FROM g
  JOIN item i ON i.id = g.item_id
 GROUP BY i.sku, i.name
 ORDER BY gross DESC
 LIMIT 20)";

// Summed per item first, from the lines kept per document and item, then per (sku, name) as the
// answer names items.
const std::string TOP_ITEMS = fmt::format(R"(
WITH g AS MATERIALIZED (
    SELECT s.item_id,
           sum(CASE WHEN s.credit THEN -s.qty_milli ELSE s.qty_milli END) FILTER (WHERE s.in_period) AS qty,
           sum(CASE WHEN s.credit THEN -s.gross_minor ELSE s.gross_minor END) FILTER (WHERE s.in_period) AS gross
      FROM ({}) s
     GROUP BY s.item_id
    HAVING bool_or(s.in_period)
)
{})",
                                          period_items(SALE_KINDS), TOP_ITEMS_BY_NAME);

const std::string PAYMENTS_FROM_SUMMARIES = R"(
SELECT t.method, sum(t.tenders)::bigint AS count, sum(t.amount_minor)::bigint AS amount,
       sum(t.refunded_minor)::bigint AS refunded
  FROM sale_day_tender t
 WHERE t.store_id = $1 AND t.day BETWEEN $2 AND $3
 GROUP BY t.method
 ORDER BY amount DESC)";

const std::string TOP_ITEMS_FROM_SUMMARIES = fmt::format(R"(
WITH g AS MATERIALIZED (
    SELECT s.item_id, sum(s.qty_milli) AS qty, sum(s.gross_minor) AS gross
      FROM ({}) s
     GROUP BY s.item_id
)
{})",
                                                         summarised_items(), TOP_ITEMS_BY_NAME);

}  // namespace

SalesReport load_sales_report(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view code,
                              const SalesQuery& query, Source source) {
    auto tx = begin_snapshot(pool);
    const LocalPeriod period = resolve_local_period(tx, tenant, code, ReportPeriod{query.from, query.to});
    const std::string by = query.by.value_or("day");
    const Grouping& g = grouping(by);
    const bool documents = source_of(tx, period, source) == Source::documents;
    const db::Params params = documents || g.summaries_take_period ? period_params(period) : summary_params(period);

    SalesReport out{.currency = {}, .from = period.start, .to = period.end, .by = by, .rows = {}};
    for (const auto& row : tx.query(documents ? g.documents : g.summaries, params)) {
        SalesRow r{row.get<std::string>("key"),      row.get<std::string>("label"),    row.get<std::int64_t>("bills"),
                   row.get<std::int64_t>("refunds"), row.get<std::int64_t>("taxable"), row.get<std::int64_t>("tax"),
                   row.get<std::int64_t>("gross")};
        out.bills += r.bills;  // counts of rows read, far from 64 bits
        out.refunds += r.refunds;
        out.taxable_minor = add_minor(out.taxable_minor, r.taxable_minor, "the totals of a sales report");
        out.tax_minor = add_minor(out.tax_minor, r.tax_minor, "the totals of a sales report");
        out.gross_minor = add_minor(out.gross_minor, r.gross_minor, "the totals of a sales report");
        out.rows.push_back(std::move(r));
    }
    out.currency = store_base_currency(tx, period.store_id);
    tx.commit();
    return out;
}

PaymentsReport load_payments_report(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view code,
                                    const ReportPeriod& period_query, Source source) {
    auto tx = begin_snapshot(pool);
    const LocalPeriod period = resolve_local_period(tx, tenant, code, period_query);
    PaymentsReport out{.currency = {}, .from = period.start, .to = period.end, .rows = {}};
    const db::Result rows = source_of(tx, period, source) == Source::documents
                                ? tx.query(PAYMENTS, period_params(period))
                                : tx.query(PAYMENTS_FROM_SUMMARIES, summary_params(period));
    for (const auto& row : rows) {
        PaymentRow r{row.get<std::string>("method"), row.get<std::int64_t>("count"), row.get<std::int64_t>("amount"),
                     row.get<std::int64_t>("refunded")};
        out.total_minor = add_minor(out.total_minor, r.amount_minor, "the total of a payments report");
        out.rows.push_back(std::move(r));
    }
    out.currency = store_base_currency(tx, period.store_id);
    tx.commit();
    return out;
}

std::vector<TopItem> load_top_items(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view code,
                                    const ReportPeriod& period_query, Source source) {
    auto tx = begin_snapshot(pool);
    const LocalPeriod period = resolve_local_period(tx, tenant, code, period_query, ReversedPeriod::allow);
    std::vector<TopItem> out;
    if (period.start > period.end) return out;  // no day lies in it
    const db::Result rows = source_of(tx, period, source) == Source::documents
                                ? tx.query(TOP_ITEMS, period_params(period))
                                : tx.query(TOP_ITEMS_FROM_SUMMARIES, summary_params(period));
    for (const auto& row : rows) {
        out.push_back({row.get<std::string>("sku"), row.get<std::string>("name"), row.get<std::int64_t>("qty"),
                       row.get<std::int64_t>("gross")});
    }
    tx.commit();
    return out;
}

}  // namespace tarvenel::store::reports
