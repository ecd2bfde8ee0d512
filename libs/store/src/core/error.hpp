#pragma once
// The one error type of the store server. Handlers throw it; one boundary turns it into the
// JSON error body. Database failures keep their own text for the log only.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace tarvenel::store {

class ApiError : public std::exception {
  public:
    enum class Kind : uint8_t {
        database,
        unbalanced,
        not_found,
        bad_request,
        unauthenticated,
        forbidden,
        tooling,
        conflict,
        series_exhausted,
        unavailable,
    };

    static ApiError database(std::string client_error);
    static ApiError unbalanced(std::string text);
    static ApiError not_found(std::string what, std::string key);
    static ApiError bad_request(std::string text);
    static ApiError unauthenticated();
    static ApiError forbidden(std::string missing);
    // A refusal of the request's sender that is not about a permission: the text as given.
    static ApiError forbidden_text(std::string text);
    static ApiError tooling(std::string text);
    static ApiError conflict(std::string text);
    static ApiError series_exhausted(std::string till, std::string year);
    // 503: the server cannot take the request now (a restore runs); answered with Retry-After.
    static ApiError unavailable(std::string text);

    Kind kind() const { return kind_; }
    // The `error` member of the body.
    std::string_view code() const;
    int status() const;
    // The kind's display text; for `database` it reads "database error: " and the client's text.
    const std::string& text() const { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

    // The body {"error": ..., "message": ...}. For `database` the message is the fixed sentence
    // and the client's text is logged under `tarvenel_store::error`.
    std::string body() const;

  private:
    ApiError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

inline constexpr std::string_view DATABASE_FAILURE_MESSAGE = "the store server could not complete the request";

// The JSON error body {"error": ..., "message": ...}, for the answers that have no ApiError.
std::string error_body(std::string_view error, std::string_view message);

// What a failed statement answers. A text that the database cannot hold (SQLSTATE 22021, a
// character not in the encoding, or 22P05, one it cannot convert) is the request's fault and
// answers bad_request; every other failure is the database error.
ApiError database_error(std::string_view sqlstate, std::string client_error);

// Logs an ERROR line under `tarvenel_store::error`. A line identical to one written in the last
// REPEAT_WINDOW is only counted, and the count goes out with its next appearance after that:
// a database that is gone must not fill the disk with one line per request.
void log_error_line(const std::string& line);
inline constexpr int REPEAT_WINDOW_SECONDS = 10;

}  // namespace tarvenel::store
