#pragma once
// The shop start of a till: where its data folder is, which role it plays (hosting the shop or
// using another machine's store server), starting the store server in the hosting role, and
// stopping the database when the application ends. The headless server and the till share it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "tarvenel/store/start.hpp"

namespace tarvenel::till {

// The application's identifier; the data folder is named after it.
inline constexpr std::string_view APP_IDENTIFIER = "com.quorbanex.tarvenel.till";

// The base for root's data folder: root's home is closed to the `postgres` user that must reach
// the database folder.
inline constexpr std::string_view ROOT_DATA_HOME = "/var/lib/tarvenel";

// TARVENEL_DATA_DIR when set; else APP_IDENTIFIER inside $XDG_DATA_HOME (when absolute), else
// inside ~/.local/share; "." when no home is known. For root the base is always ROOT_DATA_HOME.
// Only computes the path.
std::filesystem::path app_data_dir();

// Whether the till's shop start announces the shop on the local network: TARVENEL_ANNOUNCE=0
// keeps it off (tests, a second copy on a developer's machine); unset or any other value
// announces, as a shop does. Read once, by the till's start.
bool announce_from_env();

struct Role {
    enum class Mode : uint8_t { standalone, remote };
    Mode mode = Mode::standalone;
    std::string url;  // remote only: the store server's address, stored unchanged

    static Role standalone() { return {}; }
    static Role remote(std::string url) { return {Mode::remote, std::move(url)}; }
    friend bool operator==(const Role&, const Role&) = default;
};

// A role as read from shop.json: standalone, with what was wrong with the text, when it is malformed.
struct RoleReading {
    Role role;
    std::optional<std::string> fault;  // "it is not well-formed JSON", ...
};
RoleReading read_role_text(std::string_view json);

// The role in shop.json's JSON form ({"mode":"standalone"} or {"mode":"remote","url":"..."});
// none when the text is malformed.
std::optional<Role> parse_role(std::string_view json);

// The role stored in `data_folder`/shop.json: a missing file is standalone without a fault; one
// that cannot be read or is malformed is standalone with its fault.
RoleReading read_role(const std::filesystem::path& data_folder);
// The same role alone.
Role load_role(const std::filesystem::path& data_folder);

// The role in its JSON form: pretty as shop.json holds it ("{", one indented line per key, "}",
// no final line break) or compact as the shop_role command answers it.
std::string role_json(const Role& role, bool pretty);

// Writes `data_folder`/shop.json in its pretty form, creating the folder when needed. The file is
// replaced whole (written beside it, flushed to disk, renamed over it), so a crash or a full disk
// leaves the old role rather than a torn file that would read as standalone. Answers the
// operating system's error, or none on success.
std::optional<std::error_code> save_role(const std::filesystem::path& data_folder, const Role& role);

// The outcome of the shop start, kept for the whole process.
struct StoreConnection {
    std::string url;
    bool standalone = true;
    std::optional<std::string> error;
    std::optional<std::string> warning{};  // shop.json was malformed: standalone in its stead
};

// Remote: the stored address, nothing started. Standalone: start_store; a failure is logged and
// carried in `error` with the loopback address as `url`. Never fails.
StoreConnection start_shop(std::filesystem::path data_folder, const Role& role,
                           const store::StartOptions& options = {});

// The till application's set-up step: the data folder (`app_data_dir` unless given), the role
// read once from it, and the shop start. A malformed shop.json is logged as a warning naming the
// file and its fault, and carried in `warning`. Never fails: the application starts regardless and
// keeps the answer for the whole process.
StoreConnection setup_shop(const std::optional<std::filesystem::path>& data_folder = std::nullopt,
                           const store::StartOptions& options = {});

// What the application's run loop reports to its event handler.
enum class RunEvent : uint8_t { ready, exit_requested, exit };

// The run loop's event handler: at the exit event it stops the database that the shop start
// stored in DATABASE; every other event is ignored.
void stop_database_on_exit(RunEvent event);

}  // namespace tarvenel::till
