/*
 * Pairs each query, row and report struct with a json_record overload that ties JSON field names
 * to members, and declares the three loaders that return the filled structs by value. The
 * overloads take an unnamed pointer, so the argument's type alone picks the mapping and no object
 * is read. Each loader takes the pool, an optional tenant, a store code and a period, and uses the
 * summaries unless the caller passes another Source.
 */
#pragma once
// The sales, payments and top-items reports over a period of a store's local days.

#include "reports/common.hpp"

namespace tarvenel::store::reports {

// ---- Sales ----------------------------------------------------------------------------------------

struct SalesQuery {
    // Either end may be left out on its own. The other two loaders take a ReportPeriod; here the
    // dates sit beside the grouping, so one record carries the whole query.
    std::optional<CalendarDate> from;
    std::optional<CalendarDate> to;
    // Held as free text, not an enum, so an unknown grouping can still be stored here and is left
    // to load_sales_report to refuse. "Day" does not match "day".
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
    // Amounts are integers in minor units, so sums stay exact: 12.50 in a currency with two
    // decimals is 1250. The row names no currency; it is read with the one in SalesReport.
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
    // Unlike the query's dates these are not optional, so a reader of the report sees a definite
    // period even when the request left an end out.
    CalendarDate from;
    CalendarDate to;
    std::string by;
    std::vector<SalesRow> rows;
    // The same five figures as in SalesRow, held once for the whole report. A figure added to one
    // struct needs its counterpart here and an entry in both json_record overloads, or it will not
    // appear in the JSON.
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
SalesReport load_sales_report(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view code,
                              const SalesQuery& query, Source source = Source::summaries);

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
    // The only figure held for the whole report; counts and refunds are given per method alone.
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
    // Thousandths of a unit, which keeps fractional quantities in an integer: 1500 is 1.5.
    std::int64_t qty_milli = 0;
    // Top items come back as a bare vector with no report around them, so the caller has to know
    // the currency and the period from elsewhere.
    std::int64_t gross_minor = 0;
};

constexpr auto json_record(const TopItem*) {
    return json::record("TopItem", json::required("sku", &TopItem::sku), json::required("name", &TopItem::name),
                        json::required("qty_milli", &TopItem::qty_milli),
                        json::required("gross_minor", &TopItem::gross_minor));
}

PaymentsReport load_payments_report(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view code,
                                    const ReportPeriod& period, Source source = Source::summaries);
// At most 20, by net gross; a start after the end finds nothing rather than being refused.
std::vector<TopItem> load_top_items(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view code,
                                    const ReportPeriod& period, Source source = Source::summaries);

}  // namespace tarvenel::store::reports
