#include "api/health.hpp"

namespace tarvenel::store::api {

http::Reply health(http::Context&) {
    // Built as a free-form map: members sorted by name, which is also the order they are listed in.
    static const nlohmann::json body = {{"service", "tarvenel-store"}, {"status", "ok"}};
    return http::Reply::json(body);
}

}  // namespace tarvenel::store::api
