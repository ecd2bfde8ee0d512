#pragma once
// Network namespaces that a test makes for itself: each one is held open by a forked process
// that did unshare(CLONE_NEWNET) and waits; veth pairs join them; work runs inside one through
// setns in a forked child. Nothing is created in the machine's own namespace.

#include <arpa/inet.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvenel::test::netns {

// Why namespaces cannot be made here (unshare refused), or nothing when they can.
std::optional<std::string> unavailable();

#define TARVENEL_NEED_NETNS()                                                        \
    do {                                                                             \
        if (auto why = ::tarvenel::test::netns::unavailable()) GTEST_SKIP() << *why; \
    } while (0)

class Namespace {
  public:
    // A new namespace with its loopback interface up.
    Namespace();
    ~Namespace();
    Namespace(const Namespace&) = delete;
    Namespace& operator=(const Namespace&) = delete;

    pid_t holder() const { return holder_; }
    // Runs `ip` with `args` inside; throws with its output when it fails.
    void ip(const std::vector<std::string>& args) const;

  private:
    pid_t holder_ = -1;
};

// A veth pair between `a` and `b`, each end given its address ("10.77.0.1/24") and brought up.
void link(const Namespace& a, const std::string& a_name, const std::string& a_address, const Namespace& b,
          const std::string& b_name, const std::string& b_address);

// The parent's request that a worker end its work.
class StopSignal {
  public:
    explicit StopSignal(int fd) : fd_(fd) {}
    // True once the stop was asked (or the parent went away); waits at most `limit`.
    bool wait(std::chrono::milliseconds limit) const;

  private:
    int fd_;
};

// Work that runs in a forked child inside a namespace; its text comes back through finish().
class Worker {
  public:
    Worker(const Namespace& ns, std::function<std::string(const StopSignal&)> work);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Asks the work to stop, waits for the child and answers its text (a failure of the child,
    // such as an exception, comes back as text starting with "worker failed: ").
    std::string finish();
    // Waits for the work to end by itself and answers its text.
    std::string result();
    // Sends `signal` to the child (work that exec'd a program) and waits for it to end.
    void stop(int signal = SIGTERM);

  private:
    pid_t pid_ = -1;
    int result_fd_ = -1;
    int stop_fd_ = -1;
};

// The calling thread inside `ns` for the life of the object, then back in its own namespace. A
// socket opened meanwhile stays in `ns` and works from every thread: a server of the test's own
// process can listen on, and a client connect from, an address no interface of the machine has.
class Entered {
  public:
    explicit Entered(const Namespace& ns);
    ~Entered();
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;

  private:
    int home_ = -1;
};

// Runs `work` inside `ns` and answers its text.
std::string run_in(const Namespace& ns, std::function<std::string()> work);

// The text of work run inside a namespace and how long it took there.
struct Timed {
    std::string text;
    long milliseconds = -1;  // -1: the work failed (its text says why)
};
Timed run_timed_in(const Namespace& ns, std::function<std::string()> work);

// The address as an in_addr (tests write them as text).
in_addr ipv4(const char* text);

}  // namespace tarvenel::test::netns
