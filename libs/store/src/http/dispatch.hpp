#pragma once
// What happens to a matched request between the transport and the handler, with nothing of the
// transport in it: the group's session check, the handler, the one place where every failure
// becomes its answer, and what the transport does with a body the handler left unread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "http/exchange.hpp"

namespace tarvenel::store::http {

struct Dispatched {
    Reply reply;
    // Refused before the handler did its work (an input reader or the body): a body still on its
    // way is not waited for.
    bool refused = true;
};

// What a request of a password-check route answers when it waited in line past its time: 503,
// nothing checked or written.
inline constexpr std::string_view TOO_MANY_SIGN_INS_MESSAGE = "too many sign-ins at once \u2014 try again";
Dispatched crowded_out();

// What a request passes before anything of its body is read: the restore gate and its group's
// session check (when the exchange holds no session yet, which it keeps). Its refusal's answer,
// or none when the body may be read. Touches the database only for a session check.
std::optional<Dispatched> admit(const Router& router, detail::Exchange& exchange);

// Admits the request unless it was admitted, then runs the handler, once, and answers for every
// failure: a refused input in plain text, ApiError and database errors as the error body,
// anything else (logged) as the database failure's body. Never throws.
Dispatched dispatch(const Router& router, detail::Exchange& exchange);

// Whether the transport may read and drop a body that the handler left unread, to keep the
// connection: only a short declared body of a route that reads none, once the request was not
// refused and any "100 Continue" it asked for was sent.
bool may_skip_body(const Route& route, const Dispatched& outcome, bool continue_pending,
                   std::optional<std::uint64_t> declared_length);

// The plain-text answer of an input that could not be read.
Reply text_reply(const Refusal& refusal);

}  // namespace tarvenel::store::http
