#include "api/health.hpp"

namespace tarvenel::store::api {

http::Reply health(http::Context&) {
    // Written once: the answer never changes, and it is asked for more than any other. Built as a
    // free-form map, whose members come out sorted by name, which is also their listed order.
    static const std::string body = nlohmann::json{{"service", "tarvenel-store"}, {"status", "ok"}}.dump();
    return http::Reply::bytes(body, std::string(http::JSON_CONTENT_TYPE));
}

}  // namespace tarvenel::store::api
