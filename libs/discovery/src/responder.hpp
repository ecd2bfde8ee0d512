#pragma once
// One multicast DNS responder of Avahi's embeddable core on a threaded poll of its own: nothing
// of the host is published unless we add it, and port 5353 is shared with any other stack.

#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>
#include <avahi-core/core.h>

#include <memory>
#include <string>

namespace tarvenel::discovery {

class Responder {
  public:
    // The responder, or the text of the error that kept it from starting.
    static std::unique_ptr<Responder> create(std::string& error);
    ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    AvahiServer* server() { return server_; }
    // Starts the poll thread; after this every call into the server holds lock().
    int start();
    void lock() { avahi_threaded_poll_lock(poll_); }
    void unlock() { avahi_threaded_poll_unlock(poll_); }

  private:
    Responder() = default;
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiServer* server_ = nullptr;
    bool started_ = false;
};

std::string avahi_error_text(int error);

}  // namespace tarvenel::discovery
