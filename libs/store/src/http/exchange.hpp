#pragma once
// One request between the server (which owns the connection) and the handler's Context. Nothing
// of Beast here: the server hands a streamed body over as a BodyReader, and a whole body as text.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/context.hpp"
#include "http/router.hpp"

namespace tarvenel::store::http {

// The streamed body as the handler pulls it: the sender may take its time, so the request's
// connection goes back before each piece, as before a call outside the process.
class ReleasingReader : public BodyReader {
  public:
    ReleasingReader(BodyReader& source, db::Database& db) : source_(source), db_(db) {}
    std::size_t read_some(std::span<char> buffer) override;

  private:
    BodyReader& source_;
    db::Database& db_;
};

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

    // The whole body of a JSON or raw route, read by the transport before the handler runs.
    std::optional<std::string_view> buffered;
    std::optional<TextReader> whole;
    // The sender's address as text ("127.0.0.1", "::ffff:10.0.0.5"); empty when unknown.
    std::string_view peer;
    // Instead of the body: why it was not read, or could not be. The handler's body reader answers
    // it, after the path and the query have been read.
    std::optional<Refusal> body_refusal;
    // Whether the client has hung up: set by the transport for the handler's run.
    std::function<bool()> hung_up = {};

    // The request's one connection, set by the dispatcher for the session check and the handler.
    db::RequestConnection* connection = nullptr;
    std::optional<ReleasingReader> streamed = {};
};

}  // namespace detail

// The plain-text answer of a body past the limit.
Refusal body_too_large();

// Whether the transport reads the route's whole body before its handler runs: JSON and raw routes.
bool reads_whole_body(const Route& route);

// A JSON or raw body that is refused without reading it: a JSON body without a JSON content type
// (415), or one whose declared length is past the limit (413).
std::optional<Refusal> unread_body_refusal(const Route& route, const Headers& headers,
                                           std::optional<std::uint64_t> declared_length);

}  // namespace tarvenel::store::http
