#pragma once
// The PostgreSQL client programs that make and load the backups: found in TARVENEL_PG_BIN or on
// the search path, run with fixed argument vectors, never through a shell. The password of the
// database address goes to them in their environment, never in their arguments.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/files.hpp"
#include "db/db.hpp"
#include "tarvenel/base/process.hpp"
#include "tarvenel/store/config.hpp"

namespace tarvenel::store::backup {

// The major version of the client tools the store works with (Debian 12 ships these).
inline constexpr int PG_TOOLS_MAJOR = 15;

// Each run of a tool gives `db` back first: no connection waits while the tool works.

// The version line of pg_dump, or the text that says why it cannot be run.
struct ToolCheck {
    std::optional<std::string> version;
    std::optional<std::string> error;
};
ToolCheck check_dump_tool(db::Database& db, const StoreConfig& config);

// One backup of the whole database under a fresh name of that store code and kind. When
// `abandoned` turns true (its client hung up), pg_dump is killed and its .part removed.
BackupFile take_dump(db::Database& db, const StoreConfig& config, std::string_view store_code, BackupKind kind,
                     const process::StopWhen& abandoned = {});

// Loads a dump into the database in one transaction; the error text when it failed.
std::optional<std::string> restore_dump(db::Database& db, const StoreConfig& config, const std::filesystem::path& dump);

// The migrations applied now, after a restore.
std::vector<std::string> rerun_migrations(db::Pool& pool);

}  // namespace tarvenel::store::backup
