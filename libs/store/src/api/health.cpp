#include "api/health.hpp"

namespace tarvenel::store::api {

namespace {

struct HealthReply {
    std::string service;
    std::string status;
};

constexpr auto json_record(const HealthReply*) {
    return json::record("HealthReply", json::required("service", &HealthReply::service),
                        json::required("status", &HealthReply::status));
}

}  // namespace

http::Reply health(http::Context&) {
    // Written once: the answer never changes, and it is asked for more than any other.
    static const std::string body = json::write(HealthReply{"tarvenel-store", "ok"}).dump();
    return http::Reply::bytes(body, std::string(http::JSON_CONTENT_TYPE));
}

}  // namespace tarvenel::store::api
