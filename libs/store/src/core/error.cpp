/*
 * Turns failures into JSON error bodies, HTTP statuses and log lines. The factories build an
 * ApiError from a kind and a display text; code() and status() derive from the kind alone, and
 * body() joins the code with a message. A database failure is split there: its text goes to
 * log_error_line and the client gets a fixed sentence. log_error_line keeps a process-wide table
 * of recent lines, behind a mutex, to hold back repeats.
 */
#include "core/error.hpp"

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "tarvenel/base/json.hpp"
#include "tarvenel/base/log.hpp"

namespace tarvenel::store {

namespace {

struct ErrorBody {
    std::string error;
    std::string message;
};

constexpr auto json_record(const ErrorBody*) {
    return json::record("ErrorBody", json::required("error", &ErrorBody::error),
                        json::required("message", &ErrorBody::message));
}

}  // namespace

std::string error_body(std::string_view error, std::string_view message) {
    // The replace handler puts U+FFFD in place of bytes that are not valid UTF-8. The default
    // handler would throw, and the error answer itself would fail on a text that quotes such
    // input. The indent of -1 keeps the body on one line.
    return json::write(ErrorBody{std::string(error), std::string(message)})
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ApiError ApiError::database(std::string client_error) {
    return {Kind::database, fmt::format("database error: {}", client_error)};
}
ApiError ApiError::unbalanced(std::string text) { return {Kind::unbalanced, std::move(text)}; }
// not_found("item", "42") reads "item '42' not found".
ApiError ApiError::not_found(std::string what, std::string key) {
    return {Kind::not_found, fmt::format("{} '{}' not found", what, key)};
}
ApiError ApiError::bad_request(std::string text) { return {Kind::bad_request, std::move(text)}; }
ApiError ApiError::unauthenticated() { return {Kind::unauthenticated, "sign in to continue"}; }
// `missing` must be a phrase that follows "permission to", such as the texts of
// describe_permission: "manage items" gives "this needs permission to manage items".
ApiError ApiError::forbidden(std::string missing) {
    return {Kind::forbidden, fmt::format("this needs permission to {}", missing)};
}
ApiError ApiError::forbidden_text(std::string text) { return {Kind::forbidden, std::move(text)}; }
ApiError ApiError::tooling(std::string text) { return {Kind::tooling, std::move(text)}; }
ApiError ApiError::conflict(std::string text) { return {Kind::conflict, std::move(text)}; }
ApiError ApiError::series_exhausted(std::string till, std::string year) {
    return {Kind::series_exhausted, fmt::format("document series exhausted for till {} in {}", till, year)};
}

ApiError ApiError::unavailable(std::string text) { return {Kind::unavailable, std::move(text)}; }

// The switch has no default, so compilers that warn about unhandled enumerators can point out a
// new kind here and in status(). The return after it serves only a value outside the enum.
std::string_view ApiError::code() const {
    switch (kind_) {
        case Kind::database:
            return "database";
        case Kind::unbalanced:
            return "unbalanced";
        case Kind::not_found:
            return "not_found";
        case Kind::bad_request:
            return "bad_request";
        case Kind::unauthenticated:
            return "unauthenticated";
        case Kind::forbidden:
            return "forbidden";
        case Kind::tooling:
            return "tooling";
        case Kind::conflict:
            return "conflict";
        case Kind::series_exhausted:
            return "series_exhausted";
        case Kind::unavailable:
            return "unavailable";
    }
    return "database";
}

// Two pairs share a status, database and tooling with 500, conflict and series_exhausted with 409,
// so a client can tell them apart only by the code in the body.
int ApiError::status() const {
    switch (kind_) {
        case Kind::database:
            return 500;
        case Kind::unbalanced:
            return 422;
        case Kind::not_found:
            return 404;
        case Kind::bad_request:
            return 400;
        case Kind::unauthenticated:
            return 401;
        case Kind::forbidden:
            return 403;
        case Kind::tooling:
            return 500;
        case Kind::conflict:
            return 409;
        case Kind::series_exhausted:
            return 409;
        case Kind::unavailable:
            return 503;
    }
    return 500;
}

// Not a plain getter: for a database failure each call also logs, and a second call for the same
// error would be counted as a repeat of the line.
std::string ApiError::body() const {
    std::string message;
    if (kind_ == Kind::database) {
        log_error_line(text_);
        message = DATABASE_FAILURE_MESSAGE;
    } else {
        message = text_;
    }
    return error_body(code(), message);
}

ApiError database_error(std::string_view sqlstate, std::string client_error) {
    if (sqlstate == "22021" || sqlstate == "22P05") {
        // The client's text is dropped on this path: it reaches neither the answer nor the log.
        return ApiError::bad_request("the request holds a character that the store cannot keep");
    }
    return ApiError::database(std::move(client_error));
}

// The window runs from the last time a line was written, not last seen, so a steady stream still
// shows up about every ten seconds. The same line at 0, 3, 7 and 12 seconds is written at 0,
// counted twice, then written at 12 with "and 2 more times". The steady clock keeps changes of the
// system time out of this.
void log_error_line(const std::string& line) {
    using Clock = std::chrono::steady_clock;
    struct Seen {
        Clock::time_point logged;
        std::uint64_t suppressed = 0;
    };
    // Few distinct lines repeat at once; the oldest give way when there are many.
    constexpr std::size_t KEPT = 256;
    static std::mutex mutex;
    static std::map<std::string, Seen, std::less<>> seen;

    const auto now = Clock::now();
    const auto window = std::chrono::seconds(REPEAT_WINDOW_SECONDS);
    std::uint64_t repeats = 0;
    {
        // The lock covers the table only. The count is copied to `repeats` and the line is written
        // after the lock is released, so a slow log does not hold up other threads here.
        std::lock_guard lock(mutex);
        auto it = seen.find(line);
        if (it != seen.end() && now - it->second.logged < window) {
            ++it->second.suppressed;
            return;
        }
        if (it != seen.end()) {
            repeats = it->second.suppressed;
            it->second = {now, 0};
        } else {
            // Makes room before a new line goes in, so the table never exceeds 256 entries. Lines
            // whose window has passed go first, along with any count not yet written. If all are
            // recent the whole table is cleared, and a line may then be written again within its
            // window.
            if (seen.size() >= KEPT) {
                for (auto old = seen.begin(); old != seen.end();) {
                    old = now - old->second.logged >= window ? seen.erase(old) : std::next(old);
                }
                if (seen.size() >= KEPT) seen.clear();
            }
            seen.emplace(line, Seen{now, 0});
        }
    }
    auto log = log::logger("tarvenel_store::error");
    if (repeats == 0) {
        log->error("{}", line);
    } else {
        log->error("{} (and {} more times since it was last written)", line, repeats);
    }
}

}  // namespace tarvenel::store
