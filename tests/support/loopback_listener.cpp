/*
 * Accepts TCP connections on the loopback address in one thread and runs the caller's serve
 * function for each in a thread of its own. The accepting thread, the workers and stop() share the
 * stopping flag, the open descriptors and the worker list under one mutex. A serve function hands
 * its descriptor back through finish(), while stop() shuts down whatever is still open and then
 * joins the threads.
 */
#include "loopback_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace tarvenel::test {

LoopbackListener::LoopbackListener(const std::string& name, Serve serve, std::uint16_t port)
    : serve_(std::move(serve)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // Connections of an earlier listener may linger in TIME_WAIT and would make bind fail on a
    // fixed port.
    if (port != 0 && listen_fd_ >= 0) {
        const int on = 1;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 64) != 0) {
        if (listen_fd_ >= 0) ::close(listen_fd_);
        throw std::runtime_error(name + ": cannot listen on 127.0.0.1");
    }
    // For port 0 the kernel chose the number in bind, so it is read back.
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackListener::~LoopbackListener() { stop(); }

std::size_t LoopbackListener::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

void LoopbackListener::accept_loop() {
    while (true) {
        const int fd = ::accept(listen_fd_, nullptr, nullptr);
        std::lock_guard lock(mutex_);
        // Checked under the lock: a connection is either listed before stop() walks open_fds_ or
        // closed here.
        if (stopping_) {
            if (fd >= 0) ::close(fd);
            return;
        }
        if (fd < 0) continue;
        const std::size_t number = ++connections_;
        open_fds_.push_back(fd);
        workers_.emplace_back([this, fd, number] { serve_(fd, number); });
    }
}

void LoopbackListener::finish(int fd) {
    std::lock_guard lock(mutex_);
    // Delisted before the close, so stop() cannot shut down a number the kernel has reused.
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
    ::close(fd);
}

void LoopbackListener::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        for (const int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    ::shutdown(listen_fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    ::close(listen_fd_);
    // Joined without the lock, which a worker still needs in finish().
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
}

}  // namespace tarvenel::test
