/*
 * Runs pg_dump and pg_restore as child processes and turns their outcome into values, error texts
 * or exceptions. Each run goes through run_tool, which releases the caller's connection, picks the
 * program's path and passes the password on. A backup is first written to a claimed .part file and
 * gets its final name only after pg_dump has succeeded, so an unfinished dump never stands under a
 * backup's name. take_dump throws when it fails, while check_dump_tool and restore_dump hand a
 * tool's failure back as text for the caller to act on.
 */
#include "backup/tools.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "core/error.hpp"
#include "db/migrate.hpp"
#include "tarvenel/base/log.hpp"
#include "tarvenel/base/process.hpp"
#include "tarvenel/base/utf8.hpp"
#include "tarvenel/text/unicode.hpp"

namespace tarvenel::store::backup {
namespace fs = std::filesystem;

namespace {

// Names are made from the clock, so a taken one is escaped only by waiting for the time to move
// on. With names that change each second, 250 ms means about four tries before a new one comes up.
constexpr auto NAME_RETRY = std::chrono::milliseconds(250);
// Bounds the version query only. Dumps and restores run without a time limit, since their length
// grows with the database.
constexpr auto VERSION_TIMEOUT = std::chrono::seconds(30);

fs::path tool_path(const StoreConfig& config, std::string_view name) {
    // With a folder configured, only that folder is used; otherwise the bare name is left to the
    // search path. A folder /opt/pg/bin gives /opt/pg/bin/pg_dump.
    if (config.pg_bin) return *config.pg_bin / std::string(name);
    return fs::path(std::string(name));
}

std::string could_not_run(const StoreConfig& config, std::string_view name, const std::string& cause) {
    if (config.pg_bin) return fmt::format("could not run {} in {}: {}", name, config.pg_bin->string(), cause);
    return fmt::format(
        "could not run {}: {}. Install the PostgreSQL client tools or set TARVENEL_PG_BIN to their folder", name,
        cause);
}

// The text with each byte that does not belong to a valid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the length: 0xC3 is 110xxxxx, so 2. Continuation bytes
        // (0x80 to 0xBF) and 0xF8 upwards match no pattern and give 0, which marks them as broken.
        const std::size_t len = lead < 0x80           ? 1
                                : (lead >> 5) == 0x6  ? 2
                                : (lead >> 4) == 0xE  ? 3
                                : (lead >> 3) == 0x1E ? 4
                                                      : 0;
        // The bounds test is needed because substr would quietly shorten a sequence cut off at the
        // end of the text.
        if (len > 0 && i + len <= text.size() && unicode::is_valid_utf8(text.substr(i, len))) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so what follows a broken lead survives: 0xE2 followed by
            // "A" becomes U+FFFD and "A".
            ++i;
        }
    }
    return out;
}

std::string trimmed(const std::string& text) { return unicode::trim(lossy_utf8(text)); }

// The tool's run with the database's password, if any, in its environment. A run may take
// minutes: `db` gives its connection back first.
process::Outcome run_tool(db::Database& db, const StoreConfig& config, std::string_view name,
                          const std::vector<std::string>& args, const std::optional<std::string>& password,
                          std::optional<std::chrono::seconds> timeout = std::nullopt,
                          const process::StopWhen& stop_when = {}) {
    db.release();
    std::vector<std::string> env;
    // The client tools read PGPASSWORD themselves. Without a password nothing is added, and they
    // use their own ways of finding one.
    if (password) env.push_back("PGPASSWORD=" + *password);
    return process::run(tool_path(config, name), args, timeout, env, stop_when);
}

}  // namespace

// Exactly one of the two fields is set in each result. A tool that starts but exits with an error
// has its own output returned as the error.
ToolCheck check_dump_tool(db::Database& db, const StoreConfig& config) {
    const auto run = run_tool(db, config, "pg_dump", {"--version"}, std::nullopt, VERSION_TIMEOUT);
    if (run.start_error) return {std::nullopt, could_not_run(config, "pg_dump", *run.start_error)};
    if (run.exit_code == 0) return {trimmed(run.output), std::nullopt};
    return {std::nullopt, trimmed(run.output)};
}

BackupFile take_dump(db::Database& db, const StoreConfig& config, std::string_view store_code, BackupKind kind,
                     const process::StopWhen& abandoned) {
    ensure_backup_dir(config);
    std::string name;
    fs::path final_path;
    fs::path part;
    // The .part file is claimed before the dump starts, so two dumps of one second never share it.
    while (true) {
        name = backup_file_name(store_code, kind, local_now());
        final_path = config.backup_dir / name;
        part = config.backup_dir / (name + ".part");
        std::error_code ec;
        // If the check itself fails, `exists` answers false and the open below meets the same
        // folder and reports the cause.
        if (!fs::exists(final_path, ec)) {
            // O_EXCL makes creating the file the claim: of two dumps that want one name, a single
            // open succeeds. Mode 0600 keeps the dump, which holds the whole database, readable by
            // its owner only; pg_dump later writes into this existing file.
            const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0) {
                ::close(fd);
                break;
            }
            // Only EEXIST means that another dump holds the name and that waiting can help.
            if (errno != EEXIST) folder_error(errno);
        }
        std::this_thread::sleep_for(NAME_RETRY);
    }
    auto log = log::logger(LOG_TARGET);
    log->info("dumping to {}", name);
    const auto started = std::chrono::steady_clock::now();
    const auto address = db::split_password(config.database_url);
    const auto run =
        run_tool(db, config, "pg_dump",
                 {"--format=custom", "--no-owner", "--no-privileges", "--file", part.string(), address.url},
                 address.password, std::nullopt, abandoned);
    // The .part is removed on every kind of failure, which also frees its name. `stopped` is
    // looked at before the exit code, so a killed pg_dump is reported as abandoned and not as a
    // failed dump.
    if (run.start_error || run.stopped || run.exit_code != 0) {
        std::error_code ignored;
        fs::remove(part, ignored);
        if (run.stopped) {
            log->warn("backup {} abandoned: the request was dropped", name);
            throw ApiError::tooling("the backup was abandoned: the request was dropped");
        }
        if (run.start_error) throw ApiError::tooling(could_not_run(config, "pg_dump", *run.start_error));
        throw ApiError::tooling(fmt::format("pg_dump failed: {}", trimmed(run.output)));
    }
    // Published without ever replacing a file of the final name (an upload may have taken it).
    while (::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, final_path.c_str(), RENAME_NOREPLACE) != 0) {
        // A taken name costs only a new name, not a new dump: `part` stays as it was while `name`
        // and `final_path` move on. The name logged at the end can therefore be later than the one
        // logged at the start.
        if (errno != EEXIST) folder_error(errno);
        std::this_thread::sleep_for(NAME_RETRY);
        name = backup_file_name(store_code, kind, local_now());
        final_path = config.backup_dir / name;
    }
    BackupFile file = read_backup_entry(final_path);
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    log->info("backup written: {} ({} bytes, {} s)", name, file.size_bytes, took.count());
    return file;
}

std::optional<std::string> restore_dump(db::Database& db, const StoreConfig& config, const fs::path& dump) {
    const auto address = db::split_password(config.database_url);
    // One transaction means that a failed restore leaves the database as it was. Nothing is
    // dropped first, so objects that already exist make the restore fail. The absolute path starts
    // with a slash and so cannot be taken for an option.
    const auto run = run_tool(
        db, config, "pg_restore",
        {"--no-owner", "--no-privileges", "--single-transaction", "--dbname", address.url, fs::absolute(dump).string()},
        address.password);
    if (run.start_error) return could_not_run(config, "pg_restore", *run.start_error);
    if (run.exit_code != 0) return fmt::format("pg_restore failed: {}", trimmed(run.output));
    return std::nullopt;
}

// A dump brings back the schema of the day it was made, so migrations added since then have to be
// applied again.
std::vector<std::string> rerun_migrations(db::Pool& pool) { return db::migrate(pool); }

}  // namespace tarvenel::store::backup
