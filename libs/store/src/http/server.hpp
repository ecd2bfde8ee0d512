#pragma once
// The HTTP listener and the server task, kept behind opaque types so that callers need no Asio.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/state.hpp"
#include "tarvenel/store/runtime.hpp"

namespace tarvenel::store::http {

class Listener;
class Router;

struct ListenerDeleter {
    void operator()(Listener*) const;
};
using ListenerPtr = std::unique_ptr<Listener, ListenerDeleter>;

// Binds a TCP listener (backlog 128) on the runtime; throws std::system_error when it cannot.
ListenerPtr bind_listener(Runtime& runtime, const std::string& address, uint16_t port);
uint16_t local_port(const Listener& listener);

// Requests to the fiscal gateway and Google out at once while the store serves: each holds a
// blocking thread while its peer takes its time, and the threads beyond these stay for database
// work (16 threads, 8 pooled connections). One beyond the bound fails at once, as a request to an
// unreachable peer does, without reaching its peer.
inline constexpr std::size_t OUTSIDE_REQUESTS_AT_ONCE = 6;

struct ServeOptions {
    // Open connections at most; 0: the descriptor limit less a reserve for the pool, the server
    // programs and files. At the cap the oldest connection that waits for a request is closed
    // for a new one; when none waits, the new one is closed at once.
    std::size_t max_connections = 0;
    // Bytes of request bodies held over all connections at once; 0: 128 MiB. Only what has arrived
    // counts; a body whose next piece finds no room waits two seconds for it, then is answered 503
    // and its connection closed.
    std::size_t body_memory = 0;
    // How long a request of a password-check route waits in line for its thread; past it, it is
    // answered 503 "too many sign-ins at once — try again" without its check. 0: 10 seconds.
    std::chrono::milliseconds password_check_wait{0};
};

// Serves the router on the listener until the process ends or the answer's stop (a task of its
// own on the runtime).
std::shared_ptr<Serving> serve_store(Runtime& runtime, ListenerPtr listener, std::shared_ptr<const Router> router,
                                     ServeOptions options = {});

// Raises the soft limit of open descriptors to the hard limit; the new soft limit.
std::size_t raise_descriptor_limit();

}  // namespace tarvenel::store::http
