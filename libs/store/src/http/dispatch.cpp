#include "http/dispatch.hpp"

#include <fmt/format.h>

#include <fstream>
#include <string>

#include "core/error.hpp"
#include "core/store_scope.hpp"

namespace tarvenel::store::http {

namespace {

// A body that a route does not read is skipped up to this size to keep the connection.
constexpr std::uint64_t DISCARD_LIMIT = BODY_LIMIT;

// What a failure that is neither the request's nor a known error answers: the database error's
// body, whose fixed sentence gives nothing away.
Reply failure_reply() {
    nlohmann::ordered_json body;
    body["error"] = "database";
    body["message"] = DATABASE_FAILURE_MESSAGE;
    return Reply::json(body, 500);
}

// How long a client is told to wait before it asks again while a restore runs.
constexpr std::string_view RETRY_AFTER_SECONDS = "30";

Reply error_reply(const ApiError& e) {
    Reply reply = Reply::bytes(e.body(), std::string(JSON_CONTENT_TYPE), e.status());
    if (e.kind() == ApiError::Kind::unavailable) reply.header("Retry-After", std::string(RETRY_AFTER_SECONDS));
    return reply;
}

constexpr std::string_view MARKER_NAME = "restore-pending";

}  // namespace

std::filesystem::path restore_marker(const StoreConfig& config) { return config.backup_dir / std::string(MARKER_NAME); }

std::optional<std::string> restore_marker_safety(const StoreConfig& config) {
    std::ifstream in(restore_marker(config));
    if (!in) return std::nullopt;
    std::string safety;
    std::getline(in, safety);
    return safety;
}

void refuse_while_restore_pending(const StoreConfig& config) {
    if (auto safety = restore_marker_safety(config)) {
        throw ApiError::unavailable(
            fmt::format("a restore did not finish: restore {} by hand on the store server's machine", *safety));
    }
}

bool RequestGate::enter() {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    ++holders_;
    return true;
}

void RequestGate::leave() {
    std::lock_guard lock(mutex_);
    --holders_;
    changed_.notify_all();
}

RequestGate::Closing RequestGate::close(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    if (closed_) return Closing::closed_already;
    closed_ = true;
    if (changed_.wait_for(lock, wait, [&] { return holders_ == 0; })) return Closing::closed;
    closed_ = false;
    return Closing::busy;
}

void RequestGate::reopen() {
    std::lock_guard lock(mutex_);
    closed_ = false;
}

bool RequestGate::is_closed() {
    std::lock_guard lock(mutex_);
    return closed_;
}

RequestGate& restore_gate() {
    static RequestGate gate;
    return gate;
}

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

Dispatched dispatch(const Router& router, detail::Exchange& exchange) {
    const Route& route = exchange.route;
    // The session check and the handler share one connection, given back before the answer goes.
    const db::RequestConnection connection(exchange.state.pool);
    auto log_failure = [&](std::string_view what) {
        log_error_line(fmt::format("{} {} {}", method_name(route.method), route.handler_name, what));
    };
    std::optional<Reply> reply;
    bool refused = true;
    std::optional<RequestGate::Hold> hold;
    if (route.gate == Gate::held) {
        hold.emplace(restore_gate());
        if (!*hold) return {error_reply(ApiError::unavailable(std::string(RESTORE_RUNNING_MESSAGE))), true};
    } else if (route.gate == Gate::owner && restore_gate().is_closed()) {
        // A second restore: its session check would meet the database being loaded.
        return {error_reply(ApiError::unavailable(std::string(RESTORE_RUNNING_MESSAGE))), true};
    }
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

}  // namespace tarvenel::store::http
