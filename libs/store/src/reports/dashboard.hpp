/*
 * Declares what the dashboard answers with and the two functions that fill it. load_dashboard
 * gathers a StoreDashboard from several statements in one snapshot and calls read_low_stock on
 * that same transaction; read_low_stock takes a plain executor, so it can also run without the
 * rest. Each struct has a json_record beside it that ties its fields to their JSON keys, so a new
 * field stays out of the answer until it is added there too. Money is whole minor units and stock
 * is thousandths of a unit, both as 64-bit integers.
 */
#pragma once
// The dashboard: the day's figures, the trend, the recent documents and what needs attention.

#include "reports/common.hpp"

namespace tarvenel::store::reports {

// ---- Dashboard ------------------------------------------------------------------------------------

struct DashboardQuery {
    // Out-of-range values are pulled in, not refused: 0 gives a trend of today alone and 365 gives
    // 90 days. Today counts as one of the days, so 7 on 10 March starts at 4 March.
    std::optional<std::int32_t> days;
};

// The parameter is unnamed because only its pointer type matters: it picks the overload for the
// struct, and no object is read.
constexpr auto json_record(const DashboardQuery*) {
    return json::record("DashboardQuery", json::optional("days", &DashboardQuery::days));
}

struct PaymentSplit {
    std::string method;
    // Tenders of today's bills only; those of credit notes are left out, so the split need not add
    // up to today_sales_minor, which has refunds taken off.
    std::int64_t amount_minor = 0;
};

constexpr auto json_record(const PaymentSplit*) {
    return json::record("PaymentSplit", json::required("method", &PaymentSplit::method),
                        json::required("amount_minor", &PaymentSplit::amount_minor));
}

struct TrendPoint {
    CalendarDate day;
    // Bills only, with no refunds subtracted, so the point for today can be higher than
    // today_sales_minor.
    std::int64_t sales_minor = 0;
    std::int64_t transactions = 0;
};

constexpr auto json_record(const TrendPoint*) {
    return json::record("TrendPoint", json::required("day", &TrendPoint::day),
                        json::required("sales_minor", &TrendPoint::sales_minor),
                        json::required("transactions", &TrendPoint::transactions));
}

struct LowStockItem {
    std::string sku;
    std::string name;
    std::string uom;
    // Thousandths of the item's unit: 2500 is two and a half. The query does not stop at zero, and
    // a negative position sorts first.
    std::int64_t on_hand_milli = 0;
};

constexpr auto json_record(const LowStockItem*) {
    return json::record("LowStockItem", json::required("sku", &LowStockItem::sku),
                        json::required("name", &LowStockItem::name), json::required("uom", &LowStockItem::uom),
                        json::required("on_hand_milli", &LowStockItem::on_hand_milli));
}

struct RecentDocument {
    std::string number;
    std::string kind;
    // Read as stored: credit notes are listed too, and the query does not negate their amount, so
    // `kind` tells the direction.
    std::int64_t gross_minor = 0;
    Instant issued_at;
    // Empty when the document has no fiscal entry, since the query left-joins it.
    std::optional<std::string> fiscal_state;
};

constexpr auto json_record(const RecentDocument*) {
    return json::record("RecentDocument", json::required("number", &RecentDocument::number),
                        json::required("kind", &RecentDocument::kind),
                        json::required("gross_minor", &RecentDocument::gross_minor),
                        json::required("issued_at", &RecentDocument::issued_at),
                        json::optional("fiscal_state", &RecentDocument::fiscal_state));
}

struct StoreDashboard {
    std::string currency;
    // Sales less refunds, while the count and the average look at bills alone. Bills of 1000 and
    // 500 with a credit note of 300 give sales 1200, transactions 2, average 750 and refunds 300.
    // With more refunded than sold the figure is negative.
    std::int64_t today_sales_minor = 0;
    std::int64_t today_transactions = 0;
    std::int64_t today_average_minor = 0;
    std::int64_t today_refunds_minor = 0;
    std::vector<PaymentSplit> payment_split;
    std::vector<TrendPoint> trend;
    std::vector<LowStockItem> low_stock;
    std::vector<RecentDocument> recent;
    // Summed over the store's tills with no date condition, so unlike the today_ fields it also
    // holds older documents.
    std::int64_t unfiscalised = 0;
};

constexpr auto json_record(const StoreDashboard*) {
    return json::record("StoreDashboard", json::required("currency", &StoreDashboard::currency),
                        json::required("today_sales_minor", &StoreDashboard::today_sales_minor),
                        json::required("today_transactions", &StoreDashboard::today_transactions),
                        json::required("today_average_minor", &StoreDashboard::today_average_minor),
                        json::required("today_refunds_minor", &StoreDashboard::today_refunds_minor),
                        json::required("payment_split", &StoreDashboard::payment_split),
                        json::required("trend", &StoreDashboard::trend),
                        json::required("low_stock", &StoreDashboard::low_stock),
                        json::required("recent", &StoreDashboard::recent),
                        json::required("unfiscalised", &StoreDashboard::unfiscalised));
}

// The store's eight lowest positions under their item's level (under ten units without one), from
// the kept positions with the changes not yet folded into them.
std::vector<LowStockItem> read_low_stock(db::Executor& db, const Uuid& store_id);

// Today is the store's local date read once; the trend is `days` (7 when absent, clamped to
// 1..90) local dates ending today.
StoreDashboard load_dashboard(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view code,
                              const DashboardQuery& query);

}  // namespace tarvenel::store::reports
