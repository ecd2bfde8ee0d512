/*
 * Turns catalogue requests into calls to the functions that do the work, and their results into
 * JSON replies. Each handler takes its path values first, then the query or body if it has one,
 * and leaves checks and transactions to the function it calls. Routes under a store pass its code
 * on, while those naming a record by id pass the session's tenant or the session itself. The two
 * large till answers differ: both start from the shared kept feed and answer 304 when the till's
 * tag still matches.
 */
#include "catalogue/routes.hpp"

#include <functional>

#include "catalogue/categories.hpp"
#include "catalogue/feed.hpp"
#include "catalogue/import.hpp"
#include "catalogue/items.hpp"
#include "catalogue/kept_feed.hpp"
#include "catalogue/promotions.hpp"
#include "http/context.hpp"
#include "setup/profile.hpp"

namespace tarvenel::store::catalogue {

http::Reply list_categories(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const auto query = ctx.query<InactiveQuery>();
    // Lists are converted explicitly to ordered_json, which keeps the fields in the order their
    // record declares them; plain nlohmann::json would sort the keys.
    return http::Reply::json(
        json::to_value<nlohmann::ordered_json>(load_categories(ctx.db(), ctx.tenant(), code, query.include_inactive)));
}

http::Reply create_category(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const auto body = ctx.json<SaveCategory>();
    return http::Reply::json(save_new_category(ctx.db(), ctx.tenant(), code, body));
}

http::Reply update_category(http::Context& ctx) {
    const auto id = ctx.path<Uuid>("id");
    const auto body = ctx.json<SaveCategory>();
    // An id says nothing about whose record it is, so the session's tenant goes along with it.
    return http::Reply::json(save_category(ctx.db(), ctx.session().tenant_id, id, body));
}

http::Reply retire_category(http::Context& ctx) {
    const auto id = ctx.path<Uuid>("id");
    return http::Reply::json(toggle_category(ctx.db(), ctx.session().tenant_id, id));
}

namespace {

// 304 without a body when the till holds the answer already, else the whole answer; the tag in
// both.
http::Reply tagged(http::Context& ctx, const std::string& etag, const std::function<std::string()>& body) {
    const auto asked = ctx.header("If-None-Match");
    // The body comes as a function so that a 304 never calls it: a till that is up to date costs
    // no copy of the feed and no assembling of the bootstrap.
    auto reply = asked && etag_matches(*asked, etag) ? http::Reply::empty(304)
                                                     : http::Reply::bytes(body(), std::string(http::JSON_CONTENT_TYPE));
    reply.header("ETag", etag);
    return reply;
}

}  // namespace

http::Reply get_catalogue(http::Context& ctx) {
    const std::string code = ctx.path("code");
    // The shared pointer keeps this feed alive until the reply is made, even if another request
    // finds it stale and drops it from its slot meanwhile.
    const auto feed = ctx.state().feeds->current(ctx.db(), code);
    return tagged(ctx, feed->etag, [&] { return feed->body; });
}

http::Reply get_bootstrap(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const auto feed = ctx.state().feeds->current(ctx.db(), code);
    // The profile is read afresh each time (one row): its edits need not reach the kept feed.
    const std::string business =
        setup::write_business_profile(setup::load_business_profile(ctx.db(), std::nullopt, code)).dump();
    // The tag is taken from the feed's tag and the profile's text, so a change in either gives a
    // new one, while a short string is hashed instead of the feed's megabytes. The bootstrap
    // itself is written just when the tag does not match. The lambda refers to local variables,
    // which is sound because tagged calls it before returning.
    return tagged(ctx, etag_of(feed->etag + business), [&] { return write_bootstrap(feed->body, business); });
}

http::Reply import_items(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const auto body = ctx.json<ImportRequest>();
    return http::Reply::json(run_import(ctx.db(), ctx.tenant(), code, body));
}

http::Reply list_items(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const auto query = ctx.query<ItemQuery>();
    return http::Reply::json(json::to_value<nlohmann::ordered_json>(load_items(ctx.db(), ctx.tenant(), code, query)));
}

http::Reply list_tax_classes(http::Context& ctx) {
    const std::string code = ctx.path("code");
    return http::Reply::json(json::to_value<nlohmann::ordered_json>(load_tax_classes(ctx.db(), ctx.tenant(), code)));
}

http::Reply create_item(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const auto body = ctx.json<SaveItem>();
    return http::Reply::json(save_new_item(ctx.db(), ctx.tenant(), code, body));
}

http::Reply update_item(http::Context& ctx) {
    const auto id = ctx.path<Uuid>("id");
    const auto body = ctx.json<SaveItem>();
    // save_item's result is wrapped in SavedItem so that the reply is a JSON object with a named
    // field.
    return http::Reply::json(SavedItem{save_item(ctx.db(), ctx.session().tenant_id, id, body)});
}

http::Reply retire_item(http::Context& ctx) {
    const auto id = ctx.path<Uuid>("id");
    return http::Reply::json(toggle_item(ctx.db(), ctx.session().tenant_id, id));
}

http::Reply change_item_price(http::Context& ctx) {
    const auto id = ctx.path<Uuid>("id");
    const auto body = ctx.json<PriceChange>();
    // The reply carries the instant the price starts from, which tells a caller who sent no
    // effective_from which one was used.
    return http::Reply::json(save_item_price(ctx.db(), ctx.session().tenant_id, id, body));
}

http::Reply get_price_history(http::Context& ctx) {
    const auto id = ctx.path<Uuid>("id");
    // An item without prices, or one of another tenant, is answered with an empty array and not as
    // not found.
    return http::Reply::json(
        json::to_value<nlohmann::ordered_json>(load_price_history(ctx.db(), ctx.session().tenant_id, id)));
}

http::Reply list_promotions(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const auto query = ctx.query<InactiveQuery>();
    // Without include_inactive, switched-off promotions are left out, but those outside their days
    // stay in, marked by live.
    return http::Reply::json(
        json::to_value<nlohmann::ordered_json>(load_promotions(ctx.db(), ctx.tenant(), code, query.include_inactive)));
}

http::Reply create_promotion(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const auto body = ctx.json<SavePromotion>();
    // Promotion writes get the whole session, unlike the item and category ones, because their
    // audit row needs the user as well as the tenant.
    return http::Reply::json(save_new_promotion(ctx.db(), ctx.session(), code, body));
}

http::Reply update_promotion(http::Context& ctx) {
    const auto id = ctx.path<Uuid>("id");
    const auto body = ctx.json<SavePromotion>();
    // The body stands for the whole promotion, so a client should send back the fields it means to
    // keep.
    return http::Reply::json(save_promotion(ctx.db(), ctx.session(), id, body));
}

http::Reply retire_promotion(http::Context& ctx) {
    const auto id = ctx.path<Uuid>("id");
    // Switches the promotion off and keeps its row, so the reply can still show it, with active
    // and live false.
    return http::Reply::json(switch_off_promotion(ctx.db(), ctx.session(), id));
}

}  // namespace tarvenel::store::catalogue
