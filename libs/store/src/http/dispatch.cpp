#include "http/dispatch.hpp"

#include <fmt/format.h>

#include <string>

#include "core/error.hpp"

namespace tarvenel::store::http {

namespace {

// A body that a route does not read is skipped up to this size to keep the connection.
constexpr std::uint64_t DISCARD_LIMIT = BODY_LIMIT;

constexpr std::string_view VARY = "origin, access-control-request-method, access-control-request-headers";

// What a failure that is neither the request's nor a known error answers: the database error's
// body, whose fixed sentence gives nothing away.
Reply failure_reply() {
    nlohmann::ordered_json body;
    body["error"] = "database";
    body["message"] = DATABASE_FAILURE_MESSAGE;
    return Reply::json(body, 500);
}

Reply error_reply(const ApiError& e) { return Reply::bytes(e.body(), std::string(JSON_CONTENT_TYPE), e.status()); }

}  // namespace

Reply text_reply(const Refusal& refusal) {
    return Reply::bytes(refusal.body, std::string(TEXT_CONTENT_TYPE), refusal.status);
}

Dispatched dispatch(const Router& router, detail::Exchange& exchange) {
    const Route& route = exchange.route;
    // The session check and the handler share one connection, given back before the answer goes.
    const db::RequestConnection connection(exchange.state.pool);
    auto log_failure = [&](std::string_view what) {
        log_error_line(fmt::format("{} {} {}", method_name(route.method), route.handler_name, what));
    };
    std::optional<Reply> reply;
    bool refused = true;
    try {
        const RouteGroup& group = route_group(route.group);
        if (group.guarded && !exchange.session) {
            exchange.session = router.check_session()(exchange.state, group.permissions, exchange.headers);
        }
        refused = false;
        Context ctx(exchange);
        reply = route.handler(ctx);
    } catch (const BodyPending&) {
        return {Reply::empty(), true, true};
    } catch (const RefusedInput& e) {
        refused = true;
        reply = text_reply(e.refusal());
    } catch (const BodyError& e) {
        refused = true;
        reply = text_reply({400, std::string("Failed to buffer the request body: ") + e.what()});
    } catch (const ApiError& e) {
        reply = error_reply(e);
    } catch (const db::DbError& e) {
        reply = error_reply(database_error(e.sqlstate(), e.what()));
    } catch (const std::exception& e) {
        log_failure(std::string("failed: ") + e.what());
        reply = failure_reply();
    }
    if (reply->status() < 100 || reply->status() > 999) {
        log_failure("answered the status " + std::to_string(reply->status()));
        reply = failure_reply();
    }
    return {std::move(*reply), refused};
}

bool may_skip_body(const Route& route, const Dispatched& outcome, bool continue_pending,
                   std::optional<std::uint64_t> declared_length) {
    return !outcome.refused && route.body == Body::none && !continue_pending && declared_length &&
           *declared_length <= DISCARD_LIMIT;
}

std::span<const Header> cors_headers(bool preflight) {
    static const Header PREFLIGHT[] = {{"Access-Control-Allow-Origin", "*"},
                                       {"Access-Control-Allow-Methods", "*"},
                                       {"Access-Control-Allow-Headers", "*"},
                                       {"Vary", std::string(VARY)}};
    static const Header OTHER[] = {
        {"Access-Control-Allow-Origin", "*"}, {"Access-Control-Expose-Headers", "*"}, {"Vary", std::string(VARY)}};
    if (preflight) return PREFLIGHT;
    return OTHER;
}

}  // namespace tarvenel::store::http
