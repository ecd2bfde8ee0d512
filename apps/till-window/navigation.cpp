#include "tarvenel/shell/navigation.hpp"

#include <string>

#include "tarvenel/shell/assets.hpp"

namespace tarvenel::shell {

bool is_own_uri(std::string_view uri) { return uri.starts_with(std::string(ORIGIN) + "/") || uri == ORIGIN; }

// WebKit hands over its parsed form of the address, so the scheme is already in lower case; the
// browser hand-off checks the rest of the address itself.
Destination destination_of(std::string_view uri) {
    if (is_own_uri(uri)) return Destination::window;
    if (uri.starts_with("blob:") && is_own_uri(uri.substr(5)) && uri.size() > 5 + ORIGIN.size() + 1) {
        return Destination::save;
    }
    if (uri.starts_with("https://")) return Destination::browser;
    return Destination::refused;
}

std::string offered_file_name(std::string_view suggested) {
    const auto slash = suggested.find_last_of("/\\");
    std::string name(slash == std::string_view::npos ? suggested : suggested.substr(slash + 1));
    if (name.empty() || name == "." || name == "..") name = "download";
    return name;
}

}  // namespace tarvenel::shell
