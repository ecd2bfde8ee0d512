#pragma once
// The cross-origin layer: which web pages may call the store and read its answers. A browser
// names the page behind a request in its Origin header. The till's own page and the pages the
// settings trust are answered with their origin echoed; any other page is refused before its
// request reaches a route, since a shop's API must not be open to whatever site a browser on the
// shop's network happens to show. A request without an Origin is no page's (another till's own
// commands, scripts, curl) and is served without the headers.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/headers.hpp"
#include "tarvenel/base/json.hpp"
#include "tarvenel/store/config.hpp"

namespace tarvenel::store::http {

struct OriginCheck {
    // The page's origin, to be echoed; none when the request names no page.
    std::optional<std::string> origin;
    bool refused = false;
};

// The request's Origin values (every one it sent) against the till's page and `config`'s trusted
// pages: refused when any of them names another page, "null" included.
OriginCheck check_origin(std::span<const std::string_view> origins, const StoreConfig* config);

// The cross-origin headers of an answer to a request from `origin` (none: only Vary, as the
// answer still depends on the Origin). A preflight gets the allowed methods and headers, every
// other answer the exposed headers.
std::vector<Header> cors_headers(const std::optional<std::string>& origin, bool preflight);

// The plain-text answer of a request from a page the store does not trust.
Refusal foreign_origin();

}  // namespace tarvenel::store::http
