// The dashboard: today's sales, the payment split, the trend, low stock, the newest documents and
// the documents still without an IRN, all as one snapshot. Today is the store's local date, read
// once and bound into every statement that needs it, so the answer cannot mix two days at the
// store's midnight.

#include "reports/dashboard.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/error.hpp"

namespace tarvenel::store::reports {

namespace {

// A sale here is a tax invoice or a bill of supply; credit notes count only as refunds.
const std::string TODAY_SUMMARY = fmt::format(R"(
SELECT COALESCE(sum(d.gross_minor) FILTER (WHERE d.kind IN ('tax_invoice','bill_of_supply')), 0)::bigint AS sales,
       count(*) FILTER (WHERE d.kind IN ('tax_invoice','bill_of_supply'))::bigint AS txns,
       COALESCE(sum(d.gross_minor) FILTER (WHERE d.kind = 'credit_note'), 0)::bigint AS refunds
  FROM sale_document d
 WHERE d.store_id = $1
   AND {})",
                                              local_day_filter("d.issued_at"));

const std::string TODAY_SPLIT = fmt::format(R"(
SELECT t.method, sum(t.amount_minor)::bigint AS amount
  FROM tender t
  JOIN sale_document d ON d.id = t.document_id
 WHERE d.store_id = $1
   AND d.kind IN ('tax_invoice','bill_of_supply')
   AND {}
 GROUP BY t.method
 ORDER BY amount DESC)",
                                            local_day_filter("d.issued_at"));

// The window's UTC range is summed per local date first and then laid over the window's days,
// empty days included; the dates outside the window find no day.
constexpr std::string_view TREND = R"(
WITH s AS MATERIALIZED (
    SELECT (d.issued_at AT TIME ZONE $4::text)::date AS day, sum(d.gross_minor) AS sales, count(*) AS txns
      FROM sale_document d
     WHERE d.store_id = $1
       AND d.kind IN ('tax_invoice','bill_of_supply')
       AND d.issued_at >= $5 AND d.issued_at < $6
     GROUP BY 1
)
SELECT to_char(g.day, 'YYYY-MM-DD') AS day,
       COALESCE(s.sales, 0)::bigint AS sales,
       COALESCE(s.txns, 0)::bigint AS txns
  FROM generate_series($2::date::timestamp, $3::date::timestamp, interval '1 day') AS g(day)
  LEFT JOIN s ON s.day = g.day::date
 ORDER BY g.day)";

// From the kept positions; a row without a movement is no position. The items without a change
// left to fold (after the fold above, nearly all) are read as their rows stand, from the lowest
// on-hand up, and the read stops at the eighth that is low; the few items with changes get their
// row and their changes added up, as the view stock_level_now adds them (a change always holds a
// movement). No item is in both.
constexpr std::string_view LOW_STOCK = R"(
SELECT x.sku, x.name, x.uom, x.on_hand_milli::BIGINT AS on_hand_milli
  FROM ((SELECT i.sku, i.name, i.uom, l.on_hand_milli
           FROM stock_level l
           JOIN item i ON i.id = l.item_id
          WHERE l.store_id = $1 AND l.last_movement_at IS NOT NULL
            -- The item's own level where the shop has set one; under ten units otherwise.
            AND l.on_hand_milli < COALESCE(i.reorder_level_milli, 10000)
            AND NOT EXISTS (SELECT 1 FROM stock_level_change c WHERE c.store_id = $1 AND c.item_id = l.item_id)
          ORDER BY l.on_hand_milli
          LIMIT 8)
        UNION ALL
        SELECT i.sku, i.name, i.uom, COALESCE(l.on_hand_milli, 0) + c.on_hand_milli
          FROM (SELECT c.item_id, sum(c.on_hand_milli) AS on_hand_milli
                  FROM stock_level_change c
                 WHERE c.store_id = $1
                 GROUP BY c.item_id) c
          LEFT JOIN stock_level l ON l.store_id = $1 AND l.item_id = c.item_id
          JOIN item i ON i.id = c.item_id
         WHERE COALESCE(l.on_hand_milli, 0) + c.on_hand_milli < COALESCE(i.reorder_level_milli, 10000)) x
 ORDER BY x.on_hand_milli ASC
 LIMIT 8)";

constexpr std::string_view RECENT = R"(
SELECT d.number, d.kind, d.gross_minor, d.issued_at, f.state
  FROM sale_document d
  LEFT JOIN fiscal_entry f ON f.document_id = d.id
 WHERE d.store_id = $1
 ORDER BY d.issued_at DESC
 LIMIT 8)";

// The store's documents without an acknowledged fiscal record, as their tills' kept counts.
constexpr std::string_view UNFISCALISED = R"(
SELECT COALESCE(sum(u.documents), 0)::bigint
  FROM till_unfiscalised u
  JOIN till t ON t.id = u.till_id
 WHERE t.store_id = $1)";

constexpr std::int32_t DEFAULT_DAYS = 7;
constexpr std::int32_t MAX_DAYS = 90;

LocalPeriod days_of(const LocalPeriod& store, CalendarDate first, CalendarDate last) {
    return {store.store_id, first, last, store.timezone, utc_range_of(first, last)};
}

}  // namespace

std::vector<LowStockItem> read_low_stock(db::Executor& db, const Uuid& store_id) {
    std::vector<LowStockItem> out;
    for (const auto& row : db.query(LOW_STOCK, {store_id})) {
        out.push_back({row.get<std::string>("sku"), row.get<std::string>("name"), row.get<std::string>("uom"),
                       row.get<std::int64_t>("on_hand_milli")});
    }
    return out;
}

StoreDashboard load_dashboard(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view code,
                              const DashboardQuery& query) {
    // The stock writers' committed changes into the kept positions first: the snapshot below
    // cannot write.
    pool.execute("SELECT tarvenel_fold_stock_levels()");
    auto tx = begin_snapshot(pool);
    // With no ends given the period ends on the store's today: the one reading of it.
    const LocalPeriod store = resolve_local_period(tx, tenant, code, ReportPeriod{});
    const CalendarDate today = store.end;
    const std::int32_t days = std::clamp(query.days.value_or(DEFAULT_DAYS), std::int32_t{1}, MAX_DAYS);
    const CalendarDate first = add_days(today, -(days - 1)).value_or(FIRST_CALENDAR_DATE);

    StoreDashboard out;
    out.currency = store_base_currency(tx, store.store_id);

    const auto summary = tx.query_one(TODAY_SUMMARY, period_params(days_of(store, today, today)));
    const std::int64_t sales = summary.get<std::int64_t>("sales");
    const std::int64_t txns = summary.get<std::int64_t>("txns");
    const std::int64_t refunds = summary.get<std::int64_t>("refunds");
    out.today_sales_minor = subtract_minor(sales, refunds, "today's sales on the dashboard");
    out.today_transactions = txns;
    out.today_average_minor = txns > 0 ? sales / txns : 0;  // truncated toward zero, before refunds
    out.today_refunds_minor = refunds;

    for (const auto& row : tx.query(TODAY_SPLIT, period_params(days_of(store, today, today)))) {
        out.payment_split.push_back({row.get<std::string>("method"), row.get<std::int64_t>("amount")});
    }
    for (const auto& row : tx.query(TREND, period_params(days_of(store, first, today)))) {
        out.trend.push_back(
            {row.get<CalendarDate>("day"), row.get<std::int64_t>("sales"), row.get<std::int64_t>("txns")});
    }
    out.low_stock = read_low_stock(tx, store.store_id);
    for (const auto& row : tx.query(RECENT, {store.store_id})) {
        out.recent.push_back({row.get<std::string>("number"), row.get<std::string>("kind"),
                              row.get<std::int64_t>("gross_minor"), row.get<Instant>("issued_at"),
                              row.get<std::optional<std::string>>("state")});
    }
    out.unfiscalised = tx.query_one(UNFISCALISED, {store.store_id}).get<std::int64_t>(0);
    tx.commit();
    return out;
}

}  // namespace tarvenel::store::reports
