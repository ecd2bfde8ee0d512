#pragma once
// The backup folder and everything decided by file names alone: the kinds, the names and how they
// read back, the check of a name from a route, the listing and the pruning. The folder's contents
// are the truth: nothing else is stored about backups.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvenel/base/json.hpp"
#include "tarvenel/base/time.hpp"
#include "tarvenel/store/config.hpp"

namespace tarvenel::store::backup {

inline constexpr std::string_view LOG_TARGET = "tarvenel_store::backup";

enum class BackupKind : std::uint8_t { manual, nightly, pre_restore, uploaded };

std::string_view kind_text(BackupKind kind);
// Exact, case-sensitive.
std::optional<BackupKind> parse_backup_kind(std::string_view text);

struct BackupFile {
    std::string name;
    BackupKind kind = BackupKind::uploaded;
    std::uint64_t size_bytes = 0;
    Instant taken_at;
};

// A kind as its text.
void to_json(nlohmann::ordered_json& j, BackupKind kind);

constexpr auto json_record(const BackupFile*) {
    return json::record(
        "BackupFile", json::required("name", &BackupFile::name), json::required("kind", &BackupFile::kind),
        json::required("size_bytes", &BackupFile::size_bytes), json::required("taken_at", &BackupFile::taken_at));
}

nlohmann::ordered_json write_backup_file(const BackupFile& file);

// A wall-clock reading of the machine's own zone, kept in a sys_seconds whose fields are the
// local date and time (no zone attached).
using LocalTime = std::chrono::sys_seconds;

// The machine's zone: TZ when it names a zone, else the system's. Now, read through the program's
// one clock.
LocalTime local_now();
// "%Y%m%d" and "%H" of a local time.
std::string local_date_text(LocalTime t);
std::string local_hour_text(LocalTime t);

// "tarvenel-{code}-{%Y%m%d-%H%M%S}-{kind}.dump".
std::string backup_file_name(std::string_view store_code, BackupKind kind, LocalTime local);
// The kind and instant of a name built by backup_file_name; none for any other name, and for a
// local time that is skipped or repeated at a change of the clocks.
std::optional<std::pair<BackupKind, Instant>> parse_backup_name(std::string_view name);

// The form rule of a name from a route: 5 to 200 bytes of ASCII letters, digits, "-", "_" and
// ".", ending in ".dump", beginning with neither "." nor "-".
bool is_backup_name_form(std::string_view name);
inline constexpr std::string_view BAD_NAME_MESSAGE = "that is not the name of a backup file";

// The full path of a regular file of that name in the folder: 400 for a name that breaks the form
// rule, 404 (kind "backup") for none, and for a link or a folder of that name.
std::filesystem::path check_backup_name(const StoreConfig& config, std::string_view name);

// Opens a file that check_backup_name accepted, never through a link; 404 when it is no longer a
// regular file, tooling "backup folder: {}" when it cannot be opened.
int open_backup_file(const std::filesystem::path& path, std::string_view name);

void ensure_backup_dir(const StoreConfig& config);
BackupFile read_backup_entry(const std::filesystem::path& path);
// Newest first; equal instants by name, descending.
std::vector<BackupFile> list_backups(const StoreConfig& config);

// Removes all but the newest max(keep, 1) files. The file just written, when named, is never
// removed and fills one of the places. Files dated after now are left out: a name can say
// anything (an upload, a clock set wrong) and must not push the real backups out.
void prune_backups(const StoreConfig& config, int keep, const std::optional<std::string>& just_written = std::nullopt);

// The "backup folder: {}" error with the system's text of `err`.
[[noreturn]] void folder_error(int err);

}  // namespace tarvenel::store::backup
