#include "http/dispatch.hpp"

#include <fmt/format.h>

#include <string>

#include "core/error.hpp"
#include "core/restore_gate.hpp"
#include "core/store_scope.hpp"

namespace tarvenel::store::http {

namespace {

// A body that a route does not read is skipped up to this size to keep the connection.
constexpr std::uint64_t DISCARD_LIMIT = BODY_LIMIT;

// What a failure that is neither the request's nor a known error answers: the database error's
// body, whose fixed sentence gives nothing away.
Reply failure_reply() {
    return Reply::bytes(error_body("database", DATABASE_FAILURE_MESSAGE), std::string(JSON_CONTENT_TYPE), 500);
}

// How long a client is told to wait before it asks again while a restore runs.
constexpr std::string_view RETRY_AFTER_SECONDS = "30";

Reply error_reply(const ApiError& e) {
    Reply reply = Reply::bytes(e.body(), std::string(JSON_CONTENT_TYPE), e.status());
    if (e.kind() == ApiError::Kind::unavailable) reply.header("Retry-After", std::string(RETRY_AFTER_SECONDS));
    return reply;
}

}  // namespace

Reply text_reply(const Refusal& refusal) {
    return Reply::bytes(refusal.body, std::string(TEXT_CONTENT_TYPE), refusal.status);
}

Dispatched crowded_out() {
    Reply reply = Reply::bytes(ApiError::unavailable(std::string(TOO_MANY_SIGN_INS_MESSAGE)).body(),
                               std::string(JSON_CONTENT_TYPE), 503);
    // The line moves by a few checks a second: soon, not a restore's half minute.
    reply.header("Retry-After", "2");
    return {std::move(reply), true};
}

namespace {

void log_failure(const Route& route, std::string_view what) {
    log_error_line(fmt::format("{} {} {}", method_name(route.method), route.handler_name, what));
}

// The answer of the failure being handled, called in a catch block; `refused` is set for an
// input the readers refused.
Reply failure_answer(const Route& route, bool& refused) {
    try {
        throw;
    } catch (const RefusedInput& e) {
        refused = true;
        return text_reply(e.refusal());
    } catch (const BodyError& e) {
        refused = true;
        return text_reply({400, std::string("Failed to buffer the request body: ") + e.what()});
    } catch (const ApiError& e) {
        return error_reply(e);
    } catch (const db::DbError& e) {
        return error_reply(database_error(e.sqlstate(), e.what()));
    } catch (const std::exception& e) {
        log_failure(route, std::string("failed: ") + e.what());
        return failure_reply();
    }
}

// The gate's refusal while a restore runs; `hold` keeps a held route's place for its work.
std::optional<Dispatched> enter_gate(const Route& route, std::optional<RequestGate::Hold>& hold) {
    if (route.gate == Gate::held) {
        hold.emplace(restore_gate());
        if (*hold) return std::nullopt;
    } else if (route.gate == Gate::free || !restore_gate().is_closed()) {
        // (A second restore: its session check would meet the database being loaded.)
        return std::nullopt;
    }
    return Dispatched{error_reply(ApiError::unavailable(std::string(RESTORE_RUNNING_MESSAGE))), true};
}

std::optional<Dispatched> check_session(const Router& router, detail::Exchange& exchange) {
    const RouteGroup& group = route_group(exchange.route.group);
    if (!group.guarded || exchange.session) return std::nullopt;
    try {
        exchange.session = router.check_session()(*exchange.connection, group.permissions, exchange.headers);
        return std::nullopt;
    } catch (const std::exception&) {
        bool refused = true;
        return Dispatched{failure_answer(exchange.route, refused), true};
    }
}

}  // namespace

std::optional<Dispatched> admit(const Router& router, detail::Exchange& exchange) {
    std::optional<RequestGate::Hold> hold;
    if (auto closed = enter_gate(exchange.route, hold)) return closed;
    if (!route_group(exchange.route.group).guarded || exchange.session) return std::nullopt;
    db::RequestConnection connection(exchange.state.pool);
    exchange.connection = &connection;
    auto refused = check_session(router, exchange);
    exchange.connection = nullptr;
    return refused;
}

Dispatched dispatch(const Router& router, detail::Exchange& exchange) {
    const Route& route = exchange.route;
    // The session check and the handler share one connection, given back before the answer goes.
    db::RequestConnection connection(exchange.state.pool);
    exchange.connection = &connection;
    std::optional<RequestGate::Hold> hold;
    if (auto closed = enter_gate(route, hold)) return std::move(*closed);
    if (auto refused = check_session(router, exchange)) return std::move(*refused);
    std::optional<Reply> reply;
    bool refused = false;
    try {
        Context ctx(exchange);
        reply = route.handler(ctx);
    } catch (const std::exception&) {
        reply = failure_answer(route, refused);
    }
    if (reply->status() < 100 || reply->status() > 999) {
        log_failure(route, "answered the status " + std::to_string(reply->status()));
        reply = failure_reply();
    }
    return {std::move(*reply), refused};
}

bool may_skip_body(const Route& route, const Dispatched& outcome, bool continue_pending,
                   std::optional<std::uint64_t> declared_length) {
    return !outcome.refused && route.body == Body::none && !continue_pending && declared_length &&
           *declared_length <= DISCARD_LIMIT;
}

}  // namespace tarvenel::store::http
