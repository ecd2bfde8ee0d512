#pragma once
// One connection of the store's HTTP server, as the listener (http/server.cpp) sees it: started
// on an accepted socket, counted in the server's registry, and closed when it waits for a request
// and room is needed or the server stops. Asio inside: only the transport's files include it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

#include "http/body_budget.hpp"
#include "http/router.hpp"

namespace tarvenel::store::http {

// What the listener does with an open connection.
class OpenConnection {
  public:
    virtual ~OpenConnection() = default;
    // Closes the connection if it still waits for a request; answers at once. `waiting` is
    // cleared by whoever claims the connection, so it is claimed once.
    virtual bool claim_if_waiting() = 0;
    virtual void close_if_waiting() = 0;
};

// The open connections of one server, oldest first, and the requests in flight among them.
struct Registry {
    Registry(std::size_t body_memory, std::chrono::milliseconds check_wait)
        : bodies(body_memory), password_check_wait(check_wait) {}

    // The bytes of request bodies the connections hold, within the most they may hold together.
    BodyBudget bodies;
    // How long a request waits in line for a password-check thread.
    const std::chrono::milliseconds password_check_wait;

    std::mutex mutex;
    std::condition_variable changed;
    std::list<std::weak_ptr<OpenConnection>> open;
    std::size_t in_flight = 0;
    bool stopping = false;

    // False once the server stops: no request starts after that.
    bool begin_request() {
        std::lock_guard lock(mutex);
        if (stopping) return false;
        ++in_flight;
        return true;
    }
    void end_request() {
        std::lock_guard lock(mutex);
        --in_flight;
        changed.notify_all();
    }
    bool is_stopping() {
        std::lock_guard lock(mutex);
        return stopping;
    }
};

// Starts serving `socket`: reads its requests until it closes or the server stops.
std::shared_ptr<OpenConnection> start_connection(tcp::socket socket, std::shared_ptr<const Router> router,
                                                 Runtime::Inner& runtime, std::shared_ptr<Registry> registry);

}  // namespace tarvenel::store::http
