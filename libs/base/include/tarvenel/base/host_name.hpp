#pragma once
// Names that never resolve. A name under the top-level domain `invalid` (RFC 6761, 6.4) is
// reserved so that it never names a host: it is refused here, before any lookup, so that it never
// goes to the machine's name server.

#include <string_view>

#include "tarvenel/base/ascii.hpp"

namespace tarvenel::host_name {

// `invalid` itself or a name under it, in any case, with or without the root's final dot.
inline bool under_invalid_domain(std::string_view host) {
    if (host.ends_with('.')) host.remove_suffix(1);
    constexpr std::string_view label = "invalid";
    if (host.size() < label.size() || !ascii::iequals(host.substr(host.size() - label.size()), label)) return false;
    return host.size() == label.size() || host[host.size() - label.size() - 1] == '.';
}

}  // namespace tarvenel::host_name
