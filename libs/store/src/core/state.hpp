#pragma once
// The state shared by every handler, built once by the store start. Cheap to copy: all copies
// share the same pool, settings and sign-in slot. A subsystem's own services sit behind
// forward-declared types, so that adding one recompiles only the code that uses it.

#include <cstdint>
#include <memory>

#include "db/db.hpp"
#include "tarvenel/store/config.hpp"

namespace tarvenel::store {

namespace backup {
struct DriveSignInSlot;
}
namespace catalogue {
class KeptFeeds;
std::shared_ptr<KeptFeeds> new_kept_feeds();
}  // namespace catalogue

struct AppState {
    // A handle to the shared connections: reading through a const state is safe, so the handle
    // itself may be used from any handler.
    mutable db::Pool pool;
    std::shared_ptr<const StoreConfig> config;
    std::shared_ptr<backup::DriveSignInSlot> drive_sign_in;
    std::shared_ptr<const DriveOAuthClient> drive_oauth;  // null when Google Drive is not set up
    uint16_t port = STORE_PORT;
    // Each store's till feed between requests.
    std::shared_ptr<catalogue::KeptFeeds> feeds = catalogue::new_kept_feeds();
};

}  // namespace tarvenel::store
