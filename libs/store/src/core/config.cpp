/*
 * Builds the store server's configuration from environment variables. StoreConfig::from_env reads
 * the folders and the database URL, and passes the Google base addresses and the page origins
 * through checks that throw ConfigError, so a malformed value stops the load instead of giving way
 * to a default. Those checked values and the Drive credentials are read through env_nonblank, for
 * which an unset, blank or non-UTF-8 variable is the same as none. The Drive credentials are read
 * apart from the rest, by drive_oauth_from_env.
 */
#include "tarvenel/store/config.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tarvenel/base/ascii.hpp"
#include "tarvenel/text/unicode.hpp"

namespace tarvenel::store {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view DEFAULT_DATABASE_URL = "postgres://postgres@localhost:5432/tarvenel";

// A program at /opt/shop/store gives /opt/shop/backups. When the link cannot be read the answer is
// a relative path, which then depends on the working directory.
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
        // Comparing the parsed bytes lets every spelling of the address match, "0:0:0:0:0:0:0:1"
        // as well as "::1".
        static const in6_addr loopback = IN6ADDR_LOOPBACK_INIT;
        return std::memcmp(&a6, &loopback, sizeof a6) == 0;
    }
    host = std::string(authority.substr(0, authority.find(':')));
    in_addr a4{};
    // inet_pton takes dotted numbers only, so a name, "localhost" included, is refused here;
    // is_loopback_page_origin does accept that name.
    if (inet_pton(AF_INET, host.c_str(), &a4) != 1) return false;
    return (ntohl(a4.s_addr) >> 24) == 127;
}

std::string google_base_from_env(const char* variable, std::string_view fallback) {
    auto value = env_nonblank(variable);
    if (!value) return std::string(fallback);
    return google_base_address(variable, *value);
}

// The cap on the length matters to the callers: with at most 3 or 5 digits, the std::stoi that
// follows can neither fail nor overflow.
bool is_decimal(std::string_view digits, std::size_t most) {
    return !digits.empty() && digits.size() <= most &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// 127.a.b.c with each part 0 to 255, no leading zeros (a browser writes none).
bool is_loopback_ipv4(std::string_view host) {
    int parts = 0;
    while (true) {
        const auto dot = host.find('.');
        const std::string_view part = host.substr(0, dot);
        if (!is_decimal(part, 3) || (part.size() > 1 && part.front() == '0') || std::stoi(std::string(part)) > 255)
            return false;
        if (parts == 0 && part != "127") return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        host.remove_prefix(dot + 1);
    }
    // The count refuses short forms: "127.1" ends the loop with 2 parts. A trailing dot, as in
    // "127.0.0.1.", leaves an empty fifth part, which is_decimal has already refused.
    return parts == 4;
}

bool is_loopback_page_origin(std::string_view origin) {
    constexpr std::string_view HTTP = "http://";
    if (!origin.starts_with(HTTP)) return false;
    const std::string_view authority = origin.substr(HTTP.size());
    const auto colon = authority.rfind(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view host = authority.substr(0, colon);
    const std::string_view port = authority.substr(colon + 1);
    if (!is_decimal(port, 5) || port.front() == '0' || std::stoi(std::string(port)) > 65535) return false;
    return host == "localhost" || is_loopback_ipv4(host);
}

}  // namespace

// Entries keep their order and their duplicates. Empty ones are skipped, so a trailing comma does
// no harm, but the first entry that fails the check throws and no list is returned.
std::vector<std::string> trusted_page_origins(std::string_view value) {
    std::vector<std::string> origins;
    while (!value.empty()) {
        const auto comma = value.find(',');
        const std::string entry = unicode::trim(value.substr(0, comma));
        value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
        if (entry.empty()) continue;
        if (!is_loopback_page_origin(entry)) {
            throw ConfigError(
                fmt::format("TARVENEL_TRUSTED_ORIGINS: {} cannot be trusted; only pages on this machine can, written "
                            "http://127.x.x.x:port or http://localhost:port",
                            entry));
        }
        origins.push_back(entry);
    }
    return origins;
}

std::string google_base_address(std::string_view variable, std::string_view value) {
    std::string base(value);
    while (base.ends_with('/')) base.pop_back();
    bool fine = true;
    for (const char c : base) {
        // Refuses control characters, the space, DEL and every byte outside ASCII, before the
        // scheme is looked at.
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
    // Unlike the values read through env_nonblank, the URL is not trimmed; only an unset or
    // non-UTF-8 variable brings in the default.
    config.database_url = url && unicode::is_valid_utf8(url) ? std::string(url) : std::string(DEFAULT_DATABASE_URL);
    if (const char* bin = std::getenv("TARVENEL_PG_BIN")) config.pg_bin = fs::path(bin);
    config.google_oauth_base = google_base_from_env("TARVENEL_GOOGLE_OAUTH_BASE", GOOGLE_OAUTH_BASE);
    config.google_api_base = google_base_from_env("TARVENEL_GOOGLE_API_BASE", GOOGLE_API_BASE);
    if (auto origins = env_nonblank("TARVENEL_TRUSTED_ORIGINS"))
        config.trusted_origins = trusted_page_origins(*origins);
    return config;
}

std::shared_ptr<const DriveOAuthClient> drive_oauth_from_env() {
    auto client_id = env_nonblank("TARVENEL_GOOGLE_CLIENT_ID");
    auto client_secret = env_nonblank("TARVENEL_GOOGLE_CLIENT_SECRET");
    // One half of the pair is of no use without the other, so either one missing gives null, which
    // callers must test for.
    if (!client_id || !client_secret) return nullptr;
    return std::make_shared<const DriveOAuthClient>(DriveOAuthClient{*client_id, *client_secret});
}

}  // namespace tarvenel::store
