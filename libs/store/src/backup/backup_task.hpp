#pragma once

#include "core/state.hpp"

namespace tarvenel::store::backup {

// One wake-up of the nightly backup task, every 60 seconds for the life of the process.
void nightly_backup_tick(const AppState& state);

}  // namespace tarvenel::store::backup
