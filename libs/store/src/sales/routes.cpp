/*
 * Turns each sales request into one service call and wraps the result as JSON. Path, query and
 * body are read from the context first, and no handler catches an exception, so a failure in the
 * parsing or the service passes to the caller.
 */
#include "sales/routes.hpp"

#include "http/context.hpp"
#include "sales/bills.hpp"

namespace tarvenel::store::sales {

http::Reply get_bill(http::Context& ctx) {
    const std::string number = ctx.path("number");
    return http::Reply::json(load_bill(ctx.db(), ctx.tenant(), number));
}

http::Reply get_returnable_lines(http::Context& ctx) {
    const std::string number = ctx.path("number");
    return http::Reply::json(write_returnable_bill(ctx.db(), ctx.tenant(), number));
}

http::Reply get_till_series(http::Context& ctx) {
    const std::string store_code = ctx.path("store_code");
    const std::string till_code = ctx.path("till_code");
    const auto query = ctx.query<SeriesQuery>();
    return http::Reply::json(load_till_series(ctx.db(), ctx.tenant(), store_code, till_code, query));
}

// Recording takes the whole session where the reads take just the tenant.
http::Reply create_bill(http::Context& ctx) {
    const auto body = ctx.json<BillSubmission>();
    return http::Reply::json(record_bill(ctx.db(), ctx.session(), body));
}

}  // namespace tarvenel::store::sales
