/*
 * Restores, receives, takes, hands out and deletes a store's database backups, and saves the
 * policy that says how many to keep. A restore checks first, closes the request gate, dumps the
 * present database as a safety copy, writes a marker naming that copy, then empties and loads. The
 * marker stands from before the emptying until a load succeeds or the emptying fails;
 * check_restore_marker reads it at the start to finish an interrupted restore. Uploads claim their
 * name in a set shared by the process and write to a part file, so a backup name appears only over
 * complete content.
 */
#include "backup/backup.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "backup/tools.hpp"
#include "core/error.hpp"
#include "core/restore_gate.hpp"
#include "core/store_scope.hpp"
#include "http/body_reader.hpp"
#include "tarvenel/base/fd.hpp"
#include "tarvenel/base/log.hpp"
#include "tarvenel/text/unicode.hpp"

namespace tarvenel::store::backup {
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t STALE_AFTER_SECONDS = 93'600;
// The five bytes that open a pg_dump custom-format archive. A plain SQL dump does not begin with
// them, so it is refused both on upload and on restore.
constexpr std::string_view DUMP_HEADER = "PGDMP";
constexpr auto RESTORE_WAIT = std::chrono::seconds(30);
// Both statements go out in one batch, so PostgreSQL either drops and recreates the schema or
// leaves it alone. restore_backup_file relies on that when it removes the marker after a failed
// emptying; a statement that commits in between would break it.
constexpr std::string_view EMPTY_SCHEMA = "DROP SCHEMA public CASCADE; CREATE SCHEMA public;";
constexpr std::size_t UPLOAD_PIECE = 64 * 1024;

auto logger() { return log::logger(LOG_TARGET); }

// ---- Audit --------------------------------------------------------------------------------------

constexpr std::string_view INSERT_AUDIT = R"(
INSERT INTO audit_event (id, tenant_id, actor_id, action, subject, detail)
VALUES ($1, $2, $3, $4, $5, $6))";

// In the restored database the tenant is that of the path's store code there (the old tenant's
// id when it holds that code too), and the actor only when the restored accounts hold them.
constexpr std::string_view INSERT_RESTORE_AUDIT = R"(
INSERT INTO audit_event (id, tenant_id, actor_id, action, subject, detail)
SELECT $1, s.tenant_id, (SELECT u.id FROM app_user u WHERE u.id = $3), $4, $5, $6
  FROM store s
 WHERE s.code = $2
 ORDER BY (s.tenant_id = $7) DESC
 LIMIT 1)";

// ---- Uploads ------------------------------------------------------------------------------------

// The names uploads are writing now: an upload holds its name from the existence test to the
// publishing of its file.
struct UploadClaims {
    std::mutex mutex;
    std::set<std::string> names;
};

// A function-local static is built once, on the first call, even when several threads arrive
// together. It covers the uploads of this process only; a file that appears by another way is
// caught by the rename in receive_upload.
UploadClaims& upload_claims() {
    static UploadClaims claims;
    return claims;
}

class UploadClaim {
  public:
    explicit UploadClaim(std::string name) : name_(std::move(name)) {
        std::lock_guard lock(upload_claims().mutex);
        // insert reports false in second when the name is already in the set. The claim object
        // still exists then, but held() tells the caller that the name belongs to another upload.
        held_ = upload_claims().names.insert(name_).second;
    }
    ~UploadClaim() {
        // A claim that never got the name must not erase it, or it would free the name under the
        // upload that does hold it.
        if (!held_) return;
        std::lock_guard lock(upload_claims().mutex);
        upload_claims().names.erase(name_);
    }
    UploadClaim(const UploadClaim&) = delete;
    UploadClaim& operator=(const UploadClaim&) = delete;
    bool held() const { return held_; }

  private:
    std::string name_;
    bool held_ = false;
};

// How many seconds on from now a fresh name may be dated, when the names of the seconds before it
// are taken by uploads that came in the same moment.
constexpr int FRESH_NAME_SECONDS = 100;

// The part file of an upload under way: removed whatever ends the upload, unless it became the
// backup. A body cut short or a full disk must not leave tens of megabytes that nothing lists.
class PartFile {
  public:
    explicit PartFile(fs::path path) : path_(std::move(path)) {}
    ~PartFile() {
        if (kept_) return;
        // The error_code overload is used because a destructor that runs while an exception
        // unwinds must not throw one of its own.
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    void keep() { kept_ = true; }

  private:
    fs::path path_;
    bool kept_ = false;
};

ApiError already_there(const std::string& name) {
    return ApiError::bad_request(fmt::format("{} is already in the backup folder", name));
}

// Input shorter than the header, an empty file included, does not match.
bool has_dump_header(std::string_view first) {
    return first.size() >= DUMP_HEADER.size() && first.starts_with(DUMP_HEADER);
}

// ---- Restore ------------------------------------------------------------------------------------

void write_marker(const StoreConfig& config, const std::string& safety) {
    const fs::path path = restore_marker(config);
    // O_TRUNC replaces the text of an earlier marker, and O_NOFOLLOW makes the open fail when the
    // marker's path is a symbolic link.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.fd < 0) folder_error(errno);
    const std::string text = safety + "\n";
    // A short write counts as a failure, since a cut-off name would point the next start at the
    // wrong file. The fsync matters because the database is emptied right after this function.
    if (::write(fd.fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(fd.fd) != 0) {
        folder_error(errno);
    }
    // Flushing a file does not by itself put its directory entry on disk. Without this second
    // fsync, a power cut after the emptying could leave an empty database and no marker to tell of
    // it.
    Fd dir(::open(config.backup_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd >= 0) ::fsync(dir.fd);
}

void remove_marker(const StoreConfig& config) {
    std::error_code ignored;
    fs::remove(restore_marker(config), ignored);
}

// Gives the gate back, with fresh connections for whoever comes next.
class ClosedGate {
  public:
    explicit ClosedGate(db::Pool& pool) : pool_(pool) {}
    ~ClosedGate() {
        // Statements prepared against the database as it was are not run against the loaded one.
        pool_.schema_changed();
        pool_.drop_idle();
        // Comes last: a request let in before the idle connections are dropped could pick up one
        // that still holds the old prepared statements.
        restore_gate().reopen();
    }
    ClosedGate(const ClosedGate&) = delete;
    ClosedGate& operator=(const ClosedGate&) = delete;

  private:
    db::Pool& pool_;
};

void empty_database(db::Database& db) { db.batch(EMPTY_SCHEMA); }

// What check_restore learns and the later steps still need. The tenant has to be read before the
// emptying, because the loaded database may hold the store code under another tenant.
struct Checked {
    Uuid tenant;
    fs::path path;
};

// Steps that change nothing, while the gate is still open.
Checked check_restore(db::Database& db, const StoreConfig& config, const std::optional<Uuid>& tenant,
                      std::string_view code, std::string_view name, std::string_view confirm) {
    // The hold lasts until this function returns, so it is given back before restore_backup_file
    // asks the gate to close.
    const RequestGate::Hold hold(restore_gate());
    if (!hold) throw ApiError::unavailable(std::string(RESTORE_RUNNING_MESSAGE));
    const Uuid tenant_id = store_scope(db, code, tenant).tenant_id;
    fs::path path = check_backup_name(config, name);
    // Only the typed confirmation is trimmed: " a.dump " confirms a.dump, while a difference in
    // case or spelling does not.
    if (unicode::trim(confirm) != name)
        throw ApiError::bad_request("type the name of the backup to confirm the restore");
    {
        Fd fd(open_backup_file(path, name));
        std::array<char, 5> head{};
        const ssize_t got = ::read(fd.fd, head.data(), head.size());
        if (got < 0) folder_error(errno);
        // A file of three bytes gives got = 3 and a view of three characters, which fails the
        // header test like any other foreign file.
        if (!has_dump_header(std::string_view(head.data(), static_cast<std::size_t>(got)))) {
            throw ApiError::bad_request("that file is not a PostgreSQL dump and cannot be restored");
        }
    }
    const auto tool = check_dump_tool(db, config);
    if (tool.error) throw ApiError::tooling(*tool.error);
    return {tenant_id, std::move(path)};
}

void audit_restore(db::Database& pool, const Uuid& old_tenant, const Session& session, std::string_view code,
                   const std::string& name, const nlohmann::ordered_json& detail) {
    try {
        // The code selects the store row, so no row is written when the restored database has no
        // store with that code. dump and parse turn the ordered JSON into the plain JSON type that
        // the query takes.
        pool.query(INSERT_RESTORE_AUDIT, {Uuid::v7(), code, session.user_id, "data.backup_restored", name,
                                          nlohmann::json::parse(detail.dump()), old_tenant});
    } catch (const std::exception& e) {
        // The restore itself is done; a row that cannot be written must not make it look failed.
        logger()->error("the audit row data.backup_restored of {} could not be written ({}): {}", name, detail.dump(),
                        e.what());
    }
}

}  // namespace

RestoreOutcome restore_backup_file(db::Database& db, const AppState& state, const Session& session,
                                   std::string_view code, std::string_view name_view, std::string_view confirm) {
    const StoreConfig& config = *state.config;
    const Checked checked = check_restore(db, config, session.tenant_id, code, name_view, confirm);
    const std::string name(name_view);
    // Waits up to 30 seconds for the gate. Both refusals throw before ClosedGate exists, so this
    // call does not reopen a gate that another restore has closed.
    switch (restore_gate().close(RESTORE_WAIT)) {
        case RequestGate::Closing::closed:
            break;
        case RequestGate::Closing::closed_already:
            throw ApiError::unavailable(std::string(RESTORE_RUNNING_MESSAGE));
        case RequestGate::Closing::busy:
            throw ApiError::unavailable("the store server is busy \u2014 try the restore again in a minute");
    }
    // From here on the restore runs to its end, whatever the client does.
    const ClosedGate gate(state.pool);
    // The steady clock keeps the logged duration right when the system time is changed during a
    // long restore.
    const auto started = std::chrono::steady_clock::now();
    // Taken only once the gate is closed, so the copy also holds what the last requests wrote. If
    // the dump throws, nothing has been emptied and no marker exists; ClosedGate just opens the
    // gate again.
    const BackupFile safety = take_dump(db, config, code, BackupKind::pre_restore);
    auto log = logger();
    log->warn("restoring {}; the database as it was is in {}", name, safety.name);
    log->info("safety copy written: {}", safety.name);
    // Must come before the emptying: a process that ends between the two steps leaves a marker
    // over a full database, which check_restore_marker simply removes.
    write_marker(config, safety.name);
    try {
        empty_database(db);
    } catch (...) {
        // The emptying runs as one implicit transaction: the database is as it was.
        remove_marker(config);
        throw;
    }
    log->info("database emptied; loading {}", name);
    // restore_dump answers with the error text, so an empty optional means the load succeeded.
    const auto failed = restore_dump(db, config, checked.path);
    if (!failed) {
        // The loaded backup is complete at this point. The marker goes before the migrations, so
        // that a later start does not take this for an interrupted restore.
        remove_marker(config);
        const auto migrations = rerun_migrations(state.pool);
        log->info("migrations re-run: {}",
                  migrations.empty() ? std::string("none") : fmt::format("{}", fmt::join(migrations, ", ")));
        nlohmann::ordered_json detail;
        detail["safety"] = safety.name;
        detail["migrations"] = migrations;
        // Runs after the migrations, so the insert meets the tables in the form this program
        // expects and not in that of an older backup.
        audit_restore(db, checked.tenant, session, code, name, detail);
        const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
        log->info("restore of {} finished in {} s", name, took.count());
        return RestoreOutcome{name, safety.name, migrations};
    }
    log->error("restore of {} failed: {}; putting the safety copy back", name, *failed);
    // The second load starts from an empty schema again. An exception here or in restore_dump
    // leaves the marker in place, so the next start can try the safety copy once more.
    empty_database(db);
    const auto put_back = restore_dump(db, config, config.backup_dir / safety.name);
    // The marker goes only when the safety copy is back. Otherwise it stays for
    // check_restore_marker, which reads the copy's name from it.
    if (!put_back) remove_marker(config);
    // A failure of these migrations is only logged, so that the client still gets the reason why
    // the restore failed.
    try {
        rerun_migrations(state.pool);
    } catch (const std::exception& e) {
        log->error("the migrations after putting {} back failed: {}", safety.name, e.what());
    }
    if (!put_back)
        throw ApiError::tooling(fmt::format("{}. Nothing changed: the database was put back as it was.", *failed));
    throw ApiError::tooling(fmt::format("{}. Putting the database back also failed ({}); restore {} by hand.", *failed,
                                        *put_back, safety.name));
}

BackupFile receive_upload(db::Database& db, const StoreConfig& config, const std::optional<Uuid>& tenant,
                          std::string_view code, std::string_view path_name, http::BodyReader& body) {
    // The tenant id is not used; the lookup stands first so that whatever it throws ends the
    // upload before the folder is touched.
    store_scope(db, code, tenant).tenant_id;
    ensure_backup_dir(config);
    std::string name(path_name);
    // Declared before the descriptor and the part file, so it is destroyed after them: the name is
    // given up only when the part file has been renamed or removed.
    std::optional<UploadClaim> claim;
    std::error_code ec;
    // Claims first and looks second. The other way round, another upload could publish the file
    // and drop its claim between the look and the claim. emplace destroys the previous claim
    // before it makes the new one, so a name that was tried and passed over is free again.
    const auto free_name = [&] {
        claim.emplace(name);
        return claim->held() && !fs::exists(config.backup_dir / name, ec);
    };
    // A path name that fails either test is not used at all: a generated name replaces it. One
    // that passes is kept as it is, and a clash is then an error and does not lead to another
    // name.
    if (is_backup_name_form(name) && parse_backup_name(name)) {
        if (!free_name()) throw already_there(name);
    } else {
        // A fresh name keeps the backup names' form, so uploads that come in within one second
        // take the seconds after it, each its own.
        const LocalTime at = local_now();
        // Tries the offsets 0 to 99. When the names for 12:00:00 and 12:00:01 are taken, the
        // upload is dated 12:00:02; when the hundredth name is taken as well, later + 1 reaches
        // 100 and the upload is refused.
        for (int later = 0;; ++later) {
            name = backup_file_name(code, BackupKind::uploaded, at + std::chrono::seconds(later));
            if (free_name()) break;
            if (later + 1 == FRESH_NAME_SECONDS) throw already_there(name);
        }
    }
    const fs::path final_path = config.backup_dir / name;
    const fs::path part = config.backup_dir / (name + ".part");
    // The claim keeps two uploads of this process off the same part file, so O_TRUNC can only
    // clear what an ended process left behind.
    Fd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.fd < 0) folder_error(errno);
    PartFile part_file(part);
    std::string head;
    std::uint64_t count = 0;
    std::vector<char> buffer(UPLOAD_PIECE);
    while (true) {
        std::size_t got = 0;
        try {
            got = body.read_some(buffer);
        } catch (const http::BodyError& e) {
            throw ApiError::bad_request(fmt::format("the upload stopped early: {}", e.what()));
        }
        if (got == 0) break;
        // The header may arrive in several pieces. With pieces of 2, 2 and 10 bytes, head takes 2,
        // 2 and then min(10, 5 - 4) = 1.
        if (head.size() < DUMP_HEADER.size()) {
            head.append(buffer.data(), std::min(got, DUMP_HEADER.size() - head.size()));
        }
        std::size_t written = 0;
        // write may take fewer bytes than offered, so the rest is offered again from where it
        // stopped. A call interrupted by a signal has written nothing and is repeated.
        while (written < got) {
            const ssize_t n = ::write(fd.fd, buffer.data() + written, got - written);
            if (n < 0) {
                if (errno == EINTR) continue;
                folder_error(errno);
            }
            written += static_cast<std::size_t>(n);
        }
        count += got;
    }
    // The data must be on disk before the rename; otherwise a crash could leave a backup name over
    // missing or partial content.
    if (::fsync(fd.fd) != 0) folder_error(errno);
    fd.reset();
    // Tested after the whole body has been read. An empty body leaves head empty and is refused
    // here; the part file goes with its guard.
    if (!has_dump_header(head)) {
        throw ApiError::bad_request(
            "that is not a Tarvenel backup file (it does not start with a PostgreSQL dump header)");
    }
    // Both paths lie in the same folder, so the rename is a single step within one file system.
    // RENAME_NOREPLACE makes the kernel refuse an existing target, which also covers a file that
    // appeared after free_name looked.
    if (::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, final_path.c_str(), RENAME_NOREPLACE) != 0) {
        const int err = errno;
        if (err == EEXIST) throw already_there(name);
        folder_error(err);
    }
    part_file.keep();
    logger()->info("backup uploaded: {} ({} bytes)", name, count);
    return read_backup_entry(final_path);
}

// ---- Policy and audit -------------------------------------------------------------------------------

void record_backup_audit(db::Executor& db, const Uuid& tenant_id, const std::optional<Uuid>& actor_id,
                         std::string_view action, std::string_view subject, const nlohmann::json& detail) {
    db.query(INSERT_AUDIT, {Uuid::v7(), tenant_id, actor_id, action, subject, detail});
}

Policy load_backup_policy(db::Executor& db) {
    // The cast to int4 matches the 32-bit read below, which is then narrowed to the policy's
    // 16-bit hour.
    const auto row = db.query_opt("SELECT enabled, hour::int4, keep FROM backup_policy WHERE singleton");
    if (!row) return Policy{};
    return Policy{row->get<bool>(0), static_cast<std::int16_t>(row->get<std::int32_t>(1)), row->get<std::int32_t>(2)};
}

Policy store_backup_policy(db::Database& pool, const Session& session, std::string_view store_code,
                           const Policy& policy) {
    const Uuid tenant = store_scope(pool, store_code, session.tenant_id).tenant_id;
    // The unsigned cast checks both ends with one comparison: -1 becomes 65535 and is refused
    // along with 24.
    if (static_cast<std::uint16_t>(policy.hour) > 23) throw ApiError::bad_request("the hour must be between 0 and 23");
    if (policy.keep < 1 || policy.keep > 365) throw ApiError::bad_request("keep between 1 and 365 copies");
    // The key column singleton is TRUE in each insert, so a second save meets the conflict and
    // updates the one row in place.
    pool.query(R"(
INSERT INTO backup_policy (singleton, enabled, hour, keep, updated_at)
VALUES (TRUE, $1, $2, $3, now())
ON CONFLICT (singleton) DO UPDATE
SET enabled = EXCLUDED.enabled, hour = EXCLUDED.hour, keep = EXCLUDED.keep,
updated_at = now())",
               {policy.enabled, static_cast<std::int32_t>(policy.hour), policy.keep});
    record_backup_audit(pool, tenant, session.user_id, "store.config_changed", "backup_policy",
                        {{"enabled", policy.enabled}, {"hour", policy.hour}, {"keep", policy.keep}});
    return policy;
}

// ---- Restore marker ---------------------------------------------------------------------------------

void check_restore_marker(const StoreConfig& config, db::Pool& pool) {
    const auto safety = restore_marker_safety(config);
    if (!safety) return;
    const fs::path marker = restore_marker(config);
    auto log = logger();
    // A database that holds a shop was never emptied, took the whole backup before the process
    // ended (the load commits as one), or was restored by hand: it stays as it is.
    if (pool.query_opt("SELECT 1 FROM tenant LIMIT 1")) {
        remove_marker(config);
        log->info("the database holds a shop again: removed {}", marker.string());
        return;
    }
    // The restore ended between the emptying and the load: the shop is put back as it was.
    std::error_code ec;
    const fs::path copy = config.backup_dir / *safety;
    std::optional<std::string> failed;
    // A marker without a name, or one whose copy is gone, is settled before anything is emptied,
    // so the database keeps its tables.
    if (safety->empty() || !fs::is_regular_file(copy, ec)) {
        failed = "the safety copy is not in the backup folder";
    } else {
        log->warn("a restore did not finish and the database holds no shop: putting the safety copy {} back", *safety);
        try {
            // There is no shop, but the migrations have already made their tables, and the dump
            // brings its own. The gate is not used here, so the pool is refreshed by hand below.
            empty_database(pool);
            failed = restore_dump(pool, config, copy);
        } catch (const std::exception& e) {
            failed = e.what();
        }
        // Statements prepared against the database as it was are not run against the loaded one.
        pool.schema_changed();
        pool.drop_idle();
        try {
            // Runs even when the load failed, because the emptying has taken the tables away and
            // they are needed again. Its own failure does not set failed: the marker depends on
            // the load alone.
            rerun_migrations(pool);
        } catch (const std::exception& e) {
            log->error("the migrations after putting {} back failed: {}", *safety, e.what());
        }
    }
    if (!failed) {
        remove_marker(config);
        log->warn("the safety copy {} is back: the shop is as it was before the restore", *safety);
        return;
    }
    log->error(
        "a restore did not finish and the database holds no shop; putting the safety copy back failed ({}); the "
        "set-up stays closed until {} is restored by hand and {} removed",
        *failed, *safety, marker.string());
}

// ---- The folder's routes' work ---------------------------------------------------------------------

BackupsReply load_backups(db::Database& db, const StoreConfig& config, const std::optional<Uuid>& tenant,
                          std::string_view code) {
    store_scope(db, code, tenant).tenant_id;
    const Policy policy = load_backup_policy(db);
    // A missing or unfit tool is reported as a field of the reply, so the list of files still
    // reaches the client; check_restore throws for the same finding.
    const ToolCheck tool = check_dump_tool(db, config);
    const auto files = list_backups(config);
    bool stale = false;
    if (policy.enabled) {
        // The limit is 26 hours. A newest copy 25 hours old (90,000 s) is not stale, one of 27
        // hours (97,200 s) is. With the policy off nothing counts as stale, and the empty test
        // must come before front().
        stale = files.empty() || now() - files.front().taken_at > std::chrono::seconds(STALE_AFTER_SECONDS);
    }
    return {.directory = config.backup_dir.string(),
            .tool = tool.version,
            .tool_error = tool.error,
            .policy = policy,
            .last_taken_at = files.empty() ? std::nullopt : std::optional<Instant>(files.front().taken_at),
            .stale = stale,
            .files = files};
}

BackupFile take_manual_backup(db::Database& db, const StoreConfig& config, const Session& session,
                              std::string_view code, const process::StopWhen& hung_up) {
    const Uuid tenant = store_scope(db, code, session.tenant_id).tenant_id;
    // Only the client waits for a take: its hang-up ends the dump.
    const BackupFile file = take_dump(db, config, code, BackupKind::manual, hung_up);
    // Pruning follows the dump, so a take that fails or is broken off by a hang-up removes no
    // older copy.
    prune_backups(config, load_backup_policy(db).keep, file.name);
    record_backup_audit(db, tenant, session.user_id, "data.backup_taken", file.name,
                        {{"kind", kind_text(file.kind)}, {"size_bytes", file.size_bytes}});
    return file;
}

int open_backup_download(db::Database& db, const StoreConfig& config, const Session& session, std::string_view code,
                         std::string_view name) {
    const Uuid tenant = store_scope(db, code, session.tenant_id).tenant_id;
    const fs::path path = check_backup_name(config, name);
    Fd fd(open_backup_file(path, name));
    struct stat st {};
    // The size is read from the open descriptor, so the audit row describes the very file handed
    // out, even if the name is removed meanwhile.
    if (::fstat(fd.fd, &st) != 0) folder_error(errno);
    record_backup_audit(db, tenant, session.user_id, "data.exported", name,
                        {{"what", "backup"}, {"size_bytes", static_cast<std::uint64_t>(st.st_size)}});
    // Leaves -1 in fd so that its destructor does not close the descriptor now passed to the
    // caller. If the audit row throws before this, fd still owns it and closes it.
    return std::exchange(fd.fd, -1);
}

void delete_backup_file(db::Database& db, const StoreConfig& config, const std::optional<Uuid>& tenant,
                        std::string_view code, std::string_view name) {
    store_scope(db, code, tenant).tenant_id;
    // The name is checked and turned into a path before unlink sees it; a file that is already
    // gone ends in folder_error.
    const fs::path path = check_backup_name(config, name);
    if (::unlink(path.c_str()) != 0) folder_error(errno);
}

}  // namespace tarvenel::store::backup
