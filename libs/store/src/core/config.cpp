#include "tarvenel/store/config.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <cstdlib>
#include <cstring>

#include "tarvenel/base/ascii.hpp"
#include "tarvenel/text/unicode.hpp"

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

// The host of "http://host[:port][/path]": "[::1]" gives "::1".
bool is_loopback_host(std::string_view rest) {
    const auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    if (authority.find('@') != std::string_view::npos) return false;
    std::string host;
    if (authority.starts_with("[")) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = std::string(authority.substr(1, close - 1));
        in6_addr a6{};
        if (inet_pton(AF_INET6, host.c_str(), &a6) != 1) return false;
        static const in6_addr loopback = IN6ADDR_LOOPBACK_INIT;
        return std::memcmp(&a6, &loopback, sizeof a6) == 0;
    }
    host = std::string(authority.substr(0, authority.find(':')));
    in_addr a4{};
    if (inet_pton(AF_INET, host.c_str(), &a4) != 1) return false;
    return (ntohl(a4.s_addr) >> 24) == 127;
}

std::string google_base_from_env(const char* variable, std::string_view fallback) {
    auto value = env_nonblank(variable);
    if (!value) return std::string(fallback);
    return google_base_address(variable, *value);
}

}  // namespace

std::string google_base_address(std::string_view variable, std::string_view value) {
    std::string base(value);
    while (base.ends_with('/')) base.pop_back();
    bool fine = true;
    for (const char c : base) {
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) fine = false;
    }
    if (!fine) {
    } else if (ascii::istarts_with(base, "https://")) {
        fine = base.size() > 8;
    } else if (ascii::istarts_with(base, "http://")) {
        fine = is_loopback_host(std::string_view(base).substr(7));
    } else {
        fine = false;
    }
    if (!fine) {
        throw ConfigError(
            fmt::format("{} must be an https:// address (plain http only on a loopback address)", variable));
    }
    return base;
}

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
    config.google_oauth_base = google_base_from_env("TARVENEL_GOOGLE_OAUTH_BASE", GOOGLE_OAUTH_BASE);
    config.google_api_base = google_base_from_env("TARVENEL_GOOGLE_API_BASE", GOOGLE_API_BASE);
    return config;
}

std::shared_ptr<const DriveOAuthClient> drive_oauth_from_env() {
    auto client_id = env_nonblank("TARVENEL_GOOGLE_CLIENT_ID");
    auto client_secret = env_nonblank("TARVENEL_GOOGLE_CLIENT_SECRET");
    if (!client_id || !client_secret) return nullptr;
    return std::make_shared<const DriveOAuthClient>(DriveOAuthClient{*client_id, *client_secret});
}

}  // namespace tarvenel::store
