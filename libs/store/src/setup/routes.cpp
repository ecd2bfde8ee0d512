/*
 * Adapts the setup routes to the services: a handler takes path values and, where needed, a body
 * from the context, calls a service and wraps the result in a reply. Little is decided here apart
 * from the logo's cache headers and the restore check in front of the two set-ups. Profile, logo
 * and lane changes pass the whole session on, while the numbering changes and the reads of a store
 * pass just the tenant. The set-up and state routes pass neither, as an empty database has no
 * tenant yet.
 */
#include "setup/routes.hpp"

#include "core/restore_gate.hpp"
#include "http/context.hpp"
#include "setup/numbering.hpp"
#include "setup/profile.hpp"
#include "setup/setup.hpp"
#include "setup/tills.hpp"

namespace tarvenel::store::setup {

http::Reply save_invoice_format(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const auto body = ctx.json<SaveInvoiceFormat>();
    return http::Reply::json(store_invoice_format(ctx.db(), ctx.tenant(), code, body));
}

http::Reply save_number_format(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const std::string document_type = ctx.path("document_type");
    const auto body = ctx.json<SaveFormat>();
    return http::Reply::json(store_number_format(ctx.db(), ctx.tenant(), code, document_type, body));
}

http::Reply raise_till_series(http::Context& ctx) {
    // This route names its path values store_code and till_code, whereas the other handlers read
    // the store from code; each name has to match the placeholder in the route table.
    const std::string store_code = ctx.path("store_code");
    const std::string till_code = ctx.path("till_code");
    const auto body = ctx.json<RaiseSeries>();
    return http::Reply::json(raise_series(ctx.db(), ctx.tenant(), store_code, till_code, body));
}

http::Reply get_business_profile(http::Context& ctx) {
    return http::Reply::json(write_business_profile(load_business_profile(ctx.db(), ctx.tenant(), ctx.path("code"))));
}

http::Reply get_store_logo(http::Context& ctx) {
    const StoreLogo logo = load_store_logo(ctx.db(), ctx.tenant(), ctx.path("code"));
    auto reply = http::Reply::bytes(logo.bytes, logo.mime);
    // no-cache lets a client store the logo but makes it check back before using it again; the
    // ETag gives it something to compare.
    reply.header("Cache-Control", "no-cache");
    if (logo.updated_at) {
        // Whole seconds since the epoch, rounded down: an update at 1700000000.9 gives
        // "1700000000", with the quotes that ETag syntax requires.
        const auto seconds = std::chrono::floor<std::chrono::seconds>(logo.updated_at->time_since_epoch()).count();
        reply.header("ETag", fmt::format("\"{}\"", seconds));
    }
    return reply;
}

http::Reply save_business_profile(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const auto body = ctx.json<SaveBusiness>();
    return http::Reply::json(write_business_profile(update_business_profile(ctx.db(), ctx.session(), code, body)));
}

http::Reply set_store_logo(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const std::string_view bytes = ctx.body();
    return http::Reply::json(write_business_profile(replace_store_logo(ctx.db(), ctx.session(), code, bytes)));
}

http::Reply delete_store_logo(http::Context& ctx) {
    const std::string code = ctx.path("code");
    return http::Reply::json(write_business_profile(remove_store_logo(ctx.db(), ctx.session(), code)));
}

http::Reply set_up_fresh_shop(http::Context& ctx) {
    const auto body = ctx.json<FreshShop>();
    // Has to happen here, as the service checks for existing stores and not for a waiting restore.
    refuse_while_restore_pending(*ctx.state().config);
    return http::Reply::json(provision_fresh_shop(ctx.db(), body));
}

http::Reply install_demo_shop(http::Context& ctx) {
    refuse_while_restore_pending(*ctx.state().config);
    return http::Reply::json(provision_demo_shop(ctx.db()));
}

namespace tills {

http::Reply update(http::Context& ctx) {
    const std::string store_code = ctx.path("code");
    const std::string till_code = ctx.path("till_code");
    const auto body = ctx.json<LaneChange>();
    return http::Reply::json(change_lane(ctx.db(), ctx.session(), store_code, till_code, body));
}

}  // namespace tills

http::Reply list_tills(http::Context& ctx) {
    return http::Reply::json(load_lanes(ctx.db(), ctx.tenant(), ctx.path("code")));
}

http::Reply create_till(http::Context& ctx) {
    const std::string store_code = ctx.path("code");
    const auto body = ctx.json<NewLane>();
    return http::Reply::json(open_lane(ctx.db(), ctx.session(), store_code, body));
}

http::Reply get_numbering(http::Context& ctx) {
    return http::Reply::json(load_numbering(ctx.db(), ctx.tenant(), ctx.path("code")));
}

http::Reply get_setup_state(http::Context& ctx) {
    return http::Reply::json(setup_state(ctx.db(), *ctx.state().config));
}

}  // namespace tarvenel::store::setup
