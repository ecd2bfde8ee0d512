/*
 * Turns HTTP requests into calls on the backup and drive services and wraps what they return in a
 * reply. Handlers take path parts, body or query from the context, hand them on with the database
 * and the tenant or session, and keep no state of their own between requests. Results go out as
 * JSON, except for the downloaded file, the empty reply to a delete and the HTML pages of the
 * sign-in callback. A handler catches nothing, so an error thrown by a service leaves it as it
 * came.
 */
#include "backup/routes.hpp"

#include <fmt/format.h>

#include "backup/backup.hpp"
#include "backup/drive/drive.hpp"
#include "backup/drive/google.hpp"
#include "http/context.hpp"

namespace tarvenel::store::backup {

http::Reply get_backups(http::Context& ctx) {
    const std::string code = ctx.path("code");
    return http::Reply::json(load_backups(ctx.db(), *ctx.state().config, ctx.tenant(), code));
}

http::Reply take_backup(http::Context& ctx) {
    const std::string code = ctx.path("code");
    // The hang-up check travels with the call because a dump can be long: take_dump accepts such a
    // check as its stop condition. The 201 is built only once the service has returned, so it
    // never announces a backup that is still running.
    return http::Reply::json(
        take_manual_backup(ctx.db(), *ctx.state().config, ctx.session(), code, ctx.hang_up_check()), 201);
}

http::Reply download_backup(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const std::string name = ctx.path("name");
    // The file is opened before the header is added, so a failed open leaves no half-built reply.
    // The generic content type and "attachment" make a browser save the dump under its backup name
    // instead of trying to show it.
    return http::Reply::file(open_backup_download(ctx.db(), *ctx.state().config, ctx.session(), code, name),
                             "application/octet-stream")
        .header("Content-Disposition", fmt::format("attachment; filename=\"{}\"", name));
}

http::Reply delete_backup(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const std::string name = ctx.path("name");
    delete_backup_file(ctx.db(), *ctx.state().config, ctx.tenant(), code, name);
    return http::Reply::empty(204);
}

http::Reply save_backup_policy(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const auto policy = ctx.json<Policy>();
    return http::Reply::json(store_backup_policy(ctx.db(), ctx.session(), code, policy));
}

http::Reply restore_backup(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const std::string name = ctx.path("name");
    const auto request = ctx.json<RestoreRequest>();
    // Of the parsed body only `confirm` goes on; which backup is restored comes from the path
    // alone.
    return http::Reply::json(restore_backup_file(ctx.db(), ctx.state(), ctx.session(), code, name, request.confirm));
}

http::Reply upload_backup(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const std::string name = ctx.path("name");
    // A streamed body: taking its reader reads nothing yet.
    http::BodyReader& body = ctx.body_stream();
    // The reader goes on by reference and unread, so receive_upload draws the body itself and must
    // finish before this handler returns.
    return http::Reply::json(receive_upload(ctx.db(), *ctx.state().config, ctx.tenant(), code, name, body), 201);
}

}  // namespace tarvenel::store::backup

namespace tarvenel::store::backup::drive {

http::Reply copy_backup_to_drive(http::Context& ctx) {
    const std::string name = ctx.path("name");
    return http::Reply::json(send_backup_to_drive(ctx.db(), ctx.state(), ctx.session(), name));
}

http::Reply list_drive_backups(http::Context& ctx) {
    const AppState& state = ctx.state();
    db::Database& db = ctx.db();
    // The access token is an argument, so it is obtained before the listing begins; if that
    // throws, list_drive_files is not called.
    return http::Reply::json(list_drive_files(db, state, drive_access_token(db, state)));
}

http::Reply drive_callback(http::Context& ctx) {
    constexpr std::string_view HTML = "text/html; charset=utf-8";
    // The listener answers on every interface, but only a browser on this machine can have been
    // sent here by Google; anyone else could only use up the owner's waiting sign-in.
    if (!is_loopback_peer(ctx.peer())) return http::Reply::bytes(foreign_peer_page(ctx.peer()), std::string(HTML));
    // Parsed only after the peer check, so a request from elsewhere gets its page whatever its
    // query holds and never reaches finish_drive_sign_in.
    const auto query = ctx.query<DriveCallbackQuery>();
    return http::Reply::bytes(finish_drive_sign_in(ctx.db(), ctx.state(), query), std::string(HTML));
}

http::Reply save_drive_policy(http::Context& ctx) {
    const auto policy = ctx.json<DrivePolicy>();
    return http::Reply::json(change_drive_policy(ctx.db(), ctx.state(), ctx.session(), policy));
}

http::Reply disconnect_drive(http::Context& ctx) {
    return http::Reply::json(remove_drive_account(ctx.db(), ctx.state(), ctx.session()));
}

// No database or session is passed here: the application state is what this call and the later
// drive_callback have in common.
http::Reply connect_drive(http::Context& ctx) { return http::Reply::json(begin_drive_sign_in(ctx.state())); }

http::Reply get_drive_status(http::Context& ctx) { return http::Reply::json(load_drive_status(ctx.db(), ctx.state())); }

}  // namespace tarvenel::store::backup::drive
