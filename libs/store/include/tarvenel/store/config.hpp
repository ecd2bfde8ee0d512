#pragma once
// The store server's settings. This is the one place that reads the environment: everything
// else gets its settings from here.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarvenel::store {

inline constexpr uint16_t STORE_PORT = 8787;

// The origin of the till window's own pages: its page scheme with its one host.
inline constexpr std::string_view TILL_PAGE_ORIGIN = "tarvenel://app";

// Reads the environment variable `name`; unset, not valid Unicode, or blank after trimming
// Unicode white space gives none; otherwise the trimmed value.
std::optional<std::string> env_nonblank(const char* name);

struct StoreConfig {
    std::filesystem::path backup_dir;
    std::string database_url;
    std::optional<std::filesystem::path> pg_bin;
    // The key that seals secrets kept in the database (fiscal-seal.key in the data folder).
    std::filesystem::path seal_key_file;
    // Where the Drive copies talk to Google: the token endpoint's host, and the host of user
    // information, upload, listing and deletion. No trailing "/". Tests point them at a loopback
    // fake; the sign-in page and the scopes always name Google itself.
    std::string google_oauth_base = std::string(GOOGLE_OAUTH_BASE);
    std::string google_api_base = std::string(GOOGLE_API_BASE);
    // Web pages on this machine that may call the store besides the till's own
    // (TARVENEL_TRUSTED_ORIGINS): the browser tests serve the interface from a loopback origin.
    std::vector<std::string> trusted_origins;

    // Throws ConfigError when a setting cannot be used.
    static StoreConfig from_env();

    static constexpr std::string_view GOOGLE_OAUTH_BASE = "https://oauth2.googleapis.com";
    static constexpr std::string_view GOOGLE_API_BASE = "https://www.googleapis.com";
};

// A setting that stops the start; the text names the variable.
struct ConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The value of TARVENEL_GOOGLE_OAUTH_BASE or TARVENEL_GOOGLE_API_BASE without its trailing "/",
// or ConfigError "{VAR} must be an https:// address (plain http only on a loopback address)".
// Plain http is let through for 127.0.0.0/8 and [::1] only, so that no token crosses a network
// in the clear.
std::string google_base_address(std::string_view variable, std::string_view value);

// The origins of TARVENEL_TRUSTED_ORIGINS, a comma-separated list (blank entries skipped): each
// must be a page on this machine, "http://127.x.x.x:port" or "http://localhost:port", as a
// browser writes the origin; anything else is ConfigError naming the entry.
std::vector<std::string> trusted_page_origins(std::string_view value);

// The Google sign-in client of the Drive copies of the backups.
struct DriveOAuthClient {
    std::string client_id;
    std::string client_secret;
};

// TARVENEL_GOOGLE_CLIENT_ID and TARVENEL_GOOGLE_CLIENT_SECRET, both non-blank; null when either
// is missing (Drive not set up).
std::shared_ptr<const DriveOAuthClient> drive_oauth_from_env();

}  // namespace tarvenel::store
