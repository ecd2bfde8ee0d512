/*
 * Turns HTTP requests into calls to the stock services and their results into JSON replies. Each
 * handler takes what it needs from the path, query or body, passes the database on, and leaves
 * stock rules to the service. The two writing handlers hand over the session, while the reading
 * ones hand over only the tenant.
 */
#include "stock/routes.hpp"

#include "http/context.hpp"
#include "stock/movements.hpp"
#include "stock/positions.hpp"
#include "stock/reports.hpp"
#include "stock/stocktake.hpp"

namespace tarvenel::store::stock {

namespace {

// How many movements a batch wrote.
struct RecordedCount {
    std::int64_t recorded = 0;
};

constexpr auto json_record(const RecordedCount*) {
    return json::record("RecordedCount", json::required("recorded", &RecordedCount::recorded));
}

}  // namespace

http::Reply record_stock_movements(http::Context& ctx) {
    const auto body = ctx.json<RecordMovements>();
    // The store code is not taken from the path here, unlike in the other handlers; the service
    // gets only the session and the body.
    return http::Reply::json(RecordedCount{record_movements(ctx.db(), ctx.session(), body)});
}

http::Reply list_stock_positions(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const auto query = ctx.query<StockQuery>();
    return http::Reply::json(json::to_value<nlohmann::json>(load_stock_positions(ctx.db(), code, query, ctx.tenant())));
}

http::Reply list_item_movements(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const std::string sku = ctx.path("sku");
    const auto query = ctx.query<HistoryQuery>();
    return http::Reply::json(
        json::to_value<nlohmann::json>(load_item_movements(ctx.db(), ctx.tenant(), code, sku, query)));
}

http::Reply reorder_suggestions(http::Context& ctx) {
    // ordered_json keeps the members in the order json_record lists them, sku first; plain
    // nlohmann::json would sort them by name.
    return http::Reply::json(
        json::to_value<nlohmann::ordered_json>(load_reorder_suggestions(ctx.db(), ctx.path("code"), ctx.tenant())));
}

http::Reply shrinkage_report(http::Context& ctx) {
    return http::Reply::json(json::to_value<nlohmann::json>(load_shrinkage(ctx.db(), ctx.path("code"), ctx.tenant())));
}

http::Reply record_stocktake(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const auto body = ctx.json<Stocktake>();
    return http::Reply::json(take_stock(ctx.db(), ctx.session(), code, body));
}

}  // namespace tarvenel::store::stock
