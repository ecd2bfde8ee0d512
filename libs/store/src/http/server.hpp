#pragma once
// The HTTP listener and the server task, kept behind opaque types so that callers need no Asio.

#include <cstdint>
#include <functional>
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

// Stops the server it came from: once it returns the listener is closed (its port free) and no
// further connection is taken; connections already open run to their end. Calling it again does
// nothing.
using StopServer = std::function<void()>;

// Serves the router on the listener (a task of its own on the runtime) until the process ends or
// the answered stop is called.
StopServer serve_store(Runtime& runtime, ListenerPtr listener, std::shared_ptr<const Router> router);

}  // namespace tarvenel::store::http
