#pragma once
// Handing an address to the system's web browser, for the Google sign-in: the till's own window
// never navigates away from the till's pages.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvenel::till {

// Runs `opener` (xdg-open) with the address as its one argument; no shell is involved. Only an
// https:// address without spaces or control characters is handed over. The error text, or none.
std::optional<std::string> open_in_browser(std::string_view url, const std::filesystem::path& opener = "xdg-open");

}  // namespace tarvenel::till
