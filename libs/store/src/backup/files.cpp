/*
 * Builds and reads backup file names, and lists, opens and prunes the folder that holds them. A
 * file's kind and time come from its name when parse_backup_name can read it, otherwise from the
 * defaults and the modification time in read_backup_entry. Listing sorts these entries newest
 * first, and pruning relies on that order to choose what goes. A name from outside passes
 * check_backup_name before open_backup_file, which checks the file again once it is open. No state
 * is kept between calls: each listing reads the folder afresh.
 */
#include "backup/files.hpp"

#include <date/date.h>
#include <date/tz.h>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/error.hpp"
#include "tarvenel/base/log.hpp"
#include "tarvenel/base/utf8.hpp"

namespace tarvenel::store::backup {
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// Indexed by the value of BackupKind in both directions, so the order must match the enumerators:
// pre_restore is 2 and reads "pre-restore". A new kind needs its text at the same position.
constexpr std::array<std::string_view, 4> KIND_TEXTS = {"manual", "nightly", "pre-restore", "uploaded"};
constexpr std::string_view PREFIX = "tarvenel-";
constexpr std::string_view SUFFIX = ".dump";

std::string os_error(int err) { return std::generic_category().message(err); }

// A leading colon in TZ is dropped before the lookup, so ":Europe/Paris" finds Europe/Paris.
// local_now and parse_backup_name both use this zone, which lets a written name read back as the
// same instant.
const date::time_zone* machine_zone() {
    if (const char* tz = std::getenv("TZ"); tz && *tz) {
        std::string_view name(tz);
        if (name.front() == ':') name.remove_prefix(1);
        try {
            return date::locate_zone(name);
        } catch (const std::exception&) {
            // Not a zone name: the system's zone, as the C library would take it.
        }
    }
    return date::current_zone();
}

// True for an empty text, so callers check the length as well.
bool all_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects digits only and has no overflow check; the longest text passed to it is a four-digit
// year.
int number(std::string_view s) {
    int n = 0;
    for (char c : s) n = n * 10 + (c - '0');
    return n;
}

}  // namespace

std::string_view kind_text(BackupKind kind) { return KIND_TEXTS[static_cast<std::size_t>(kind)]; }

std::optional<BackupKind> parse_backup_kind(std::string_view text) {
    for (std::size_t i = 0; i < KIND_TEXTS.size(); ++i) {
        if (KIND_TEXTS[i] == text) return static_cast<BackupKind>(i);
    }
    return std::nullopt;
}

void to_json(nlohmann::ordered_json& j, BackupKind kind) { j = std::string(kind_text(kind)); }

nlohmann::ordered_json write_backup_file(const BackupFile& file) { return json::write(file); }

LocalTime local_now() {
    const auto local = machine_zone()->to_local(floor<seconds>(sys_time<microseconds>(now())));
    // The local fields are wrapped as if they were UTC. Comparing the result with an Instant would
    // be off by the zone's offset.
    return LocalTime(local.time_since_epoch());
}

std::string local_date_text(LocalTime t) { return date::format("%Y%m%d", t); }
std::string local_hour_text(LocalTime t) { return date::format("%H", t); }

// Code "S1", kind nightly and 5 March 2024 at 02:00:07 give
// "tarvenel-S1-20240305-020007-nightly.dump".
std::string backup_file_name(std::string_view store_code, BackupKind kind, LocalTime local) {
    return fmt::format("{}{}-{}-{}{}", PREFIX, store_code, date::format("%Y%m%d-%H%M%S", local), kind_text(kind),
                       SUFFIX);
}

// Cuts three pieces at hyphens (code, day, time) and takes whatever is left as the kind, so
// "pre-restore" keeps its own hyphen. The split counts on a store code without hyphens.
std::optional<std::pair<BackupKind, Instant>> parse_backup_name(std::string_view name) {
    // 14 is the 9 bytes of PREFIX plus the 5 of SUFFIX, so the length of the stem cannot fall
    // below zero.
    if (name.size() < 14 || !name.ends_with(SUFFIX) || !name.starts_with(PREFIX)) return std::nullopt;
    std::string_view stem = name.substr(PREFIX.size(), name.size() - PREFIX.size() - SUFFIX.size());
    std::array<std::string_view, 3> pieces;
    for (auto& piece : pieces) {
        const std::size_t hyphen = stem.find('-');
        if (hyphen == std::string_view::npos) return std::nullopt;
        piece = stem.substr(0, hyphen);
        stem.remove_prefix(hyphen + 1);
    }
    const auto kind = parse_backup_kind(stem);
    if (!kind) return std::nullopt;
    const std::string_view day = pieces[1];
    const std::string_view time = pieces[2];
    // The lengths and digits are settled first because the fixed substr positions and number()
    // below depend on them.
    if (day.size() != 8 || time.size() != 6 || !all_digits(day) || !all_digits(time)) return std::nullopt;
    const date::year_month_day ymd{date::year(number(day.substr(0, 4))),
                                   date::month(static_cast<unsigned>(number(day.substr(4, 2)))),
                                   date::day(static_cast<unsigned>(number(day.substr(6, 2))))};
    const int h = number(time.substr(0, 2));
    const int m = number(time.substr(2, 2));
    const int s = number(time.substr(4, 2));
    // ok() turns down days that do not exist, such as 20230229.
    if (!ymd.ok() || h > 23 || m > 59 || s > 59) return std::nullopt;
    const date::local_seconds local = date::local_days(ymd) + hours(h) + minutes(m) + seconds(s);
    const date::local_info info = machine_zone()->get_info(local);
    if (info.result != date::local_info::unique) return std::nullopt;
    // UTC is local time minus the offset: 02:00:07 at +01:00 becomes 01:00:07. `first` is the
    // offset to use because the local time was found to be unique.
    const sys_seconds utc(local.time_since_epoch() - info.first.offset);
    return std::pair{*kind, time_point_cast<microseconds>(utc)};
}

bool is_backup_name_form(std::string_view name) {
    if (name.size() < 5 || name.size() > 200 || !name.ends_with(SUFFIX)) return false;
    if (name.front() == '.' || name.front() == '-') return false;
    // Neither "/" nor a zero byte passes, so joining the name to the folder in check_backup_name
    // cannot lead out of it.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.';
    });
}

fs::path check_backup_name(const StoreConfig& config, std::string_view name) {
    if (!is_backup_name_form(name)) throw ApiError::bad_request(std::string(BAD_NAME_MESSAGE));
    fs::path path = config.backup_dir / std::string(name);
    // lstat looks at the entry itself, so a link fails the regular-file test even when it points
    // to a regular file.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw ApiError::not_found("backup", std::string(name));
    return path;
}

void folder_error(int err) { throw ApiError::tooling(fmt::format("backup folder: {}", os_error(err))); }

// The caller owns the returned descriptor and must close it. With O_NOFOLLOW a link at the end of
// the path fails with ELOOP, which is answered like a missing file.
int open_backup_file(const fs::path& path, std::string_view name) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOENT) throw ApiError::not_found("backup", std::string(name));
        folder_error(errno);
    }
    struct stat st {};
    // Asks the open descriptor and not the path, so the answer holds for the very file that was
    // opened, even if the name was replaced in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw ApiError::not_found("backup", std::string(name));
    }
    return fd;
}

void ensure_backup_dir(const StoreConfig& config) {
    std::error_code ec;
    fs::create_directories(config.backup_dir, ec);
    if (ec) {
        throw ApiError::tooling(
            fmt::format("the backup folder {} cannot be created: {}", config.backup_dir.string(), ec.message()));
    }
}

BackupFile read_backup_entry(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) folder_error(errno);
    const std::string name = path.filename().string();
    if (name.empty() || !unicode::is_valid_utf8(name)) {
        throw ApiError::tooling("unreadable file name in the backup folder");
    }
    // "uploaded" is the kind of every file whose name does not parse; the branches below settle
    // the time.
    BackupFile file{name, BackupKind::uploaded, static_cast<std::uint64_t>(st.st_size), {}};
    if (auto parsed = parse_backup_name(name)) {
        file.kind = parsed->first;
        file.taken_at = parsed->second;
    } else {
        file.taken_at =
            Instant(duration_cast<microseconds>(seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
    }
    return file;
}

std::vector<BackupFile> list_backups(const StoreConfig& config) {
    ensure_backup_dir(config);
    DIR* dir = ::opendir(config.backup_dir.c_str());
    if (!dir) folder_error(errno);
    std::vector<BackupFile> files;
    while (true) {
        // readdir returns null both at the end and on failure, and only errno tells them apart, so
        // it is cleared before each call. Below, it is saved before closedir can change it, and
        // the folder is closed before the error is thrown.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            const int err = errno;
            ::closedir(dir);
            if (err != 0) folder_error(err);
            break;
        }
        const std::string_view name(entry->d_name);
        if (name.size() < 5 || !name.ends_with(SUFFIX) || !unicode::is_valid_utf8(name)) continue;
        try {
            files.push_back(read_backup_entry(config.backup_dir / std::string(name)));
        } catch (const ApiError&) {
            // Gone since the folder was read, or unreadable: left out of this listing.
        }
    }
    // The name breaks ties, so files of the same second keep one fixed order and pruning chooses
    // the same ones each time.
    std::stable_sort(files.begin(), files.end(), [](const BackupFile& a, const BackupFile& b) {
        if (a.taken_at != b.taken_at) return a.taken_at > b.taken_at;
        return a.name > b.name;
    });
    return files;
}

void prune_backups(const StoreConfig& config, int keep, const std::optional<std::string>& just_written) {
    const auto files = list_backups(config);
    const Instant at = now();
    std::vector<std::string> future;
    // These point into `files`, which must stay unchanged while they are in use. They keep its
    // order, newest first.
    std::vector<const BackupFile*> ranked;
    for (const auto& f : files) {
        if (just_written && f.name == *just_written) continue;
        if (f.taken_at > at) {
            future.push_back(f.name);
        } else {
            ranked.push_back(&f);
        }
    }
    auto log = log::logger(LOG_TARGET);
    if (!future.empty()) {
        log->warn("backups dated in the future are left out of pruning: {}", fmt::join(future, ", "));
    }
    // The new file takes a place only if the listing really holds it; otherwise all places go to
    // the older files.
    const bool holds_new = just_written && std::any_of(files.begin(), files.end(),
                                                       [&](const BackupFile& f) { return f.name == *just_written; });
    // With keep 3, a new file and five older ones, two places remain and the older files at
    // indexes 2, 3 and 4 go. With keep 1 and a new file no place remains, and all the ranked older
    // files go.
    std::size_t places = static_cast<std::size_t>(std::max(keep, 1));
    if (holds_new) --places;
    for (std::size_t i = places; i < ranked.size(); ++i) {
        log->info("removing old backup {}", ranked[i]->name);
        std::error_code ignored;
        // A file that cannot be removed is passed over, and the next pruning meets it again.
        fs::remove(config.backup_dir / ranked[i]->name, ignored);
    }
}

}  // namespace tarvenel::store::backup
