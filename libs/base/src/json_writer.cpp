/*
 * Converts UUIDs and instants to and from JSON strings, for both the plain and the ordered
 * nlohmann types, with one shared parsing template for each kind of value.
 */
#include <stdexcept>

#include "tarvenel/base/json.hpp"

namespace tarvenel {

namespace {

template <class J>
Uuid uuid_from(const J& j) {
    const auto u = Uuid::parse(j.template get<std::string>());
    // Text that does not parse throws here; a JSON value that is not a string has already thrown
    // nlohmann's type error in get.
    if (!u) throw std::invalid_argument("not a UUID: " + j.template get<std::string>());
    return *u;
}

template <class J>
Instant instant_from(const J& j) {
    const auto t = parse_rfc3339(j.template get<std::string>());
    if (!t) throw std::invalid_argument("not an RFC 3339 date-time: " + j.template get<std::string>());
    return *t;
}

}  // namespace

void to_json(nlohmann::json& j, const Uuid& u) { j = u.str(); }
void to_json(nlohmann::ordered_json& j, const Uuid& u) { j = u.str(); }
void from_json(const nlohmann::json& j, Uuid& u) { u = uuid_from(j); }
void from_json(const nlohmann::ordered_json& j, Uuid& u) { u = uuid_from(j); }

}  // namespace tarvenel

using tarvenel::Instant;

// The library calls these serializer members directly, whereas the Uuid functions above are found
// by argument-dependent lookup.
void nlohmann::adl_serializer<Instant>::to_json(nlohmann::json& j, const Instant& t) { j = tarvenel::to_rfc3339(t); }

void nlohmann::adl_serializer<Instant>::to_json(nlohmann::ordered_json& j, const Instant& t) {
    j = tarvenel::to_rfc3339(t);
}

void nlohmann::adl_serializer<Instant>::from_json(const nlohmann::json& j, Instant& t) {
    t = tarvenel::instant_from(j);
}

void nlohmann::adl_serializer<Instant>::from_json(const nlohmann::ordered_json& j, Instant& t) {
    t = tarvenel::instant_from(j);
}
