#pragma once
// The handlers of the audit routes, as the route table names them: each reads its request through
// the context, calls the services of this folder and answers. Only the handler's signature here,
// so that the route table parses none of the services' headers.

#include "http/handler.hpp"

namespace tarvenel::store::audit {

// POST /v1/audit: an event that happened at the till, recorded with the signed-in user as actor.
http::Reply record_audit_event(http::Context& ctx);

// GET /v1/stores/{code}/audit: the tenant's events newest first, with counts per action.
http::Reply list_audit_events(http::Context& ctx);

}  // namespace tarvenel::store::audit
