// The nightly task's Drive step: copy tonight's file, then remove the copies beyond the number
// Drive keeps. It answers nobody: everything goes to the log.

#include "backup/drive/drive.hpp"
#include "backup/drive/google.hpp"
#include "backup/files.hpp"
#include "tarvenel/base/log.hpp"

namespace tarvenel::store::backup::drive {

namespace {

// "Stop, nothing logged" for the database: the Drive step is a nicety after the backup itself.
template <class F>
auto quietly(F&& f) -> std::optional<decltype(f())> {
    // Both error types become an empty optional, so "failed" stays distinct from a result of
    // false. A caller has to test the optional before it reads the value.
    try {
        return f();
    } catch (const db::DbError&) {
        return std::nullopt;
    } catch (const ApiError&) {
        return std::nullopt;
    }
}

// Works by position in what list_drive_files returns: the first `keep` entries stay and the rest
// are deleted one by one with a single access token. A failure to get the token or the list ends
// it before anything is deleted.
void remove_surplus(const AppState& state, int keep) {
    db::Database& db = state.pool;
    auto log = log::logger(LOG_TARGET);
    std::string token;
    std::vector<DriveFile> files;
    try {
        token = drive_access_token(db, state);
        files = list_drive_files(db, state, token);
    } catch (const ApiError& e) {
        log->warn("old Drive backups not removed: {}", e.text());
        return;
    } catch (const db::DbError& e) {
        log->warn("old Drive backups not removed: {}", ApiError::database(e.what()).text());
        return;
    }
    // With keep 3 and five files, indexes 3 and 4 are deleted. The lower bound of 1 spares the
    // first copy when keep is 0, and stops a negative number from turning into a huge unsigned
    // one.
    const std::size_t kept = static_cast<std::size_t>(std::max(keep, 1));
    for (std::size_t i = kept; i < files.size(); ++i) {
        https::Request request;
        request.method = "DELETE";
        request.url = state.config->google_api_base + "/drive/v3/files/" + percent_encode(files[i].id);
        request.headers = {{"Authorization", "Bearer " + token}};
        const https::Response answer = google_perform(db, request);
        // A request that got no answer ends the loop, while a refusal further down concerns one
        // file and lets the next one be tried.
        if (answer.stage == https::Response::Stage::not_built || answer.stage == https::Response::Stage::not_sent) {
            log->warn("old Drive backups not removed: {}",
                      answer.stage == https::Response::Stage::not_sent ? answer.code_text : answer.error);
            return;
        }
        try {
            (void)google_answer(answer);
        } catch (const ApiError& e) {
            log->warn("could not remove old Drive backup {}: {}", files[i].name, e.text());
        }
    }
}

}  // namespace

void nightly_drive_copy(const AppState& state, std::string_view name) {
    // The nightly task runs outside any request: its statements take the pool's connections.
    db::Database& db = state.pool;
    const auto wanted = quietly([&] {
        auto row =
            db.query_opt("SELECT b.enabled AND EXISTS (SELECT 1 FROM drive_credential) FROM drive_backup b LIMIT 1");
        return row && row->get<std::optional<bool>>(0).value_or(false);
    });
    if (!wanted || !*wanted) return;
    const auto path = quietly([&] { return check_backup_name(*state.config, name); });
    if (!path) return;

    try {
        upload_to_drive(db, state, *path, name);
    } catch (const ApiError& e) {
        log::logger(LOG_TARGET)->warn("nightly backup not copied to Drive: {}", e.text());
        // The comma expression gives the lambda a bool to return, since quietly wraps the result
        // in an optional.
        quietly([&] { return (record_drive_result(db, name, &e), true); });
        return;
    }
    // Success is recorded before the old copies are removed, so trouble in the removal leaves the
    // recorded result of the upload alone.
    quietly([&] { return (record_drive_result(db, name, nullptr), true); });

    // A missing row means 30 copies, but a failed query ends the step here: nothing is deleted on
    // a guessed number.
    const auto keep = quietly([&] {
        auto row = db.query_opt("SELECT keep FROM drive_backup LIMIT 1");
        return row ? row->get<std::int32_t>(0) : 30;
    });
    if (!keep) return;
    remove_surplus(state, *keep);
}

}  // namespace tarvenel::store::backup::drive
