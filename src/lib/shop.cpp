#include "tarvenel/till/shop.hpp"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tarvenel/base/log.hpp"

namespace tarvenel::till {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view SHOP_TARGET = "tarvenel_till_lib::shop";

std::optional<fs::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    fs::path p(value);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

std::optional<fs::path> home_dir() {
    if (auto home = absolute_env("HOME")) return home;
    std::array<char, 4096> buf{};
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        fs::path(found->pw_dir).is_absolute()) {
        return fs::path(found->pw_dir);
    }
    return std::nullopt;
}

}  // namespace

fs::path app_data_dir() {
    if (const char* dir = std::getenv("TARVENEL_DATA_DIR"); dir && *dir) return fs::path(dir);
    if (geteuid() == 0) return fs::path(ROOT_DATA_HOME) / std::string(APP_IDENTIFIER);
    if (auto xdg = absolute_env("XDG_DATA_HOME")) return *xdg / std::string(APP_IDENTIFIER);
    if (auto home = home_dir()) return *home / ".local" / "share" / std::string(APP_IDENTIFIER);
    return ".";
}

std::optional<Role> parse_role(std::string_view text) {
    // nlohmann skips a byte-order mark; the file's form has none.
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    int modes = 0;
    int urls = 0;
    // nlohmann keeps the last of two equal keys; "mode" and "url" must each come once.
    auto count_keys = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed.is_string()) {
            const auto& key = parsed.get_ref<const std::string&>();
            if (key == "mode") ++modes;
            if (key == "url") ++urls;
        }
        return true;
    };
    auto doc = nlohmann::json::parse(text.begin(), text.end(), count_keys, false);
    if (doc.is_discarded() || !doc.is_object() || modes != 1) return std::nullopt;
    const auto& mode = doc["mode"];
    if (!mode.is_string()) return std::nullopt;
    if (mode == "standalone") return Role::standalone();
    if (mode != "remote" || urls != 1 || !doc["url"].is_string()) return std::nullopt;
    return Role::remote(doc["url"].get<std::string>());
}

Role load_role(const fs::path& data_folder) {
    std::ifstream in(data_folder / "shop.json", std::ios::binary);
    if (!in) return Role::standalone();
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return Role::standalone();
    return parse_role(bytes.str()).value_or(Role::standalone());
}

StoreConnection start_shop(fs::path data_folder, const Role& role, const store::StartOptions& options) {
    if (role.mode == Role::Mode::remote) return {role.url, false, std::nullopt};
    store::StartResult result;
    try {
        result = store::start_store(data_folder, options);
    } catch (const std::exception& e) {
        result = {std::nullopt, e.what()};
    }
    if (result.ok()) return {*result.url, true, std::nullopt};
    log::logger(SHOP_TARGET)->error("could not start the shop: {}", result.error);
    return {fmt::format("http://127.0.0.1:{}", options.port), true, result.error};
}

StoreConnection setup_shop(const std::optional<fs::path>& data_folder, const store::StartOptions& options) {
    const fs::path folder = data_folder ? *data_folder : app_data_dir();
    const Role role = load_role(folder);
    StoreConnection connection = start_shop(folder, role, options);
    if (connection.error) log::logger("tarvenel_till_lib")->error("{}", *connection.error);
    return connection;
}

void stop_database_on_exit(RunEvent event) {
    if (event != RunEvent::exit) return;
    store::stop_database(store::DATABASE);
}

}  // namespace tarvenel::till
