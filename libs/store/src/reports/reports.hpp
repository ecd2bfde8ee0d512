#pragma once
// The back office's read side: the reports over a period of a store's local days (sales, payments,
// top items, VAT, purchases), the documents list, the dashboard and the lanes overview.
//
// Each answer is read in one REPEATABLE READ READ ONLY transaction on one pooled connection: one
// snapshot and one clock reading, so no figure can hold a bill that another lacks and no answer
// straddles the store's midnight. Sums inside the database are refused beyond 64 bits by its own
// ::bigint casts; the totals added up here are checked the same way.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "http/context.hpp"
#include "reports/period.hpp"
#include "tarvenel/base/date.hpp"
#include "tarvenel/base/json.hpp"
#include "tarvenel/base/time.hpp"

namespace tarvenel::store::reports {

// A transaction that only reads, on one snapshot of the database.
db::Transaction begin_snapshot(db::Pool& pool);

// a + b and a - b of money added up here: the database kind with "monetary overflow: {what}"
// when the result leaves 64 bits.
std::int64_t add_minor(std::int64_t a, std::int64_t b, std::string_view what);
std::int64_t subtract_minor(std::int64_t a, std::int64_t b, std::string_view what);

// The parameters of a period statement: $1 the store, $2 and $3 the first and last day, $4 the
// store's zone, $5 and $6 the UTC range that holds those days.
db::Params period_params(const LocalPeriod& p);
// The test of those parameters on one instant column: its UTC range (which an index serves) beside
// its local date, which stays the definition.
std::string local_day_filter(std::string_view column);

// The period statements over many days test the local date after grouping instead: rows are
// grouped over the UTC range alone, by their local day or with the test as a flag that the sums
// filter on and a group needs one row of, so the groups are those of the period's rows. The
// answer is the same, but the planner then sizes its joins and aggregates by the UTC range, which
// it can estimate, and not by a test of a zone it cannot see, which it guesses at a two-hundredth
// of the rows.
//
// The CTE `d` of those statements: the store's documents of `kinds` (a fixed SQL list) in the UTC
// range, with `credit` (a credit note, whose money counts negated) and `in_period` (its local date
// lies in the period).
std::string period_documents(std::string_view kinds);
// The test that keeps the rows of a child table whose document id `column` lies between the least
// and the greatest id in `d`. Ids are made in time order, so this index range holds the period's
// lines or tenders and few others, where a join by id alone reads the whole table or probes the
// index once for each document; the join with `d` then keeps exactly the period's rows.
std::string within_document_ids(std::string_view column);

// ---- Sales ----------------------------------------------------------------------------------------

struct SalesQuery {
    std::optional<CalendarDate> from;
    std::optional<CalendarDate> to;
    std::optional<std::string> by;
};

constexpr auto json_record(const SalesQuery*) {
    return json::record("SalesQuery", json::optional("from", &SalesQuery::from), json::optional("to", &SalesQuery::to),
                        json::optional("by", &SalesQuery::by));
}

struct SalesRow {
    std::string key;
    std::string label;
    std::int64_t bills = 0;
    std::int64_t refunds = 0;
    std::int64_t taxable_minor = 0;
    std::int64_t tax_minor = 0;
    std::int64_t gross_minor = 0;
};

constexpr auto json_record(const SalesRow*) {
    return json::record("SalesRow", json::required("key", &SalesRow::key), json::required("label", &SalesRow::label),
                        json::required("bills", &SalesRow::bills), json::required("refunds", &SalesRow::refunds),
                        json::required("taxable_minor", &SalesRow::taxable_minor),
                        json::required("tax_minor", &SalesRow::tax_minor),
                        json::required("gross_minor", &SalesRow::gross_minor));
}

struct SalesReport {
    std::string currency;
    CalendarDate from;
    CalendarDate to;
    std::string by;
    std::vector<SalesRow> rows;
    std::int64_t bills = 0;
    std::int64_t refunds = 0;
    std::int64_t taxable_minor = 0;
    std::int64_t tax_minor = 0;
    std::int64_t gross_minor = 0;
};

constexpr auto json_record(const SalesReport*) {
    return json::record(
        "SalesReport", json::required("currency", &SalesReport::currency), json::required("from", &SalesReport::from),
        json::required("to", &SalesReport::to), json::required("by", &SalesReport::by),
        json::required("rows", &SalesReport::rows), json::required("bills", &SalesReport::bills),
        json::required("refunds", &SalesReport::refunds), json::required("taxable_minor", &SalesReport::taxable_minor),
        json::required("tax_minor", &SalesReport::tax_minor), json::required("gross_minor", &SalesReport::gross_minor));
}

// Store, then period, then the grouping: bad_request "sales can be grouped by day, hour, cashier,
// till or category — not {by}" for any `by` other than those five, compared exactly.
SalesReport load_sales_report(db::Pool& pool, std::string_view code, const SalesQuery& query);

// ---- Payments and top items -----------------------------------------------------------------------

struct PaymentRow {
    std::string method;
    std::int64_t count = 0;
    std::int64_t amount_minor = 0;
    std::int64_t refunded_minor = 0;
};

constexpr auto json_record(const PaymentRow*) {
    return json::record("PaymentRow", json::required("method", &PaymentRow::method),
                        json::required("count", &PaymentRow::count),
                        json::required("amount_minor", &PaymentRow::amount_minor),
                        json::required("refunded_minor", &PaymentRow::refunded_minor));
}

struct PaymentsReport {
    std::string currency;
    CalendarDate from;
    CalendarDate to;
    std::vector<PaymentRow> rows;
    std::int64_t total_minor = 0;
};

constexpr auto json_record(const PaymentsReport*) {
    return json::record("PaymentsReport", json::required("currency", &PaymentsReport::currency),
                        json::required("from", &PaymentsReport::from), json::required("to", &PaymentsReport::to),
                        json::required("rows", &PaymentsReport::rows),
                        json::required("total_minor", &PaymentsReport::total_minor));
}

struct TopItem {
    std::string sku;
    std::string name;
    std::int64_t qty_milli = 0;
    std::int64_t gross_minor = 0;
};

constexpr auto json_record(const TopItem*) {
    return json::record("TopItem", json::required("sku", &TopItem::sku), json::required("name", &TopItem::name),
                        json::required("qty_milli", &TopItem::qty_milli),
                        json::required("gross_minor", &TopItem::gross_minor));
}

PaymentsReport load_payments_report(db::Pool& pool, std::string_view code, const ReportPeriod& period);
// At most 20, by net gross; a start after the end finds nothing rather than being refused.
std::vector<TopItem> load_top_items(db::Pool& pool, std::string_view code, const ReportPeriod& period);

// ---- VAT ------------------------------------------------------------------------------------------

struct VatLine {
    std::int32_t rate_bps = 0;
    std::int64_t taxable_minor = 0;
    std::int64_t tax_minor = 0;
};

constexpr auto json_record(const VatLine*) {
    return json::record("VatLine", json::required("rate_bps", &VatLine::rate_bps),
                        json::required("taxable_minor", &VatLine::taxable_minor),
                        json::required("tax_minor", &VatLine::tax_minor));
}

struct VatReport {
    std::string currency;
    CalendarDate from;
    CalendarDate to;
    std::vector<VatLine> lines;
    std::int64_t taxable_minor = 0;
    std::int64_t tax_minor = 0;
    std::int64_t gross_minor = 0;
    std::int64_t input_purchases_minor = 0;
    std::int64_t input_expenses_minor = 0;
    std::int64_t input_total_minor = 0;
    std::int64_t net_payable_minor = 0;
};

constexpr auto json_record(const VatReport*) {
    return json::record(
        "VatReport", json::required("currency", &VatReport::currency), json::required("from", &VatReport::from),
        json::required("to", &VatReport::to), json::required("lines", &VatReport::lines),
        json::required("taxable_minor", &VatReport::taxable_minor), json::required("tax_minor", &VatReport::tax_minor),
        json::required("gross_minor", &VatReport::gross_minor),
        json::required("input_purchases_minor", &VatReport::input_purchases_minor),
        json::required("input_expenses_minor", &VatReport::input_expenses_minor),
        json::required("input_total_minor", &VatReport::input_total_minor),
        json::required("net_payable_minor", &VatReport::net_payable_minor));
}

VatReport load_vat_report(db::Pool& pool, std::string_view code, const ReportPeriod& period);

// ---- Purchases ------------------------------------------------------------------------------------

struct SupplierPurchases {
    std::string supplier;
    std::int64_t deliveries = 0;
    std::int64_t received_minor = 0;
    std::int64_t tax_minor = 0;
    std::int64_t returned_minor = 0;
    std::int64_t net_minor = 0;
};

constexpr auto json_record(const SupplierPurchases*) {
    return json::record("SupplierPurchases", json::required("supplier", &SupplierPurchases::supplier),
                        json::required("deliveries", &SupplierPurchases::deliveries),
                        json::required("received_minor", &SupplierPurchases::received_minor),
                        json::required("tax_minor", &SupplierPurchases::tax_minor),
                        json::required("returned_minor", &SupplierPurchases::returned_minor),
                        json::required("net_minor", &SupplierPurchases::net_minor));
}

struct PurchasesReport {
    std::string currency;
    CalendarDate from;
    CalendarDate to;
    std::vector<SupplierPurchases> rows;
    std::int64_t received_minor = 0;
    std::int64_t returned_minor = 0;
    std::int64_t tax_minor = 0;
};

constexpr auto json_record(const PurchasesReport*) {
    return json::record("PurchasesReport", json::required("currency", &PurchasesReport::currency),
                        json::required("from", &PurchasesReport::from), json::required("to", &PurchasesReport::to),
                        json::required("rows", &PurchasesReport::rows),
                        json::required("received_minor", &PurchasesReport::received_minor),
                        json::required("returned_minor", &PurchasesReport::returned_minor),
                        json::required("tax_minor", &PurchasesReport::tax_minor));
}

PurchasesReport load_purchases_report(db::Pool& pool, std::string_view code, const ReportPeriod& period);

// ---- Documents list -------------------------------------------------------------------------------

struct DocumentQuery {
    std::optional<std::string> kind;
    std::optional<std::string> q;
    std::optional<std::int64_t> limit;
};

constexpr auto json_record(const DocumentQuery*) {
    return json::record("DocumentQuery", json::optional("kind", &DocumentQuery::kind),
                        json::optional("q", &DocumentQuery::q), json::optional("limit", &DocumentQuery::limit));
}

struct DocumentListing {
    std::string number;
    std::string kind;
    Instant issued_at;
    std::int64_t taxable_minor = 0;
    std::int64_t tax_minor = 0;
    std::int64_t gross_minor = 0;
    std::optional<std::string> cashier;
    std::optional<std::string> fiscal_state;
    std::optional<std::string> authority_ref;
    std::optional<std::string> failure_reason;
    bool held_by_authority = false;
    std::optional<std::string> reverses;
};

constexpr auto json_record(const DocumentListing*) {
    return json::record("DocumentListing", json::required("number", &DocumentListing::number),
                        json::required("kind", &DocumentListing::kind),
                        json::required("issued_at", &DocumentListing::issued_at),
                        json::required("taxable_minor", &DocumentListing::taxable_minor),
                        json::required("tax_minor", &DocumentListing::tax_minor),
                        json::required("gross_minor", &DocumentListing::gross_minor),
                        json::optional("cashier", &DocumentListing::cashier),
                        json::optional("fiscal_state", &DocumentListing::fiscal_state),
                        json::optional("authority_ref", &DocumentListing::authority_ref),
                        json::optional("failure_reason", &DocumentListing::failure_reason),
                        json::required("held_by_authority", &DocumentListing::held_by_authority),
                        json::optional("reverses", &DocumentListing::reverses));
}

// Newest first; `kind` bound as sent, `q` trimmed and folded into a substring pattern whose own
// "%" and "_" stay wildcards; `limit` 100 when absent, clamped to 1..500.
std::vector<DocumentListing> load_documents(db::Pool& pool, std::string_view code, const DocumentQuery& query);

// ---- Dashboard ------------------------------------------------------------------------------------

struct DashboardQuery {
    std::optional<std::int32_t> days;
};

constexpr auto json_record(const DashboardQuery*) {
    return json::record("DashboardQuery", json::optional("days", &DashboardQuery::days));
}

struct PaymentSplit {
    std::string method;
    std::int64_t amount_minor = 0;
};

constexpr auto json_record(const PaymentSplit*) {
    return json::record("PaymentSplit", json::required("method", &PaymentSplit::method),
                        json::required("amount_minor", &PaymentSplit::amount_minor));
}

struct TrendPoint {
    CalendarDate day;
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
    std::int64_t gross_minor = 0;
    Instant issued_at;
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
    std::int64_t today_sales_minor = 0;
    std::int64_t today_transactions = 0;
    std::int64_t today_average_minor = 0;
    std::int64_t today_refunds_minor = 0;
    std::vector<PaymentSplit> payment_split;
    std::vector<TrendPoint> trend;
    std::vector<LowStockItem> low_stock;
    std::vector<RecentDocument> recent;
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

// Today is the store's local date read once; the trend is `days` (7 when absent, clamped to
// 1..90) local dates ending today.
StoreDashboard load_dashboard(db::Pool& pool, std::string_view code, const DashboardQuery& query);

// ---- Lanes ----------------------------------------------------------------------------------------

struct LaneStatus {
    std::string till_code;
    std::optional<std::string> name;
    std::optional<std::string> cashier;
    std::optional<Instant> opened_at;
    std::optional<std::int64_t> opening_float_minor;
    std::int64_t takings_minor = 0;
    std::int64_t bills = 0;
    std::int64_t unfiscalised = 0;
};

constexpr auto json_record(const LaneStatus*) {
    return json::record(
        "LaneStatus", json::required("till_code", &LaneStatus::till_code), json::optional("name", &LaneStatus::name),
        json::optional("cashier", &LaneStatus::cashier), json::optional("opened_at", &LaneStatus::opened_at),
        json::optional("opening_float_minor", &LaneStatus::opening_float_minor),
        json::required("takings_minor", &LaneStatus::takings_minor), json::required("bills", &LaneStatus::bills),
        json::required("unfiscalised", &LaneStatus::unfiscalised));
}

// Every till of the store, retired ones too, by code.
std::vector<LaneStatus> load_lanes(db::Pool& pool, std::string_view code);

// ---- Routes ---------------------------------------------------------------------------------------

http::Reply sales_report(http::Context& ctx);
http::Reply payments_report(http::Context& ctx);
http::Reply top_items_report(http::Context& ctx);
http::Reply vat_report(http::Context& ctx);
http::Reply purchases_report(http::Context& ctx);
http::Reply list_documents(http::Context& ctx);
http::Reply get_dashboard(http::Context& ctx);
http::Reply list_lanes(http::Context& ctx);

}  // namespace tarvenel::store::reports
