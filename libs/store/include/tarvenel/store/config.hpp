#pragma once
// The store server's settings. This is the one place that reads the environment: everything
// else gets its settings from here.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tarvenel::store {

namespace backup {
struct DriveOAuthClient;
}

inline constexpr uint16_t STORE_PORT = 8787;

// Reads the environment variable `name`; unset, not valid Unicode, or blank after trimming
// Unicode white space gives none; otherwise the trimmed value.
std::optional<std::string> env_nonblank(const char* name);

struct StoreConfig {
    std::filesystem::path backup_dir;
    std::string database_url;
    std::optional<std::filesystem::path> pg_bin;
    // The key that seals secrets kept in the database (fiscal-seal.key in the data folder).
    std::filesystem::path seal_key_file;

    static StoreConfig from_env();
};

// The Google sign-in client of the Drive copies: TARVENEL_GOOGLE_CLIENT_ID and
// TARVENEL_GOOGLE_CLIENT_SECRET, both non-blank; null when either is missing (Drive not set up).
std::shared_ptr<const backup::DriveOAuthClient> drive_oauth_from_env();

}  // namespace tarvenel::store
