/*
 * Matches a request's Origin values against the till's page and the configured list, then turns
 * the result into response headers. The origin that check_origin keeps is the one cors_headers
 * echoes.
 */
#include "http/cross_origin.hpp"

#include <algorithm>

namespace tarvenel::store::http {

namespace {

constexpr std::string_view VARY = "origin, access-control-request-method, access-control-request-headers";

// The comparison is exact, so another scheme, port, letter case or a trailing slash makes a
// different origin. With a null config just the till's page matches.
bool trusted(std::string_view origin, const StoreConfig* config) {
    if (origin == TILL_PAGE_ORIGIN) return true;
    return config && std::find(config->trusted_origins.begin(), config->trusted_origins.end(), origin) !=
                         config->trusted_origins.end();
}

}  // namespace

OriginCheck check_origin(std::span<const std::string_view> origins, const StoreConfig* config) {
    OriginCheck check;
    for (const std::string_view origin : origins) {
        // One unmatched value refuses the request even after a matching one; with several matches
        // the last is echoed.
        if (!trusted(origin, config)) return {std::nullopt, true};
        check.origin = std::string(origin);
    }
    return check;
}

std::vector<Header> cors_headers(const std::optional<std::string>& origin, bool preflight) {
    std::vector<Header> headers;
    if (origin) {
        headers.push_back({"Access-Control-Allow-Origin", *origin});
        if (preflight) {
            headers.push_back({"Access-Control-Allow-Methods", "*"});
            headers.push_back({"Access-Control-Allow-Headers", "*"});
        } else {
            headers.push_back({"Access-Control-Expose-Headers", "*"});
        }
    }
    // Without this, a cache could hand one origin's answer to another.
    headers.push_back({"Vary", std::string(VARY)});
    return headers;
}

Refusal foreign_origin() {
    return {403, "the store server answers the till's own pages only; this web page may not use it"};
}

}  // namespace tarvenel::store::http
