#pragma once
// The API: every route in registration order, and the router that serves them.

#include <memory>
#include <span>

#include "core/state.hpp"
#include "http/router.hpp"

namespace tarvenel::store::api {

// Every route of the API, in registration order.
std::span<const http::Route> api_routes();

// Every route of the API in its group, behind the session check of the identity module.
std::shared_ptr<const http::Router> build_api_router(const AppState& state);

}  // namespace tarvenel::store::api
