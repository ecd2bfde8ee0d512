/*
 * Answers the fiscal routes by turning each request into a call on a fiscal service and the result
 * into a JSON reply. A handler takes its values from the path, then a query or JSON body where it
 * needs one, and passes them on with the database. Reads and runs are scoped by the tenant, while
 * handlers that save settings, a key or an IRN pass the whole session. Nothing is kept between
 * requests and no exception is caught here, so a service's ApiError leaves the handler as it was
 * thrown.
 */
#include "fiscal/routes.hpp"

#include "fiscal/catch_up.hpp"
#include "fiscal/certify.hpp"
#include "fiscal/fiscalise.hpp"
#include "fiscal/irn.hpp"
#include "fiscal/payloads.hpp"
#include "fiscal/settings.hpp"
#include "fiscal/transmissions.hpp"
#include "http/context.hpp"

namespace tarvenel::store::fiscal {

namespace {

// The answer of a certification run forgotten.
struct ResetReply {
    bool reset = true;
};

// The pointer only selects the overload for this type; its value is not read.
constexpr auto json_record(const ResetReply*) {
    return json::record("ResetReply", json::required("reset", &ResetReply::reset));
}

}  // namespace

http::Reply fiscal_catch_up(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const auto query = ctx.query<CatchUpQuery>();
    return http::Reply::json(catch_up_store(ctx.db(), ctx.state(), ctx.tenant(), code, query));
}

// The case goes on as the text of the path, so run_stored_case decides what it means.
http::Reply run_fiscal_case(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const std::string case_text = ctx.path("case");
    return http::Reply::json(
        mra::serialize_case_outcome(run_stored_case(ctx.db(), ctx.state(), ctx.tenant(), code, case_text)));
}

// The configuration is dereferenced unchecked here, so the state must hold one before this route
// is served.
http::Reply run_fiscal_certification(http::Context& ctx) {
    return http::Reply::json(run_whole_suite(ctx.db(), *ctx.state().config, ctx.tenant(), ctx.path("code")));
}

http::Reply list_fiscal_cases(http::Context& ctx) {
    // The store code is not looked up: the answer is the same for every store.
    (void)ctx;
    // An ordered_json keeps the members in the order they were added, where the plain json type
    // would sort them by name.
    return http::Reply::json(json::to_value<nlohmann::ordered_json>(certification_catalogue()));
}

http::Reply reset_fiscal_cases(http::Context& ctx) {
    forget_certification_run(ctx.db(), ctx.tenant(), ctx.path("code"));
    // Reached only when the run was forgotten without an exception, so the default true is the
    // whole answer.
    return http::Reply::json(ResetReply{});
}

http::Reply fiscalise_bill(http::Context& ctx) {
    return http::Reply::json(fiscalise_document(ctx.db(), ctx.state(), ctx.tenant(), ctx.path("number")));
}

http::Reply test_fiscal_gateway(http::Context& ctx) {
    return http::Reply::json(check_fiscal_gateway(ctx.db(), *ctx.state().config, ctx.tenant(), ctx.path("code")));
}

http::Reply record_irn(http::Context& ctx) {
    const std::string number = ctx.path("number");
    // Read into a local before the call: C++ leaves the order of evaluating arguments open, and
    // this fixes path first, body second.
    const auto body = ctx.json<RecordIrn>();
    return http::Reply::json(file_manual_irn(ctx.db(), *ctx.state().config, ctx.session(), number, body));
}

http::Reply export_fiscal_payloads(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const auto query = ctx.query<PayloadQuery>();
    return http::Reply::json(load_fiscal_payloads(ctx.db(), ctx.tenant(), code, query.numbers));
}

http::Reply get_fiscal_settings(http::Context& ctx) {
    return http::Reply::json(load_fiscal_settings(ctx.db(), ctx.tenant(), ctx.path("code")));
}

http::Reply save_fiscal_settings(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const auto body = ctx.json<SaveSettings>();
    // The reply is the configuration read back after the save, not an echo of the body.
    return http::Reply::json(store_fiscal_settings(ctx.db(), ctx.session(), code, body));
}

http::Reply save_fiscal_credential(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const auto body = ctx.json<SaveCredential>();
    return http::Reply::json(store_fiscal_credential(ctx.db(), *ctx.state().config, ctx.session(), code, body));
}

http::Reply list_fiscal_transmissions(http::Context& ctx) {
    return http::Reply::json(
        json::to_value<nlohmann::ordered_json>(load_fiscal_transmissions(ctx.db(), ctx.tenant(), ctx.path("code"))));
}

}  // namespace tarvenel::store::fiscal
