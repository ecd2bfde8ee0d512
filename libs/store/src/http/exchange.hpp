#pragma once
// One request between the server (which owns the connection) and the handler's Context. Nothing
// of Beast here: the server hands a streamed body over as a BodyReader, and a whole body as text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/context.hpp"
#include "http/router.hpp"

namespace tarvenel::store::http {

// Thrown by the whole-body readers while the body has not been read yet. The transport reads it
// on the io side, within the route's limit and a deadline, and runs the handler again; so the
// handler holds no thread while a slow client sends. Not a std::exception, so that nothing on
// the way out takes it for a failure.
struct BodyPending {};

// Hands out a body that is already whole.
class TextReader : public BodyReader {
  public:
    explicit TextReader(std::string_view text) : text_(text) {}
    std::size_t read_some(std::span<char> buffer) override;

  private:
    std::string_view text_;
};

namespace detail {

struct Exchange {
    const AppState& state;
    const Route& route;
    const Headers& headers;
    std::string_view query;
    const std::vector<std::pair<std::string_view, std::string_view>>& params;
    // The streamed body (routes that stream theirs).
    BodyReader& source;
    // Kept from the first run: the session check runs once per request.
    std::optional<Session> session;

    // The whole body, once the transport has read it.
    std::optional<std::string_view> buffered;
    std::optional<TextReader> whole;
    // The sender's address as text ("127.0.0.1", "::ffff:10.0.0.5"); empty when unknown.
    std::string_view peer;
};

}  // namespace detail

// The plain-text answer of a body past the limit.
Refusal body_too_large();

}  // namespace tarvenel::store::http
