#include "tarvenel/shell/navigation.hpp"

#include <string>

#include "tarvenel/shell/assets.hpp"

namespace tarvenel::shell {

bool is_own_uri(std::string_view uri) { return uri.starts_with(std::string(ORIGIN) + "/") || uri == ORIGIN; }

// WebKit hands over its parsed form of the address, so the scheme is already in lower case; the
// browser hand-off checks the rest of the address itself.
Destination destination_of(std::string_view uri) {
    if (is_own_uri(uri)) return Destination::window;
    if (uri.starts_with("https://")) return Destination::browser;
    return Destination::refused;
}

}  // namespace tarvenel::shell
