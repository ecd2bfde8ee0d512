#pragma once
// What happens to a matched request between the transport and the handler, with nothing of the
// transport in it: the group's session check, the handler, the one place where every failure
// becomes its answer, and what the transport does with a body the handler left unread.

#include <cstdint>
#include <optional>
#include <span>

#include "http/exchange.hpp"

namespace tarvenel::store::http {

struct Dispatched {
    Reply reply;
    // Refused before the handler did its work (an input reader or the body): a body still on its
    // way is not waited for.
    bool refused = true;
    // The handler asked for a whole body that has not been read yet: read it, then dispatch again
    // (the reply means nothing then).
    bool body_pending = false;
};

// Runs the session check of the route's group, then the handler, and answers for every failure:
// a refused input in plain text, ApiError and database errors as the error body, anything else
// (logged) as the database failure's body. The session check runs only when the exchange holds
// no session yet. Never throws.
Dispatched dispatch(const Router& router, detail::Exchange& exchange);

// Whether the transport may read and drop a body that the handler left unread, to keep the
// connection: only a short declared body of a route that reads none, once the request was not
// refused and any "100 Continue" it asked for was sent.
bool may_skip_body(const Route& route, const Dispatched& outcome, bool continue_pending,
                   std::optional<std::uint64_t> declared_length);

// The cross-origin headers: the same fixed values on every answer; a preflight gets the allowed
// methods and headers, every other answer the exposed headers.
std::span<const Header> cors_headers(bool preflight);

// The plain-text answer of an input that could not be read.
Reply text_reply(const Refusal& refusal);

}  // namespace tarvenel::store::http
