#pragma once
// The state shared by every handler, built once by the store start. Cheap to copy: all copies
// share the same pool, settings and sign-in slot.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tarvenel/store/db.hpp"
#include "tarvenel/store/time.hpp"

namespace tarvenel::store {

inline constexpr uint16_t STORE_PORT = 8787;

// Reads the environment variable `name`; unset, not valid Unicode, or blank after trimming
// Unicode white space gives none; otherwise the trimmed value.
std::optional<std::string> env_nonblank(const char* name);

struct StoreConfig {
    std::filesystem::path backup_dir;
    std::string database_url;
    std::optional<std::filesystem::path> pg_bin;

    static StoreConfig from_env();
};

struct DriveOAuthClient {
    std::string client_id;
    std::string client_secret;
};

// One Google sign-in in progress; it expires after 600 seconds.
struct PendingDriveSignIn {
    std::string state;
    std::string verifier;
    std::string redirect_uri;
    Instant started_at;
};

struct DriveSignInSlot {
    std::mutex mutex;
    std::optional<PendingDriveSignIn> pending;
};

struct AppState {
    db::Pool pool;
    std::shared_ptr<const StoreConfig> config;
    std::shared_ptr<DriveSignInSlot> drive_sign_in;
    std::shared_ptr<const DriveOAuthClient> drive_oauth;  // null when Google Drive is not set up
    uint16_t port = STORE_PORT;
};

}  // namespace tarvenel::store
