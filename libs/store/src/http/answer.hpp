#pragma once
// An answer as a connection writes it: a handler's Reply (its text, its file streamed, or for a
// HEAD request its headers alone) or an answer without a body, each with the cross-origin headers
// of the request's page. A transport file.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/context.hpp"
#include "http/wire.hpp"

namespace tarvenel::store::http {

// One answer being written, whatever its body type.
class Outgoing {
  public:
    virtual ~Outgoing() = default;
    virtual void write_some(beast::tcp_stream& stream, std::function<void(error_code)> done) = 0;
    virtual bool done() = 0;
};

// What an answer to the request in hand is framed with.
struct AnswerFrame {
    unsigned version = 11;
    bool keep = false;  // the connection stays for the next request
    bool head = false;  // a HEAD request: the GET route's answer without its body
    const std::optional<std::string>& origin;
};

// The reply's answer; null when its file cannot be streamed (logged).
std::unique_ptr<Outgoing> reply_answer(Reply reply, const AnswerFrame& frame);
// Writes the answer piece by piece, each within WRITE_TIMEOUT; then `done` with the first error.
// `done` keeps the connection, and so `stream`, alive.
void write_answer(beast::tcp_stream& stream, std::shared_ptr<Outgoing> answer, std::function<void(error_code)> done);
// An answer without a body: a preflight, an unknown path or method (with `allow`), or a request
// that does not parse.
std::unique_ptr<Outgoing> empty_answer(bhttp::status status, const AnswerFrame& frame, std::string_view allow,
                                       bool preflight);

}  // namespace tarvenel::store::http
