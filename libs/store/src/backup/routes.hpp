#pragma once
// The handlers of the backup routes, as the route table names them: each reads its request through
// the context, calls the services of this folder and answers. Only the handler's signature here,
// so that the route table parses none of the services' headers.

#include "http/handler.hpp"

namespace tarvenel::store::backup {

http::Reply get_backups(http::Context& ctx);
http::Reply take_backup(http::Context& ctx);
http::Reply download_backup(http::Context& ctx);
http::Reply delete_backup(http::Context& ctx);
http::Reply save_backup_policy(http::Context& ctx);
http::Reply restore_backup(http::Context& ctx);
http::Reply upload_backup(http::Context& ctx);

}  // namespace tarvenel::store::backup

namespace tarvenel::store::backup::drive {

http::Reply get_drive_status(http::Context& ctx);
http::Reply save_drive_policy(http::Context& ctx);
http::Reply connect_drive(http::Context& ctx);
http::Reply drive_callback(http::Context& ctx);
http::Reply disconnect_drive(http::Context& ctx);
http::Reply list_drive_backups(http::Context& ctx);
http::Reply copy_backup_to_drive(http::Context& ctx);

}  // namespace tarvenel::store::backup::drive
