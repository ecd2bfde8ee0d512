/*
 * Answers the report requests: each handler takes the store's code from the path, decodes its
 * query if it has one, and passes both with the request's database and tenant to a loader, whose
 * result becomes the JSON reply. The handlers hold no state and no report rules; defaults, limits
 * and refusals that depend on the store belong to the loaders.
 */
#include "reports/routes.hpp"

#include "http/context.hpp"
#include "reports/dashboard.hpp"
#include "reports/period.hpp"
#include "reports/documents.hpp"
#include "reports/sales.hpp"
#include "reports/vat.hpp"

namespace tarvenel::store::reports {

namespace {

// The query of the reports that read nothing but the period: 400 "Failed to deserialize query
// string: ..." before any store lookup.
ReportPeriod read_report_period(const http::Context& ctx) { return ctx.query<ReportPeriod>(); }

}  // namespace

http::Reply get_dashboard(http::Context& ctx) {
    const std::string code = ctx.path("code");
    // Decoded before the loader runs, so a malformed query costs no database work.
    const auto query = ctx.query<DashboardQuery>();
    return http::Reply::json(load_dashboard(ctx.db(), ctx.tenant(), code, query));
}

http::Reply list_documents(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const auto query = ctx.query<DocumentQuery>();
    // The loader returns a vector, which is first turned into a JSON value; ordered_json keeps the
    // keys in the order they are inserted instead of sorting them.
    return http::Reply::json(
        json::to_value<nlohmann::ordered_json>(load_documents(ctx.db(), ctx.tenant(), code, query)));
}

// Reads no query: the lanes are shown as they stand now, without a period or filter.
http::Reply list_lanes(http::Context& ctx) {
    const std::string code = ctx.path("code");
    return http::Reply::json(json::to_value<nlohmann::ordered_json>(load_lanes(ctx.db(), ctx.tenant(), code)));
}

http::Reply sales_report(http::Context& ctx) {
    const std::string code = ctx.path("code");
    // Has `by` beside the two dates; an unknown grouping is refused in load_sales_report, after
    // the store and period are resolved.
    const auto query = ctx.query<SalesQuery>();
    return http::Reply::json(load_sales_report(ctx.db(), ctx.tenant(), code, query));
}

http::Reply payments_report(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const ReportPeriod period = read_report_period(ctx);
    return http::Reply::json(load_payments_report(ctx.db(), ctx.tenant(), code, period));
}

// A period whose start is after its end gives an empty list here, whereas the sales and payments
// reports refuse it.
http::Reply top_items_report(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const ReportPeriod period = read_report_period(ctx);
    return http::Reply::json(
        json::to_value<nlohmann::ordered_json>(load_top_items(ctx.db(), ctx.tenant(), code, period)));
}

http::Reply vat_report(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const ReportPeriod period = read_report_period(ctx);
    return http::Reply::json(load_vat_report(ctx.db(), ctx.tenant(), code, period));
}

http::Reply purchases_report(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const ReportPeriod period = read_report_period(ctx);
    return http::Reply::json(load_purchases_report(ctx.db(), ctx.tenant(), code, period));
}

}  // namespace tarvenel::store::reports
