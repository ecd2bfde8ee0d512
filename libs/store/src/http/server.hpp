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

// Serves the router on the listener until the process ends (a task of its own on the runtime).
void serve_store(Runtime& runtime, ListenerPtr listener, std::shared_ptr<const Router> router);

}  // namespace tarvenel::store::http
