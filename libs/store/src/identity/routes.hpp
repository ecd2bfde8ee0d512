#pragma once
// The handlers of the identity routes, as the route table names them: each reads its request through
// the context, calls the services of this folder and answers. Only the handler's signature here,
// so that the route table parses none of the services' headers.

#include "http/handler.hpp"

namespace tarvenel::store::identity {

// POST /v1/auth/elevate
http::Reply elevate(http::Context& ctx);

// POST /v1/auth/sign-in
http::Reply sign_in(http::Context& ctx);

// POST /v1/auth/sign-out: revokes the presented token's session only.
http::Reply sign_out(http::Context& ctx);

// PUT /v1/users/{id}
http::Reply update_user(http::Context& ctx);

// POST /v1/users/{id}/pin: a new secret also lifts a lockout.
http::Reply reset_user_pin(http::Context& ctx);

// POST /v1/users/{id}/unlock
http::Reply unlock_user(http::Context& ctx);

// GET /v1/stores/{code}/roles: fewest permissions first, then by code.
http::Reply list_roles(http::Context& ctx);

// POST /v1/stores/{code}/users
http::Reply create_user(http::Context& ctx);

// GET /v1/stores/{code}/users: every account of the tenant, active ones first, by name.
http::Reply list_users(http::Context& ctx);

}  // namespace tarvenel::store::identity
