#include "backup/backup_task.hpp"

namespace tarvenel::store::backup {

// The backup policy and the nightly backup are not built yet: the task only keeps its schedule.
void nightly_backup_tick(const AppState&) {}

}  // namespace tarvenel::store::backup
