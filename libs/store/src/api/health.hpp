#pragma once
// The health route: tells a caller that the store server answers.

#include "http/context.hpp"

namespace tarvenel::store::api {

// 200 {"service":"tarvenel-store","status":"ok"}; reads nothing, touches no database.
http::Reply health(http::Context& ctx);

}  // namespace tarvenel::store::api
