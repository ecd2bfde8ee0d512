/*
 * Works out whether this till runs its own shop or uses a remote one, and turns that into an
 * address to connect to. setup_shop picks the data folder, reads the role from shop.json in it and
 * passes both to start_shop, which either hands back the remote address or starts the local store.
 * A refused role file falls back to standalone with a warning, and a store that fails to start
 * becomes an error inside the returned connection. save_role writes the same file that read_role
 * reads, replacing it whole.
 */
#include "tarvenel/till/shop.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tarvenel/base/fd.hpp"
#include "tarvenel/base/log.hpp"
#include "tarvenel/discovery/announce.hpp"

namespace tarvenel::till {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view SHOP_TARGET = "tarvenel_till_lib::shop";

// A relative path counts as unset, so a folder built from it cannot depend on the working
// directory.
std::optional<fs::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    fs::path p(value);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

// HOME wins; the password database is asked only when HOME is unset, empty or relative. getpwuid_r
// can return 0 with `found` null when the user has no entry, so both are tested. The strings in
// `pw` point into `buf`, so the path has to be copied out before returning.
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
    // Unlike the XDG and HOME values, this override is taken as given, even when relative, and it
    // wins for root too.
    if (const char* dir = std::getenv("TARVENEL_DATA_DIR"); dir && *dir) return fs::path(dir);
    // Tested before XDG_DATA_HOME and HOME, which may still name another user's folders when the
    // process runs as root.
    if (geteuid() == 0) return fs::path(ROOT_DATA_HOME) / std::string(APP_IDENTIFIER);
    if (auto xdg = absolute_env("XDG_DATA_HOME")) return *xdg / std::string(APP_IDENTIFIER);
    if (auto home = home_dir()) return *home / ".local" / "share" / std::string(APP_IDENTIFIER);
    return ".";
}

bool announce_from_env() {
    const char* value = std::getenv("TARVENEL_ANNOUNCE");
    // Exactly "0" turns announcing off; unset, empty or "false" leaves it on.
    return !(value && std::string_view(value) == "0");
}

// Each refusal carries a standalone role beside the fault text, so a caller that ignores the fault
// still has a usable role.
RoleReading read_role_text(std::string_view text) {
    // nlohmann skips a byte-order mark; the file's form has none.
    if (text.starts_with("\xEF\xBB\xBF")) return {Role::standalone(), "it starts with a byte-order mark"};
    int modes = 0;
    int urls = 0;
    // nlohmann keeps the last of two equal keys; "mode" and "url" must each come once.
    auto count_keys = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        // Depth 1 means keys of the outermost object: {"mode":"standalone","x":{"mode":"remote"}}
        // counts one "mode".
        if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed.is_string()) {
            const auto& key = parsed.get_ref<const std::string&>();
            if (key == "mode") ++modes;
            if (key == "url") ++urls;
        }
        // Returning false here would drop the element from the parsed document.
        return true;
    };
    // With exceptions turned off by the last argument, malformed text gives a discarded value
    // instead of a throw.
    auto doc = nlohmann::json::parse(text.begin(), text.end(), count_keys, false);
    if (doc.is_discarded()) return {Role::standalone(), "it is not well-formed JSON"};
    if (!doc.is_object()) return {Role::standalone(), "it is not a JSON object"};
    if (modes != 1) return {Role::standalone(), modes == 0 ? "it has no \"mode\"" : "it gives \"mode\" twice"};
    const auto& mode = doc["mode"];
    if (!mode.is_string()) return {Role::standalone(), "its \"mode\" is not a text"};
    if (mode == "standalone") return {Role::standalone(), std::nullopt};
    if (mode != "remote") return {Role::standalone(), "its \"mode\" is neither \"standalone\" nor \"remote\""};
    // "url" matters only for a remote role; a standalone file may hold one or several. The count
    // is tested first because operator[] on a missing key would insert a null.
    if (urls != 1 || !doc["url"].is_string()) return {Role::standalone(), "its remote role has no single \"url\" text"};
    return {Role::remote(doc["url"].get<std::string>()), std::nullopt};
}

// Keeps "refused" apart from "standalone", which load_role folds together.
std::optional<Role> parse_role(std::string_view text) {
    RoleReading reading = read_role_text(text);
    if (reading.fault) return std::nullopt;
    return reading.role;
}

RoleReading read_role(const fs::path& data_folder) {
    const fs::path file = data_folder / "shop.json";
    std::error_code ec;
    // No file is the ordinary state before a role is saved, so it carries no fault and leads to no
    // warning.
    if (!fs::exists(file, ec)) return {Role::standalone(), std::nullopt};
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    if (in) bytes << in.rdbuf();
    // An empty file passes this test, because inserting nothing sets the fail bit on `bytes` and
    // not on `in`; the parser then reports it as not well-formed.
    if (!in || in.bad()) return {Role::standalone(), "it could not be read"};
    return read_role_text(bytes.str());
}

Role load_role(const fs::path& data_folder) { return read_role(data_folder).role; }

// The ordered document keeps "mode" ahead of "url", and "url" is left out for a standalone role.
std::string role_json(const Role& role, bool pretty) {
    nlohmann::ordered_json doc;
    doc["mode"] = role.mode == Role::Mode::remote ? "remote" : "standalone";
    if (role.mode == Role::Mode::remote) doc["url"] = role.url;
    return pretty ? doc.dump(2) : doc.dump();
}

namespace {

// Must run straight after the failing call, before anything else can change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

// A write may take part of the data: if 25 of 40 bytes go out, the loop goes round with the last
// 15. A call interrupted by a signal is repeated.
std::optional<std::error_code> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

}  // namespace

// The text goes to a temporary file in the same folder and is then renamed over shop.json, so a
// reader sees the old file or the new one, never half of either. The same folder keeps the rename
// within one file system.
std::optional<std::error_code> save_role(const fs::path& data_folder, const Role& role) {
    std::error_code ec;
    fs::create_directories(data_folder, ec);
    if (ec) return ec;
    const fs::path target = data_folder / "shop.json";
    std::string temp = (data_folder / ".shop.json.XXXXXX").string();
    Fd file(::mkostemp(temp.data(), O_CLOEXEC));
    if (file.fd < 0) return last_error();
    // The error is passed in already built, since closing and unlinking may overwrite errno.
    auto fail = [&](std::error_code why) {
        file.reset();
        ::unlink(temp.c_str());
        return why;
    };
    // mkostemp creates the file readable by its owner alone; fchmod opens it to other readers
    // regardless of the umask.
    if (::fchmod(file.fd, 0644) != 0) return fail(last_error());
    if (auto why = write_all(file.fd, role_json(role, true))) return fail(*why);
    // The contents must be on disk before the rename, or a crash could leave shop.json naming an
    // incomplete file.
    if (::fsync(file.fd) != 0) return fail(last_error());
    file.reset();
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(last_error());
    // The rename itself is on disk only once the folder is.
    Fd folder(::open(data_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The new file is already in place here, so an error means only that its survival of a crash
    // is unconfirmed. There is no temporary file left to remove.
    if (folder.fd < 0 || ::fsync(folder.fd) != 0) return last_error();
    return std::nullopt;
}

StoreConnection start_shop(fs::path data_folder, const Role& role, const store::StartOptions& options) {
    if (role.mode == Role::Mode::remote) return {role.url, false, std::nullopt};
    store::StartOptions start = options;
    // A callback supplied by the caller is kept; the default is filled in only when announcing is
    // on and none was given.
    if (start.announce && !start.serving) start.serving = [](uint16_t port) { discovery::announce_shop(port); };
    store::StartResult result;
    try {
        result = store::start_store(data_folder, start);
    } catch (const std::exception& e) {
        // A throw and a failed result take the same path from here on.
        result = {std::nullopt, e.what()};
    }
    if (result.ok()) return {*result.url, true, std::nullopt};
    log::logger(SHOP_TARGET)->error("could not start the shop: {}", result.error);
    return {fmt::format("http://127.0.0.1:{}", options.port), true, result.error};
}

StoreConnection setup_shop(const std::optional<fs::path>& data_folder, const store::StartOptions& options) {
    const fs::path folder = data_folder ? *data_folder : app_data_dir();
    const RoleReading reading = read_role(folder);
    std::optional<std::string> warning;
    if (reading.fault) {
        // A lane meant to use another machine's shop would otherwise run a second, empty one unseen.
        warning = fmt::format("{} was not read ({}), so this till runs its own shop", (folder / "shop.json").string(),
                              *reading.fault);
        log::logger("tarvenel_till_lib")->warn("{}", *warning);
    }
    StoreConnection connection = start_shop(folder, reading.role, options);
    // Kept apart from the start error, so a refused file and a failed start can both be reported.
    connection.warning = std::move(warning);
    return connection;
}

void stop_database_on_exit(RunEvent event) {
    if (event != RunEvent::exit) return;
    store::stop_database(store::DATABASE);
}

}  // namespace tarvenel::till
