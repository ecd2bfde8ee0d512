#pragma once
// Makes the shop's store server findable on the local network, so that tills in the remote role
// can list it.

namespace tarvenel::discovery {

// Announces the shop on the local network (not built yet: does nothing).
void announce_shop();

}  // namespace tarvenel::discovery
