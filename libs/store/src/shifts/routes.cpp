/*
 * Turns HTTP requests on shifts into service calls and their results into JSON. Each handler reads
 * its path and body before calling a service, so no service runs on input that failed to parse.
 * Routes that name a shift by id use the session's tenant, while those that go by store and till
 * codes pass the context's optional tenant. Refusals leave the services as exceptions, and no
 * handler catches them.
 */
#include "shifts/routes.hpp"

#include "http/context.hpp"
#include "shifts/shifts.hpp"

namespace tarvenel::store::shifts {

namespace {

struct Recorded {
    bool recorded = true;
};

constexpr auto json_record(const Recorded*) {
    return json::record("Recorded", json::required("recorded", &Recorded::recorded));
}

}  // namespace

http::Reply record_cash_movement(http::Context& ctx) {
    const auto id = ctx.path<Uuid>("id");
    const auto body = ctx.json<RecordMovement>();
    append_cash_movement(ctx.db(), ctx.session().tenant_id, id, body);
    // Reached only once the movement is committed, so the answer's flag has no false case.
    return http::Reply::json(Recorded{});
}

http::Reply open_shift(http::Context& ctx) {
    const auto body = ctx.json<OpenShift>();
    return http::Reply::json(start_shift(ctx.db(), ctx.tenant(), body));
}

http::Reply get_open_shift(http::Context& ctx) {
    const std::string store_code = ctx.path("store_code");
    const std::string till_code = ctx.path("till_code");
    return http::Reply::json(find_open_shift(ctx.db(), ctx.tenant(), store_code, till_code));
}

http::Reply get_shift_report(http::Context& ctx) {
    const auto id = ctx.path<Uuid>("id");
    // The parsed query is dropped: the report's kind follows from whether the shift is closed.
    ctx.query<ReportQuery>();
    return http::Reply::json(write_shift_report(load_shift_report(ctx.db(), ctx.session().tenant_id, id)));
}

http::Reply close_shift(http::Context& ctx) {
    const auto id = ctx.path<Uuid>("id");
    const auto body = ctx.json<CloseShift>();
    return http::Reply::json(write_shift_report(settle_shift(ctx.db(), ctx.session().tenant_id, id, body)));
}

}  // namespace tarvenel::store::shifts
