// The HTTP server's listener: it binds, accepts on the io threads, keeps the connections within
// their cap (closing the oldest one that waits for a request to make room) and stops them with a
// grace for the requests in flight. Each connection is served by http/connection.cpp.

#include "http/server.hpp"

#include <fmt/format.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <system_error>
#include <vector>

#include "http/connection.hpp"
#include "tarvenel/base/log.hpp"
#include "tarvenel/https/client.hpp"

namespace tarvenel::store::http {

struct Listener {
    Runtime::Inner& runtime;
    tcp::acceptor acceptor;
};

void ListenerDeleter::operator()(Listener* l) const { delete l; }

namespace {

constexpr auto ACCEPT_RETRY_PAUSE = std::chrono::milliseconds(250);
// Descriptors kept free of connections: the pool, the server programs, backups and other files.
constexpr std::size_t DESCRIPTOR_RESERVE = 256;
// Bytes of request bodies buffered over all connections at once: 64 bodies at the limit.
constexpr std::size_t BODY_MEMORY = 128 * 1024 * 1024;
constexpr std::chrono::milliseconds PASSWORD_CHECK_WAIT{10000};

std::size_t descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
    return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t connection_cap(const ServeOptions& options) {
    if (options.max_connections > 0) return options.max_connections;
    const std::size_t limit = descriptor_limit();
    return limit > 2 * DESCRIPTOR_RESERVE ? limit - DESCRIPTOR_RESERVE : std::max<std::size_t>(limit / 2, 1);
}

class Server : public std::enable_shared_from_this<Server>, public Serving {
  public:
    Server(ListenerPtr listener, std::shared_ptr<const Router> router, ServeOptions options)
        : listener_(std::move(listener)),
          router_(std::move(router)),
          registry_(std::make_shared<Registry>(
              options.body_memory > 0 ? options.body_memory : BODY_MEMORY,
              options.password_check_wait.count() > 0 ? options.password_check_wait : PASSWORD_CHECK_WAIT)),
          cap_(connection_cap(options)),
          retry_(listener_->runtime.io) {}

    void accept() {
        listener_->acceptor.async_accept(
            net::make_strand(listener_->runtime.io),
            [self = shared_from_this()](error_code ec, tcp::socket socket) { self->on_accept(ec, std::move(socket)); });
    }

    void stop(std::chrono::milliseconds grace) override {
        const auto deadline = std::chrono::steady_clock::now() + grace;
        std::vector<std::shared_ptr<OpenConnection>> open;
        {
            std::lock_guard lock(registry_->mutex);
            if (registry_->stopping) return;
            registry_->stopping = true;
            for (auto& weak : registry_->open) {
                if (auto c = weak.lock()) open.push_back(std::move(c));
            }
        }
        // The acceptor belongs to the io threads; they may already be gone.
        auto closed = std::make_shared<std::promise<void>>();
        auto done = closed->get_future();
        net::post(listener_->runtime.io, [self = shared_from_this(), closed] {
            error_code ec;
            self->listener_->acceptor.close(ec);
            self->retry_.cancel();
            closed->set_value();
        });
        done.wait_until(deadline);
        for (auto& c : open) c->close_if_waiting();
        open.clear();
        std::unique_lock lock(registry_->mutex);
        registry_->changed.wait_until(lock, deadline, [&] { return registry_->in_flight == 0; });
    }

  private:
    void on_accept(error_code ec, tcp::socket socket) {
        if (registry_->is_stopping()) return;
        if (!ec) {
            error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            if (make_room()) {
                start_connection(std::move(socket), router_, listener_->runtime, registry_);
            } else {
                // At the cap with every connection busy: the new one goes at once.
                socket.close(ignored);
            }
            accept();
            return;
        }
        if (ec == net::error::operation_aborted && listener_->runtime.stopped) return;
        if (!listener_->acceptor.is_open() || ec == net::error::bad_descriptor) {
            log::logger("tarvenel_till_lib::shop")->error("store server stopped: {}", ec.message());
            return;
        }
        // Out of descriptors and the like: wait a little and take the next connection.
        log::logger("tarvenel_store::http")->warn("accepting a connection failed: {}", ec.message());
        retry_.expires_after(ACCEPT_RETRY_PAUSE);
        retry_.async_wait([self = shared_from_this()](error_code wait_ec) {
            if (!wait_ec) self->accept();
        });
    }

    // Below the cap, or at it with the oldest connection that waits for a request closed.
    bool make_room() {
        std::shared_ptr<OpenConnection> oldest_idle;
        // Released after the lock: the last hold on a connection may go here, and its destructor
        // takes the lock.
        std::vector<std::shared_ptr<OpenConnection>> looked_at;
        {
            std::lock_guard lock(registry_->mutex);
            if (registry_->open.size() < cap_) return true;
            for (auto& weak : registry_->open) {
                auto c = weak.lock();
                if (!c) continue;
                const bool idle = c->claim_if_waiting();
                looked_at.push_back(std::move(c));
                if (idle) {
                    oldest_idle = looked_at.back();
                    break;
                }
            }
        }
        if (!oldest_idle) return false;
        oldest_idle->close_if_waiting();
        return true;
    }

    ListenerPtr listener_;
    std::shared_ptr<const Router> router_;
    std::shared_ptr<Registry> registry_;
    std::size_t cap_;
    net::steady_timer retry_;
};

}  // namespace

ListenerPtr bind_listener(Runtime& runtime, const std::string& address, uint16_t port) {
    error_code ec;
    const auto ip = net::ip::make_address(address, ec);
    if (ec) throw std::system_error(std::make_error_code(std::errc::invalid_argument), "listen address " + address);
    const tcp::endpoint endpoint(ip, port);
    ListenerPtr listener(new Listener{runtime.inner(), tcp::acceptor(runtime.inner().io)});
    auto fail = [&](const char* step) {
        throw std::system_error(ec.value(), std::system_category(), fmt::format("{} {}:{}", step, address, port));
    };
    listener->acceptor.open(endpoint.protocol(), ec);
    if (ec) fail("open");
    listener->acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (ec) fail("configure");
    listener->acceptor.bind(endpoint, ec);
    if (ec) fail("bind");
    listener->acceptor.listen(128, ec);
    if (ec) fail("listen");
    return listener;
}

uint16_t local_port(const Listener& listener) {
    error_code ec;
    return listener.acceptor.local_endpoint(ec).port();
}

std::shared_ptr<Serving> serve_store(Runtime&, ListenerPtr listener, std::shared_ptr<const Router> router,
                                     ServeOptions options) {
    // Large pieces (request bodies above all) are mapped on their own and go back to the system
    // when freed; a threshold that moves up with each such free, as the allocator's does by
    // default, would keep every body the server ever held.
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    https::limit_requests_at_once(OUTSIDE_REQUESTS_AT_ONCE);
    auto server = std::make_shared<Server>(std::move(listener), std::move(router), options);
    server->accept();
    return server;
}

std::size_t raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            log::logger("tarvenel_store::http")
                ->warn("could not raise the limit of open files: {}", std::generic_category().message(errno));
        }
    }
    return descriptor_limit();
}

}  // namespace tarvenel::store::http
