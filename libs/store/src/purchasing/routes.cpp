/*
 * Turns HTTP requests about purchases and their returns into service calls and wraps the results
 * as JSON. Handlers that work on a store's lists take the store code from the path and the tenant
 * from the context; those that work on one purchase take its id from the path and the tenant from
 * the session. No state is kept between calls, and nothing is caught here, so an exception from
 * parsing or from a service goes on to the caller.
 */
#include "purchasing/routes.hpp"

#include "http/context.hpp"
#include "purchasing/purchases.hpp"
#include "purchasing/returns.hpp"

namespace tarvenel::store::purchasing {

namespace {

struct StatusReply {
    std::string status{};
};

// The pointer is unnamed and never read: its type alone selects this overload.
constexpr auto json_record(const StatusReply*) {
    return json::record("StatusReply", json::required("status", &StatusReply::status));
}

// A purchase received once more answers without the count of lines it took in.
struct ReceiptReply {
    bool already = false;
    std::optional<std::int64_t> lines{};
    std::string status{};
};

constexpr auto json_record(const ReceiptReply*) {
    // An absent count leaves the key out altogether instead of writing a null.
    return json::record("ReceiptReply", json::required("already", &ReceiptReply::already),
                        json::optional("lines", &ReceiptReply::lines).omit_when_absent(),
                        json::required("status", &ReceiptReply::status));
}

}  // namespace

http::Reply create_purchase(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const auto body = ctx.json<SavePurchase>();
    const CreatedPurchase created = add_purchase(ctx.db(), ctx.tenant(), code, body);
    return http::Reply::json(created);
}

http::Reply list_purchases(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const auto query = ctx.query<PurchaseQuery>();
    // ordered_json keeps keys in the order they were inserted, where plain nlohmann::json would
    // sort them by name.
    return http::Reply::json(
        json::to_value<nlohmann::ordered_json>(load_purchases(ctx.db(), ctx.tenant(), code, query)));
}

http::Reply get_purchase(http::Context& ctx) {
    return http::Reply::json(load_purchase(ctx.db(), ctx.session().tenant_id, ctx.path<Uuid>("id")));
}

http::Reply receive_purchase(http::Context& ctx) {
    const ReceiptOutcome outcome = receive_goods(ctx.db(), ctx.session().tenant_id, ctx.path<Uuid>("id"));
    return http::Reply::json(ReceiptReply{outcome.already,
                                          outcome.already ? std::nullopt : std::optional<std::int64_t>(outcome.lines),
                                          std::string(status_text(PurchaseStatus::received))});
}

http::Reply cancel_purchase(http::Context& ctx) {
    // The status comes from what cancel_draft returns, not from a constant as in receive_purchase.
    return http::Reply::json(
        StatusReply{std::string(status_text(cancel_draft(ctx.db(), ctx.session().tenant_id, ctx.path<Uuid>("id"))))});
}

http::Reply get_returnable_purchase(http::Context& ctx) {
    return http::Reply::json(load_returnable(ctx.db(), ctx.session().tenant_id, ctx.path<Uuid>("id")));
}

http::Reply return_purchase(http::Context& ctx) {
    const Uuid id = ctx.path<Uuid>("id");
    const auto body = ctx.json<ReturnRequest>();
    // The whole session is passed, not just its tenant, because the return is recorded under the
    // signed-in user.
    return http::Reply::json(record_purchase_return(ctx.db(), ctx.session(), id, body));
}

http::Reply list_purchase_returns(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const auto query = ctx.query<PurchaseReturnQuery>();
    return http::Reply::json(
        json::to_value<nlohmann::ordered_json>(load_purchase_returns(ctx.db(), ctx.tenant(), code, query)));
}

}  // namespace tarvenel::store::purchasing
