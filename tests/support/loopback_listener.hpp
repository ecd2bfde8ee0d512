#pragma once
// The listening half that the test fakes share: a TCP listener on 127.0.0.1 and an ephemeral
// port, one thread that accepts, and one thread per connection that runs the fake's own serve
// function. stop() refuses new connections, shuts the open ones down (so that a serve function
// blocked in a read returns) and waits for every thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvenel::test {

class LoopbackListener {
  public:
    // Serves one connection: its descriptor and its number, counted from 1. It ends the
    // connection with finish(fd).
    using Serve = std::function<void(int fd, std::size_t number)>;

    // Throws std::runtime_error "{name}: cannot listen on 127.0.0.1". A given port (0 takes a
    // free one) is taken again at once after an earlier listener on it stopped, as a service
    // that comes back would.
    LoopbackListener(const std::string& name, Serve serve, std::uint16_t port = 0);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    std::uint16_t port() const { return port_; }
    // The connections accepted so far.
    std::size_t connections() const;
    // Closes a connection that a serve function is done with.
    void finish(int fd);
    void stop();

  private:
    void accept_loop();

    Serve serve_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    bool stopping_ = false;
    std::size_t connections_ = 0;
    std::vector<int> open_fds_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace tarvenel::test
