#pragma once
// The process-wide asynchronous runtime: io threads that run network input and output and
// timers, and a separate pool of threads for blocking work (handlers, database, child
// processes). Nothing here exposes Asio, so headers that include this stay light.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace tarvenel::store {

class Runtime {
  public:
    struct Options {
        std::size_t io_threads = 2;
        // Sized above the database pool so that handlers waiting for a connection never starve
        // the ones holding one.
        std::size_t blocking_threads = 16;
        // Threads of their own for the handlers that pull a streamed body (the backup upload):
        // they wait on a sender for as long as it takes, so they must not use up the threads that
        // database work needs.
        std::size_t stream_threads = 16;
        // Threads of their own for the handlers that check a password (sign-in, approval): each
        // check costs an Argon2 run of about 19 MiB, so a crowd of them, answered or not, could
        // otherwise take every request thread and core from the tills' work. The rest wait in
        // line, holding no request thread.
        std::size_t password_check_threads = 3;
    };

    // The runtime of the process, created with default options on first use.
    static Runtime& shared();

    explicit Runtime(Options options);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs `work` on the blocking pool.
    void spawn_blocking(std::function<void()> work);
    // Runs `work` on the blocking pool every `period`, the first time after one period, until the
    // runtime stops. Nobody keeps a handle: the task lives as long as the runtime.
    void spawn_every(std::chrono::milliseconds period, std::function<void()> work);
    // Stops the io threads and the blocking pool and joins them.
    void stop();

    struct Inner;
    Inner& inner() { return *inner_; }

  private:
    std::unique_ptr<Inner> inner_;
};

// A served listener that can be stopped in order: no new connections or requests, the requests
// in flight answered (each told that the connection closes), the idle connections closed.
class Serving {
  public:
    virtual ~Serving() = default;
    // Returns once no request is in flight any more, or after `grace` at most.
    virtual void stop(std::chrono::milliseconds grace) = 0;
};

}  // namespace tarvenel::store
