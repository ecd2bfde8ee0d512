// The Drive settings, the status every Drive route answers, disconnecting, and the audit rows.

#include "backup/drive/credential.hpp"
#include "backup/drive/drive.hpp"
#include "backup/drive/google.hpp"

namespace tarvenel::store::backup::drive {

namespace {

// The credential comes through a subselect, so the settings row still arrives when no account is
// connected, with `sealed` as NULL.
constexpr std::string_view LOAD_STATUS = R"(
SELECT b.enabled, b.account_email, b.keep, b.last_upload_at, b.last_file, b.last_error,
       (SELECT refresh_token FROM drive_credential LIMIT 1) AS sealed
FROM drive_backup b LIMIT 1)";

// The acting user's tenant; only when the user has no row, the first tenant by id.
constexpr std::string_view AUDIT_TENANT = R"(
SELECT COALESCE((SELECT tenant_id FROM app_user WHERE id = $1),
                (SELECT id FROM tenant ORDER BY id LIMIT 1)))";

constexpr std::string_view INSERT_AUDIT = R"(
INSERT INTO audit_event (id, tenant_id, actor_id, action, subject, detail)
VALUES ($1, $2, $3, $4, 'drive_backup', $5))";

constexpr std::string_view SAVE_POLICY = "UPDATE drive_backup SET enabled = $1, keep = $2, updated_at = now()";

constexpr std::string_view CONNECT_FIRST = "connect a Google account before switching the upload on";

}  // namespace

// The drive_backup row has to exist even when Drive was never set up, so its absence is reported
// as a database error and not as default settings.
DriveStatus load_drive_status(db::Database& db, const AppState& state) {
    auto row = db.query_opt(LOAD_STATUS);
    if (!row) throw ApiError::database("the drive_backup row is missing");
    DriveStatus status;
    status.configured = state.drive_oauth != nullptr;
    status.enabled = row->get<bool>(0);
    status.account_email = row->get<std::optional<std::string>>(1);
    status.keep = row->get<std::int32_t>(2);
    status.last_upload_at = row->get<std::optional<Instant>>(3);
    status.last_file = row->get<std::optional<std::string>>(4);
    status.last_error = row->get<std::optional<std::string>>(5);
    // A credential restored from another machine's dump cannot be used here: not connected.
    const auto sealed = row->get<std::optional<std::string>>(6);
    // The token is really opened, and only whether that worked is kept. Google is not asked, so
    // "connected" does not say that Google still accepts the token.
    status.connected = sealed && unseal_refresh_token(state, *sealed);
    return status;
}

// AUDIT_TENANT always yields one row, which query_one needs. Its value is NULL when neither the
// user nor a tenant exists, and then no audit row is written.
void record_drive_audit(db::Database& db, const Uuid& actor, const nlohmann::json& detail) {
    auto tenant = db.query_one(AUDIT_TENANT, {actor}).get<std::optional<Uuid>>(0);
    if (!tenant) return;
    db.execute(INSERT_AUDIT, {Uuid::v7(), *tenant, actor, "store.config_changed", detail});
}

// Both checks come before the update, so a refused policy changes nothing and leaves no audit row.
// The answer is read back from the database and shows what is stored.
DriveStatus change_drive_policy(db::Database& db, const AppState& state, const Session& session,
                                const DrivePolicy& policy) {
    if (policy.keep < 1 || policy.keep > 365) throw ApiError::bad_request("keep between 1 and 365 copies in Drive");
    // A lambda, so that the credential is looked up only when the upload is being switched on.
    // Switching it off works without an account or with a token that cannot be opened.
    const auto connected = [&] {
        const auto sealed = sealed_refresh_token(db);
        return sealed && unseal_refresh_token(state, *sealed);
    };
    if (policy.enabled && !connected()) throw ApiError::bad_request(std::string(CONNECT_FIRST));
    db.execute(SAVE_POLICY, {policy.enabled, policy.keep});
    record_drive_audit(db, session.user_id, {{"drive_enabled", policy.enabled}, {"keep", policy.keep}});
    return load_drive_status(db, state);
}

DriveStatus remove_drive_account(db::Database& db, const AppState& state, const Session& session) {
    // Deleting the credential and switching the upload off belong together: the nightly step goes
    // by both. `keep` and the last upload's time and file are left as they are, so a later
    // connection finds the old number of copies.
    auto tx = db.begin();
    tx.execute("DELETE FROM drive_credential");
    tx.execute("UPDATE drive_backup SET enabled = FALSE, account_email = NULL, last_error = NULL, updated_at = now()");
    tx.commit();
    record_drive_audit(db, session.user_id, {{"drive_connected", false}});
    return load_drive_status(db, state);
}

}  // namespace tarvenel::store::backup::drive
