// The reports of what a store sold: sales grouped five ways, payments by method, top items.
//
// A document's day is its local date in the store's zone. Every statement selects the period's
// documents on the index of (store, issued_at) through the UTC range that holds the period in any
// zone, and keeps the local-date test as the definition; the zone is bound as text once rather
// than read from a join for every row.

#include <fmt/format.h>

#include <array>

#include "core/error.hpp"
#include "reports/reports.hpp"

namespace tarvenel::store::reports {

namespace {

const std::string PERIOD_FILTER = fmt::format(R"(
 WHERE d.store_id = $1
   AND d.kind IN ('tax_invoice','bill_of_supply','credit_note')
   AND {})",
                                              local_day_filter("d.issued_at"));

constexpr std::string_view DOCUMENT_SUMS = R"(
       count(*) FILTER (WHERE d.kind <> 'credit_note')::bigint AS bills,
       count(*) FILTER (WHERE d.kind = 'credit_note')::bigint AS refunds,
       sum(CASE WHEN d.kind = 'credit_note' THEN -d.taxable_minor ELSE d.taxable_minor END)::bigint AS taxable,
       sum(CASE WHEN d.kind = 'credit_note' THEN -d.tax_minor ELSE d.tax_minor END)::bigint AS tax,
       sum(CASE WHEN d.kind = 'credit_note' THEN -d.gross_minor ELSE d.gross_minor END)::bigint AS gross)";

struct Grouping {
    std::string_view by;
    std::string sql;
};

// The five statements, each put together once from fixed texts; the request only picks one.
const std::array<Grouping, 5>& groupings() {
    static const std::array<Grouping, 5> table = {
        Grouping{"day", fmt::format(R"(
SELECT to_char(g.day, 'YYYY-MM-DD') AS key, to_char(g.day, 'DD Mon YYYY') AS label,
       g.bills, g.refunds, g.taxable, g.tax, g.gross
  FROM (SELECT (d.issued_at AT TIME ZONE $4::text)::date AS day,{}
          FROM sale_document d{}
         GROUP BY 1) g
 ORDER BY g.day)",
                                    DOCUMENT_SUMS, PERIOD_FILTER)},
        Grouping{"hour", fmt::format(R"(
SELECT lpad(g.hour::text, 2, '0') AS key, lpad(g.hour::text, 2, '0') || ':00' AS label,
       g.bills, g.refunds, g.taxable, g.tax, g.gross
  FROM (SELECT extract(hour FROM d.issued_at AT TIME ZONE $4::text)::int AS hour,{}
          FROM sale_document d{}
         GROUP BY 1) g
 ORDER BY g.hour)",
                                     DOCUMENT_SUMS, PERIOD_FILTER)},
        Grouping{"cashier", fmt::format(R"(
SELECT COALESCE(u.id::text, 'none') AS key, COALESCE(u.display_name, 'No cashier recorded') AS label,{}
  FROM sale_document d
  LEFT JOIN app_user u ON u.id = d.cashier_id{}
 GROUP BY 1, 2
 ORDER BY 1)",
                                        DOCUMENT_SUMS, PERIOD_FILTER)},
        Grouping{"till", fmt::format(R"(
SELECT t.code AS key, t.name AS label,{}
  FROM sale_document d
  JOIN till t ON t.id = d.till_id{}
 GROUP BY 1, 2
 ORDER BY 1)",
                                     DOCUMENT_SUMS, PERIOD_FILTER)},
        // Money of the lines, per category of the line's item as it stands now; a bill counts
        // once in each category it touched.
        Grouping{"category", fmt::format(R"(
SELECT COALESCE(c.code, 'none') AS key, COALESCE(c.name, 'Uncategorised') AS label,
       count(DISTINCT d.id) FILTER (WHERE d.kind <> 'credit_note')::bigint AS bills,
       count(DISTINCT d.id) FILTER (WHERE d.kind = 'credit_note')::bigint AS refunds,
       sum(CASE WHEN d.kind = 'credit_note' THEN -l.taxable_minor ELSE l.taxable_minor END)::bigint AS taxable,
       sum(CASE WHEN d.kind = 'credit_note' THEN -l.tax_minor ELSE l.tax_minor END)::bigint AS tax,
       sum(CASE WHEN d.kind = 'credit_note' THEN -l.gross_minor ELSE l.gross_minor END)::bigint AS gross
  FROM sale_line l
  JOIN sale_document d ON d.id = l.document_id
  JOIN item i ON i.id = l.item_id
  LEFT JOIN item_category c ON c.id = i.category_id{}
 GROUP BY 1, 2
 ORDER BY gross DESC)",
                                         PERIOD_FILTER)},
    };
    return table;
}

const std::string& grouping_statement(std::string_view by) {
    for (const auto& g : groupings()) {
        if (g.by == by) return g.sql;
    }
    throw ApiError::bad_request(
        fmt::format("sales can be grouped by day, hour, cashier, till or category \u2014 not {}", by));
}

const std::string PAYMENTS = fmt::format(R"(
SELECT tn.method,
       count(*) FILTER (WHERE d.kind <> 'credit_note')::bigint AS count,
       sum(CASE WHEN d.kind = 'credit_note' THEN -tn.amount_minor ELSE tn.amount_minor END)::bigint AS amount,
       sum(CASE WHEN d.kind = 'credit_note' THEN tn.amount_minor ELSE 0 END)::bigint AS refunded
  FROM tender tn
  JOIN sale_document d ON d.id = tn.document_id{}
 GROUP BY tn.method
 ORDER BY amount DESC)",
                                         PERIOD_FILTER);

// Summed per item first, then per (sku, name) as the answer names items.
const std::string TOP_ITEMS = fmt::format(R"(
SELECT i.sku, i.name, sum(g.qty)::bigint AS qty, sum(g.gross)::bigint AS gross
  FROM (SELECT l.item_id,
               sum(CASE WHEN d.kind = 'credit_note' THEN -l.qty_milli ELSE l.qty_milli END) AS qty,
               sum(CASE WHEN d.kind = 'credit_note' THEN -l.gross_minor ELSE l.gross_minor END) AS gross
          FROM sale_line l
          JOIN sale_document d ON d.id = l.document_id{}
         GROUP BY l.item_id) g
  JOIN item i ON i.id = g.item_id
 GROUP BY i.sku, i.name
 ORDER BY gross DESC
 LIMIT 20)",
                                          PERIOD_FILTER);

}  // namespace

SalesReport load_sales_report(db::Pool& pool, std::string_view code, const SalesQuery& query) {
    auto tx = begin_snapshot(pool);
    const LocalPeriod period = resolve_local_period(tx, code, ReportPeriod{query.from, query.to});
    const std::string by = query.by.value_or("day");
    const std::string& sql = grouping_statement(by);

    SalesReport out{.currency = {}, .from = period.start, .to = period.end, .by = by, .rows = {}};
    for (const auto& row : tx.query(sql, period_params(period))) {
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

PaymentsReport load_payments_report(db::Pool& pool, std::string_view code, const ReportPeriod& period_query) {
    auto tx = begin_snapshot(pool);
    const LocalPeriod period = resolve_local_period(tx, code, period_query);
    PaymentsReport out{.currency = {}, .from = period.start, .to = period.end, .rows = {}};
    for (const auto& row : tx.query(PAYMENTS, period_params(period))) {
        PaymentRow r{row.get<std::string>("method"), row.get<std::int64_t>("count"), row.get<std::int64_t>("amount"),
                     row.get<std::int64_t>("refunded")};
        out.total_minor = add_minor(out.total_minor, r.amount_minor, "the total of a payments report");
        out.rows.push_back(std::move(r));
    }
    out.currency = store_base_currency(tx, period.store_id);
    tx.commit();
    return out;
}

std::vector<TopItem> load_top_items(db::Pool& pool, std::string_view code, const ReportPeriod& period_query) {
    auto tx = begin_snapshot(pool);
    const LocalPeriod period = resolve_local_period(tx, code, period_query, ReversedPeriod::allow);
    std::vector<TopItem> out;
    if (period.start > period.end) return out;  // no day lies in it
    for (const auto& row : tx.query(TOP_ITEMS, period_params(period))) {
        out.push_back({row.get<std::string>("sku"), row.get<std::string>("name"), row.get<std::int64_t>("qty"),
                       row.get<std::int64_t>("gross")});
    }
    tx.commit();
    return out;
}

http::Reply sales_report(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const auto query = ctx.query<SalesQuery>();
    return http::Reply::json(load_sales_report(ctx.db(), code, query));
}

http::Reply payments_report(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const ReportPeriod period = read_report_period(ctx);
    return http::Reply::json(load_payments_report(ctx.db(), code, period));
}

http::Reply top_items_report(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const ReportPeriod period = read_report_period(ctx);
    return http::Reply::json(json::to_value<nlohmann::ordered_json>(load_top_items(ctx.db(), code, period)));
}

}  // namespace tarvenel::store::reports
