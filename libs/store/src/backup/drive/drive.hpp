#pragma once
// Copies of the backups in the shop owner's Google Drive: the settings and status, the Google
// sign-in, access tokens, copies by hand and the listing. The settings, the credential and the
// copies exist once per database: no route here reads its store code.
//
// No database connection or transaction is held while Google is asked anything: every statement
// runs on its own pooled connection, and the only transactions (storing and removing the
// credential) run after the exchanges with Google are over.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/session.hpp"
#include "core/state.hpp"
#include "tarvenel/base/json.hpp"
#include "tarvenel/base/time.hpp"

namespace tarvenel::store::backup::drive {

struct DriveStatus {
    bool configured = false;
    bool connected = false;
    bool enabled = false;
    std::optional<std::string> account_email;
    std::int32_t keep = 30;
    std::optional<Instant> last_upload_at;
    std::optional<std::string> last_file;
    std::optional<std::string> last_error;
};

constexpr auto json_record(const DriveStatus*) {
    return json::record(
        "DriveStatus", json::required("configured", &DriveStatus::configured),
        json::required("connected", &DriveStatus::connected), json::required("enabled", &DriveStatus::enabled),
        json::required("account_email", &DriveStatus::account_email), json::required("keep", &DriveStatus::keep),
        json::required("last_upload_at", &DriveStatus::last_upload_at),
        json::required("last_file", &DriveStatus::last_file), json::required("last_error", &DriveStatus::last_error));
}

struct DrivePolicy {
    bool enabled = false;
    std::int32_t keep = 0;
};

constexpr auto json_record(const DrivePolicy*) {
    return json::record("DrivePolicy", json::required("enabled", &DrivePolicy::enabled),
                        json::required("keep", &DrivePolicy::keep));
}

struct DriveCallbackQuery {
    std::optional<std::string> code;
    std::optional<std::string> state;
    std::optional<std::string> error;
};

constexpr auto json_record(const DriveCallbackQuery*) {
    return json::record("DriveCallbackQuery", json::optional("code", &DriveCallbackQuery::code),
                        json::optional("state", &DriveCallbackQuery::state),
                        json::optional("error", &DriveCallbackQuery::error));
}

struct DriveAuthUrl {
    std::string auth_url;
};

constexpr auto json_record(const DriveAuthUrl*) {
    return json::record("DriveAuthUrl", json::required("auth_url", &DriveAuthUrl::auth_url));
}

struct DriveFile {
    std::string id;
    std::string name;
    std::uint64_t size_bytes = 0;
    NanoInstant created_at;  // as Google gives it, fraction digits and all
};

constexpr auto json_record(const DriveFile*) {
    return json::record("DriveFile", json::required("id", &DriveFile::id), json::required("name", &DriveFile::name),
                        json::required("size_bytes", &DriveFile::size_bytes),
                        json::required("created_at", &DriveFile::created_at));
}

inline constexpr std::string_view CREDENTIAL_AAD = "drive_credential";
inline constexpr std::string_view UNREADABLE_CREDENTIAL_TEXT =
    "the Google sign-in stored here cannot be read on this machine \u2014 connect Google Drive again";
inline constexpr std::string_view NOT_KEPT_SAFE_TEXT = "the store server could not keep the Google sign-in safe";
inline constexpr std::string_view NOT_LOCAL_TEXT = "this address answers only on the store server's own machine";
inline constexpr std::int64_t SIGN_IN_LIMIT_SECONDS = 600;
inline constexpr std::size_t UPLOAD_CHUNK = 64 * 1024;

// ---- Settings and status ---------------------------------------------------------------------

DriveStatus load_drive_status(db::Database& db, const AppState& state);
// One store.config_changed row about drive_backup, in the acting user's tenant.
void record_drive_audit(db::Database& db, const Uuid& actor, const nlohmann::json& detail);
DriveStatus change_drive_policy(db::Database& db, const AppState& state, const Session& session,
                                const DrivePolicy& policy);

// ---- Sign-in ---------------------------------------------------------------------------------

DriveAuthUrl begin_drive_sign_in(const AppState& state);
// The page the browser gets back, for every outcome of an answer from this machine.
std::string finish_drive_sign_in(db::Database& db, const AppState& state, const DriveCallbackQuery& query);
// The page for an answer from another machine; the waiting sign-in is not touched.
std::string foreign_peer_page(std::string_view peer);
DriveStatus remove_drive_account(db::Database& db, const AppState& state, const Session& session);

// The monotonic clock the sign-in's age is measured on; tests move it.
void set_sign_in_clock_for_tests(std::function<std::chrono::steady_clock::time_point()> clock);

// ---- Tokens, copies, listing -----------------------------------------------------------------

// A fresh access token from the stored refresh token; nothing is kept.
std::string drive_access_token(db::Database& db, const AppState& state);
void upload_to_drive(db::Database& db, const AppState& state, const std::filesystem::path& path, std::string_view name);
// `failure` none records a success.
void record_drive_result(db::Database& db, std::string_view name, const ApiError* failure);
std::vector<DriveFile> list_drive_files(db::Database& db, const AppState& state, std::string_view access_token);
// Drive's `size` text: unsigned decimal, one leading "+" allowed; anything else 0.
std::uint64_t drive_size_bytes(const std::optional<std::string>& size);
// What `last_error` stores of an error: a database failure's own text goes to the log only.
std::string stored_error_text(const ApiError& error);

// The nightly task's Drive step for the file it has just written; logs, never throws.
void nightly_drive_copy(const AppState& state, std::string_view name);

// ---- Handlers ----------------------------------------------------------------------------------

// The copy by hand: name check, upload, the outcome recorded, then the audit row.
DriveStatus send_backup_to_drive(db::Database& db, const AppState& state, const Session& session,
                                 std::string_view name);

}  // namespace tarvenel::store::backup::drive
