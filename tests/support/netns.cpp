/*
 * Builds private network namespaces out of forked processes and runs work inside them. A holder
 * process unshares and then sleeps, and others join its namespace by opening the ns/net entry
 * under its pid in /proc. Commands and workers join in a forked child, whose output returns
 * through a pipe, while Entered moves the calling thread itself and later moves it back. A worker
 * also has a stop pipe, on which closing the parent's end is the request to stop.
 */
#include "netns.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <stdexcept>

namespace tarvenel::test::netns {

namespace {

std::string errno_text(int error) { return std::strerror(error); }

void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    // A pipe may take only part of the text, so the rest is offered again. Any error but an
    // interrupted call ends the attempt without a report.
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

std::string read_all(int fd) {
    std::string out;
    char buffer[4096];
    // The end of the stream comes only when every copy of the write end is closed, so callers
    // close their own copy before they read.
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

int wait_child(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Enters the namespace that `holder` keeps; for forked children only.
void enter(pid_t holder) {
    // setns moves the calling thread and nothing here moves it back, which is harmless in a child
    // that soon exits or execs.
    const std::string path = "/proc/" + std::to_string(holder) + "/ns/net";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
        throw std::runtime_error("cannot enter " + path + ": " + errno_text(errno));
    }
    ::close(fd);
}

// A forked child keeps only the descriptors it uses: an inherited end of another worker's pipe
// would keep that worker's stop request or result from ever arriving.
void keep_only(std::initializer_list<int> kept) {
    // Starts at 3, so the standard streams stay open.
    for (int fd = 3; fd < 1024; ++fd) {
        bool keep = false;
        for (int k : kept) keep = keep || k == fd;
        if (!keep) ::close(fd);
    }
}

const char* ip_program() {
    // execv does not search PATH, so the usual full paths are tried in turn.
    for (const char* candidate : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (::access(candidate, X_OK) == 0) return candidate;
    }
    return "ip";
}

}  // namespace

std::optional<std::string> unavailable() {
    // The static makes the probe run once per process; later calls answer the stored reason.
    static const std::optional<std::string> reason = []() -> std::optional<std::string> {
        pid_t pid = ::fork();
        if (pid < 0) return "fork failed: " + errno_text(errno);
        // The child tries the unshare so that the test process stays in its own namespace. The
        // errno travels as the exit status: a refusal with EPERM exits with 1, which the parent
        // turns back into text.
        if (pid == 0) ::_exit(::unshare(CLONE_NEWNET) == 0 ? 0 : errno);
        const int status = wait_child(pid);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            if (::access(ip_program(), X_OK) != 0) return std::string("the ip program (iproute2) is missing");
            return std::nullopt;
        }
        return "network namespaces are not available here: unshare(CLONE_NEWNET) failed: " +
               errno_text(WIFEXITED(status) ? WEXITSTATUS(status) : EPERM);
    }();
    return reason;
}

Namespace::Namespace() {
    // The constructor waits on this pipe until the holder has unshared. Without the wait, ip()
    // could open the holder's namespace while it is still the machine's own and change the real
    // network.
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + errno_text(errno));
    holder_ = ::fork();
    if (holder_ < 0) throw std::runtime_error("fork: " + errno_text(errno));
    if (holder_ == 0) {
        keep_only({ready[1]});
        int error = ::unshare(CLONE_NEWNET) == 0 ? 0 : errno;
        [[maybe_unused]] auto n = ::write(ready[1], &error, sizeof error);
        ::close(ready[1]);
        if (error != 0) ::_exit(1);
        while (true) ::pause();
    }
    ::close(ready[1]);
    // A holder that dies before it reports leaves the read at 0 bytes, which the size check below
    // treats as a failure.
    int error = -1;
    ssize_t got = ::read(ready[0], &error, sizeof error);
    ::close(ready[0]);
    if (got != sizeof error || error != 0) {
        wait_child(holder_);
        holder_ = -1;
        throw std::runtime_error("unshare(CLONE_NEWNET): " + errno_text(error));
    }
    ip({"link", "set", "lo", "up"});
}

Namespace::~Namespace() {
    if (holder_ <= 0) return;
    ::kill(holder_, SIGKILL);
    // Reaped as well as killed, so that no zombie stays behind for the rest of the test run.
    wait_child(holder_);
}

void Namespace::ip(const std::vector<std::string>& args) const {
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + errno_text(errno));
    std::vector<std::string> argv_text{ip_program()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into argv_text, which must not change or go away before execv has used
    // them.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(output[1], 1);
        ::dup2(output[1], 2);
        // Both pipe ends can go, because descriptors 1 and 2 are already copies of the write end.
        keep_only({});
        try {
            enter(holder_);
        } catch (const std::exception& e) {
            write_all(2, e.what());
            ::_exit(126);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(output[1]);
    // Read to the end before waiting: a command whose output fills the pipe would block in its
    // write, and a parent already in waitpid would wait forever.
    std::string text = read_all(output[0]);
    ::close(output[0]);
    const int status = wait_child(pid);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string command = "ip";
        for (const auto& a : args) command += " " + a;
        throw std::runtime_error(command + " failed: " + text);
    }
}

void link(const Namespace& a, const std::string& a_name, const std::string& a_address, const Namespace& b,
          const std::string& b_name, const std::string& b_address) {
    // The holder's pid names the namespace, so the peer is created directly in b. From then on
    // each end is visible only on its own side, hence the separate commands for a and b.
    a.ip({"link", "add", a_name, "type", "veth", "peer", "name", b_name, "netns", std::to_string(b.holder())});
    a.ip({"addr", "add", a_address, "dev", a_name});
    b.ip({"addr", "add", b_address, "dev", b_name});
    a.ip({"link", "set", a_name, "up"});
    b.ip({"link", "set", b_name, "up"});
}

Entered::Entered(const Namespace& ns) {
    // Namespaces belong to threads, and /proc/self would show that of the main thread, not of the
    // caller.
    home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home_ < 0) throw std::runtime_error("cannot open this thread's network namespace: " + errno_text(errno));
    const std::string path = "/proc/" + std::to_string(ns.holder()) + "/ns/net";
    const int there = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (there < 0 || ::setns(there, CLONE_NEWNET) != 0) {
        // Saved first, since the close calls below may overwrite errno.
        const int error = errno;
        if (there >= 0) ::close(there);
        ::close(home_);
        throw std::runtime_error("cannot enter " + path + ": " + errno_text(error));
    }
    ::close(there);
}

Entered::~Entered() {
    // A thread left in the test's namespace would open every later socket there.
    if (::setns(home_, CLONE_NEWNET) != 0) std::abort();
    ::close(home_);
}

bool StopSignal::wait(std::chrono::milliseconds limit) const {
    pollfd p{fd_, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, static_cast<int>(limit.count()));
    } while (r < 0 && errno == EINTR);
    // Nothing is ever written to the stop pipe. When the parent closes its end or dies, poll
    // reports a hang-up and r is 1; only a timeout gives 0.
    return r != 0;
}

Worker::Worker(const Namespace& ns, std::function<std::string(const StopSignal&)> work) {
    int result[2];
    int stop[2];
    if (::pipe2(result, O_CLOEXEC) != 0 || ::pipe2(stop, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe: " + errno_text(errno));
    }
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork: " + errno_text(errno));
    if (pid_ == 0) {
        // This also closes the child's copy of stop[1], which would otherwise keep its own stop
        // request from showing.
        keep_only({result[1], stop[0]});
        std::string text;
        try {
            enter(ns.holder());
            text = work(StopSignal(stop[0]));
        } catch (const std::exception& e) {
            text = std::string("worker failed: ") + e.what();
        }
        // The child then leaves through _exit, so exit handlers and static destructors copied from
        // the test process do not run in it.
        write_all(result[1], text);
        ::_exit(0);
    }
    ::close(result[1]);
    ::close(stop[0]);
    result_fd_ = result[0];
    stop_fd_ = stop[1];
}

std::string Worker::finish() {
    // This close is the stop request that StopSignal::wait sees.
    if (stop_fd_ >= 0) ::close(stop_fd_);
    stop_fd_ = -1;
    return result();
}

std::string Worker::result() {
    if (pid_ <= 0) return "worker failed: already finished";
    // Draining the pipe before the wait lets a child with a long text finish its write.
    std::string text = read_all(result_fd_);
    ::close(result_fd_);
    result_fd_ = -1;
    const int status = wait_child(pid_);
    pid_ = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "worker failed: it ended abnormally";
    return text;
}

void Worker::stop(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    // Collects the child and drops its text; afterwards pid_ is -1 and further calls do nothing.
    finish();
}

Worker::~Worker() {
    // After finish(), result() or stop() nothing is left to do. Otherwise the child is killed
    // without being asked, so a failed test does not wait for its work.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    wait_child(pid_);
    if (stop_fd_ >= 0) ::close(stop_fd_);
    if (result_fd_ >= 0) ::close(result_fd_);
}

std::string run_in(const Namespace& ns, std::function<std::string()> work) {
    // The fork copies the captured objects, so changes that the work makes to them stay in the
    // child; only the text returns.
    Worker worker(ns, [&](const StopSignal&) { return work(); });
    return worker.finish();
}

Timed run_timed_in(const Namespace& ns, std::function<std::string()> work) {
    const std::string answer = run_in(ns, [&] {
        const auto started = std::chrono::steady_clock::now();
        std::string text = work();
        const auto took = std::chrono::steady_clock::now() - started;
        // The time is taken inside the child, so fork and setns do not count. Work that takes 37
        // ms and answers "ok" travels as "37 ok".
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + " " + text;
    });
    const auto space = answer.find(' ');
    // A failure text has no number in front, and std::stol would throw on it.
    if (space == std::string::npos || answer.starts_with("worker failed")) return {answer, -1};
    return {answer.substr(space + 1), std::stol(answer.substr(0, space))};
}

in_addr ipv4(const char* text) {
    in_addr address{};
    ::inet_pton(AF_INET, text, &address);
    return address;
}

}  // namespace tarvenel::test::netns
