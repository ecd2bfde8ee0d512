#pragma once
// The HTTP listener and the server task, kept behind opaque types so that callers need no Asio.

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

struct ServeOptions {
    // Open connections at most; 0: the descriptor limit less a reserve for the pool, the server
    // programs and files. At the cap the oldest connection that waits for a request is closed
    // for a new one; when none waits, the new one is closed at once.
    std::size_t max_connections = 0;
};

// Serves the router on the listener until the process ends or the answer's stop (a task of its
// own on the runtime).
std::shared_ptr<Serving> serve_store(Runtime& runtime, ListenerPtr listener, std::shared_ptr<const Router> router,
                                     ServeOptions options = {});

// Raises the soft limit of open descriptors to the hard limit; the new soft limit.
std::size_t raise_descriptor_limit();

}  // namespace tarvenel::store::http
