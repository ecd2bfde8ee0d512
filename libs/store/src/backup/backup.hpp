#pragma once
// The backup services: the policy, restore and upload, and their audit rows.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "backup/files.hpp"
#include "core/session.hpp"
#include "core/state.hpp"
#include "db/db.hpp"
#include "tarvenel/base/json.hpp"
#include "tarvenel/base/process.hpp"
#include "tarvenel/base/uuid.hpp"

namespace tarvenel::store::http {
class BodyReader;
}

namespace tarvenel::store::backup {

struct Policy {
    bool enabled = true;
    std::int16_t hour = 22;
    std::int32_t keep = 14;
};

constexpr auto json_record(const Policy*) {
    return json::record("Policy", json::required("enabled", &Policy::enabled), json::required("hour", &Policy::hour),
                        json::required("keep", &Policy::keep));
}

// The saved policy, or the built-in one (on, hour 22, keep 14) while none is saved.
Policy load_backup_policy(db::Executor& db);
// Checks and saves the policy with its audit row; answers it as given.
Policy store_backup_policy(db::Database& pool, const Session& session, std::string_view store_code,
                           const Policy& policy);

struct RestoreRequest {
    std::string confirm;
};

constexpr auto json_record(const RestoreRequest*) {
    return json::record("RestoreRequest", json::required("confirm", &RestoreRequest::confirm));
}

// One audit row of a backup route, as a statement of its own.
void record_backup_audit(db::Executor& db, const Uuid& tenant_id, const std::optional<Uuid>& actor_id,
                         std::string_view action, std::string_view subject, const nlohmann::json& detail);

// At the start, after the migrations: a marker over a database that holds a shop goes; over an
// empty one (a restore cut short after the emptying), the safety copy it names is loaded and the
// migrations run again. The marker stays, and keeps the set-up closed, only when that fails too.
void check_restore_marker(const StoreConfig& config, db::Pool& pool);

// A restore's answer: the file loaded, the safety copy taken before it, the migrations run after.
struct RestoreOutcome {
    std::string restored;
    std::string safety;
    std::vector<std::string> migrations;
};

constexpr auto json_record(const RestoreOutcome*) {
    return json::record("RestoreOutcome", json::required("restored", &RestoreOutcome::restored),
                        json::required("safety", &RestoreOutcome::safety),
                        json::required("migrations", &RestoreOutcome::migrations));
}

// The restore route's work: checks, the gate, the safety copy, the load and its put-back.
RestoreOutcome restore_backup_file(db::Database& db, const AppState& state, const Session& session,
                                   std::string_view store_code, std::string_view name, std::string_view confirm);

// The upload route's work: the body, read piece by piece, becomes a backup file of the store's
// folder (under the path's name when it is one of ours, a fresh uploaded name otherwise).
BackupFile receive_upload(db::Database& db, const StoreConfig& config, const std::optional<Uuid>& tenant,
                          std::string_view code, std::string_view path_name, http::BodyReader& body);

// GET /v1/stores/{code}/backups: the folder, the dump tool's version or fault, the policy, the
// newest copy and whether it is stale, and the files newest first.
struct BackupsReply {
    std::string directory;
    std::optional<std::string> tool;
    std::optional<std::string> tool_error;
    Policy policy;
    std::optional<Instant> last_taken_at;
    bool stale = false;
    std::vector<BackupFile> files;
};

constexpr auto json_record(const BackupsReply*) {
    return json::record(
        "BackupsReply", json::required("directory", &BackupsReply::directory),
        json::optional("tool", &BackupsReply::tool), json::optional("tool_error", &BackupsReply::tool_error),
        json::required("policy", &BackupsReply::policy), json::optional("last_taken_at", &BackupsReply::last_taken_at),
        json::required("stale", &BackupsReply::stale), json::required("files", &BackupsReply::files));
}

BackupsReply load_backups(db::Database& db, const StoreConfig& config, const std::optional<Uuid>& tenant,
                          std::string_view code);

// A manual copy of the database into the folder, then the folder pruned to the policy and the
// take audited. `hung_up` turning true (the client has gone) ends the dump.
BackupFile take_manual_backup(db::Database& db, const StoreConfig& config, const Session& session,
                              std::string_view code, const process::StopWhen& hung_up);

// The open descriptor of a backup file for download, the export audited; the caller owns it.
int open_backup_download(db::Database& db, const StoreConfig& config, const Session& session, std::string_view code,
                         std::string_view name);

// Removes a backup file of the folder.
void delete_backup_file(db::Database& db, const StoreConfig& config, const std::optional<Uuid>& tenant,
                        std::string_view code, std::string_view name);

}  // namespace tarvenel::store::backup
