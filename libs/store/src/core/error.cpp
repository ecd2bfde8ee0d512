#include "core/error.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "tarvenel/base/log.hpp"

namespace tarvenel::store {

ApiError ApiError::database(std::string client_error) {
    return {Kind::database, fmt::format("database error: {}", client_error)};
}
ApiError ApiError::unbalanced(std::string text) { return {Kind::unbalanced, std::move(text)}; }
ApiError ApiError::not_found(std::string what, std::string key) {
    return {Kind::not_found, fmt::format("{} '{}' not found", what, key)};
}
ApiError ApiError::bad_request(std::string text) { return {Kind::bad_request, std::move(text)}; }
ApiError ApiError::unauthenticated() { return {Kind::unauthenticated, "sign in to continue"}; }
ApiError ApiError::forbidden(std::string missing) {
    return {Kind::forbidden, fmt::format("this needs permission to {}", missing)};
}
ApiError ApiError::tooling(std::string text) { return {Kind::tooling, std::move(text)}; }
ApiError ApiError::conflict(std::string text) { return {Kind::conflict, std::move(text)}; }
ApiError ApiError::series_exhausted(std::string till, std::string year) {
    return {Kind::series_exhausted, fmt::format("document series exhausted for till {} in {}", till, year)};
}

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
    }
    return "database";
}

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
    }
    return 500;
}

std::string ApiError::body() const {
    std::string message;
    if (kind_ == Kind::database) {
        log::logger("tarvenel_store::error")->error("{}", text_);
        message = DATABASE_FAILURE_MESSAGE;
    } else {
        message = text_;
    }
    nlohmann::ordered_json body;
    body["error"] = code();
    body["message"] = message;
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tarvenel::store
