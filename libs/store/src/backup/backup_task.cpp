#include "backup/backup_task.hpp"

#include <fmt/format.h>

#include "backup/backup.hpp"
#include "backup/drive/drive.hpp"
#include "backup/tools.hpp"
#include "core/error.hpp"
#include "core/restore_gate.hpp"
#include "tarvenel/base/log.hpp"

namespace tarvenel::store::backup {

namespace {

constexpr std::string_view NIGHTLY_SUFFIX = "-nightly.dump";
constexpr std::string_view NAME_PREFIX = "tarvenel-";

// Whether the name is one of tonight's nightly files by its text alone: a name whose local time
// does not read (the repeated hour when the clocks go back) still counts, or the task would dump
// again every minute.
bool is_nightly_of(std::string_view name, std::string_view today) {
    if (!name.starts_with(NAME_PREFIX) || !name.ends_with(NIGHTLY_SUFFIX)) return false;
    const std::string_view rest = name.substr(NAME_PREFIX.size());
    const std::size_t hyphen = rest.find('-');
    if (hyphen == std::string_view::npos) return false;
    return rest.substr(hyphen).starts_with(fmt::format("-{}-", today));
}

void run_tick(const AppState& state) {
    const Policy policy = load_backup_policy(state.pool);
    if (!policy.enabled) return;
    const LocalTime local = local_now();
    if (local_hour_text(local) != fmt::format("{:02}", policy.hour)) return;
    const std::string today = local_date_text(local);
    for (const auto& f : list_backups(*state.config)) {
        if (f.kind == BackupKind::nightly && f.name.find(fmt::format("-{}-", today)) != std::string::npos) return;
        if (is_nightly_of(f.name, today)) return;
    }
    const auto store = state.pool.query_opt("SELECT code FROM store ORDER BY code LIMIT 1");
    if (!store) return;
    const BackupFile file = take_dump(state.pool, *state.config, store->get<std::string>(0), BackupKind::nightly);
    log::logger(LOG_TARGET)->info("nightly backup written: {} ({} bytes)", file.name, file.size_bytes);
    prune_backups(*state.config, policy.keep, file.name);
    drive::nightly_drive_copy(state, file.name);
}

}  // namespace

void nightly_backup_tick(const AppState& state) {
    // A restore in progress: this tick has nothing to do.
    const RequestGate::Hold hold(restore_gate());
    if (!hold) return;
    auto log = log::logger(LOG_TARGET);
    try {
        run_tick(state);
    } catch (const ApiError& e) {
        log->warn("scheduled backup: {}", e.text());
    } catch (const db::DbError& e) {
        log->warn("scheduled backup: {}", ApiError::database(e.what()).text());
    } catch (const std::exception& e) {
        log->warn("scheduled backup: {}", e.what());
    }
}

}  // namespace tarvenel::store::backup
