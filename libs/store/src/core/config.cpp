#include "tarvenel/store/config.hpp"

#include <cstdlib>

#include "backup/drive.hpp"
#include "tarvenel/money/unicode.hpp"

namespace tarvenel::store {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view DEFAULT_DATABASE_URL = "postgres://postgres@localhost:5432/tarvenel";

fs::path executable_backups() {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return "backups";
    return exe.parent_path() / "backups";
}

}  // namespace

std::optional<std::string> env_nonblank(const char* name) {
    const char* raw = std::getenv(name);
    if (!raw || !unicode::is_valid_utf8(raw)) return std::nullopt;
    auto value = unicode::trim(raw);
    if (value.empty()) return std::nullopt;
    return value;
}

StoreConfig StoreConfig::from_env() {
    StoreConfig config;
    if (const char* dir = std::getenv("TARVENEL_BACKUP_DIR")) {
        config.backup_dir = dir;
    } else {
        config.backup_dir = executable_backups();
    }
    const char* url = std::getenv("DATABASE_URL");
    config.database_url = url && unicode::is_valid_utf8(url) ? std::string(url) : std::string(DEFAULT_DATABASE_URL);
    if (const char* bin = std::getenv("TARVENEL_PG_BIN")) config.pg_bin = fs::path(bin);
    return config;
}

std::shared_ptr<const backup::DriveOAuthClient> drive_oauth_from_env() {
    auto client_id = env_nonblank("TARVENEL_GOOGLE_CLIENT_ID");
    auto client_secret = env_nonblank("TARVENEL_GOOGLE_CLIENT_SECRET");
    if (!client_id || !client_secret) return nullptr;
    return std::make_shared<const backup::DriveOAuthClient>(backup::DriveOAuthClient{*client_id, *client_secret});
}

}  // namespace tarvenel::store
