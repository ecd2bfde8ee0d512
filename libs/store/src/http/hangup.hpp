#pragma once
// Whether the client has hung up on the request whose handler runs on this thread. Handlers run
// synchronously on the blocking pool and never see the connection, so the transport lends them
// this check while they run; long work that only the client waits for (a dump) asks it and stops.
//
// The frame's one thread-local state: the check of the handler running on this thread, set by
// DroppedCheck for the handler's scope. Work handed to another thread does not carry it (there,
// request_dropped() answers false). The database's one is described in db/db.hpp.

#include <functional>

namespace tarvenel::store::http {

// False outside a handler (the nightly task, a restore's own work) and while the client is there.
bool request_dropped();

// The check for the handler that runs on this thread, for this scope.
class DroppedCheck {
  public:
    explicit DroppedCheck(std::function<bool()> check);
    ~DroppedCheck();
    DroppedCheck(const DroppedCheck&) = delete;
    DroppedCheck& operator=(const DroppedCheck&) = delete;

  private:
    std::function<bool()> previous_;
};

}  // namespace tarvenel::store::http
