#include "tarvenel/base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <system_error>

#include "tarvenel/base/fd.hpp"

extern char** environ;

namespace tarvenel::process {

namespace {

constexpr long long STOP_POLL_MS = 200;
// Between two looks for a child's exit where the kernel gives no process descriptor to wait on.
constexpr int EXIT_POLL_MS = 5;

std::string os_error(int err) { return std::generic_category().message(err); }

void mark_fds_close_on_exec(int max_fd) {
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    for (int fd = 3; fd < max_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

long descriptor_bound() {
    long max_fd = ::sysconf(_SC_OPEN_MAX);
    return max_fd < 0 || max_fd > 65536 ? 65536 : max_fd;
}

// The argument vector of an exec: the texts, and the pointers into them that end with a null.
struct ArgumentVector {
    std::vector<std::string> text;
    std::vector<char*> pointers;
    ArgumentVector(const std::filesystem::path& program, const std::vector<std::string>& args) {
        text.push_back(program.string());
        text.insert(text.end(), args.begin(), args.end());
        for (auto& a : text) pointers.push_back(a.data());
        pointers.push_back(nullptr);
    }
};

// A child's stack while it shares our memory: enough for an exec's search of the path.
constexpr std::size_t CHILD_STACK_BYTES = 64 * 1024;

// Starts `body` in a child that shares our memory until it execs or ends, holding up only the
// calling thread until then (vfork's way). A fork copies the page tables of this large process and
// makes each later write to its pages fault, tens of milliseconds on a busy machine, twice for a
// server. The body may only make system calls: no allocation, no locks, nothing that our other
// threads, still running, share. Our signal handlers must not run in it, so every signal stays
// blocked until the body has put them back to their defaults. -1 with errno when it cannot start.
template <class Body>
pid_t start_child(Body& body, char* stack, std::size_t stack_bytes) {
    auto entry = [](void* b) -> int {
        (*static_cast<Body*>(b))();
        return 127;
    };
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    // Stacks grow down on every machine we build for; the top is kept 16-byte aligned.
    auto top = reinterpret_cast<std::uintptr_t>(stack + stack_bytes) & ~std::uintptr_t{15};
    const pid_t pid = ::clone(entry, reinterpret_cast<void*>(top), CLONE_VM | CLONE_VFORK | SIGCHLD, &body);
    const int err = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return pid;
}

// In a child before its exec: every handler back to the default, then nothing blocked.
void reset_signals() {
    for (int s = 1; s < NSIG; ++s) {
        if (s != SIGKILL && s != SIGSTOP) ::signal(s, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// In a child before its exec: 0, or the errno of the switch that failed. The raw calls change
// only the calling process; the C library's would set the ids on each of our threads too.
int become(const Identity& user) {
    if (::syscall(SYS_setgroups, user.groups.size(), user.groups.data()) != 0 || ::syscall(SYS_setgid, user.gid) != 0 ||
        ::syscall(SYS_setuid, user.uid) != 0 || ::chdir("/") != 0) {
        return errno;
    }
    return 0;
}

void write_report(int fd, const int* values, std::size_t count) {
    [[maybe_unused]] auto n = ::write(fd, values, count * sizeof(int));
}

// The environment with `added` entries in place of ours of the same names.
std::vector<std::string> merged_environment(const std::vector<std::string>& added) {
    std::vector<std::string> out;
    auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const bool replaced =
            std::any_of(added.begin(), added.end(), [&](const std::string& a) { return name_of(a) == name_of(entry); });
        if (!replaced) out.emplace_back(entry);
    }
    out.insert(out.end(), added.begin(), added.end());
    return out;
}

Outcome run_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                  std::optional<std::chrono::seconds> timeout, const std::optional<Identity>& user,
                  const std::vector<std::string>* environment, const StopWhen& stop_when) {
    Outcome run;
    std::vector<std::string> env_text;
    if (environment) env_text = merged_environment(*environment);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const bool search = environment && program.string().find('/') == std::string::npos;
    ArgumentVector argv_of(program, args);
    auto& argv = argv_of.pointers;

    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        run.start_error = os_error(errno);
        return run;
    }
    Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        run.start_error = os_error(errno);
        return run;
    }
    Fd exec_read(err_pipe[0]), exec_write(err_pipe[1]);
    Fd dev_null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const long max_fd = descriptor_bound();

    auto child = [&] {
        reset_signals();
        if (dev_null.fd >= 0) ::dup2(dev_null.fd, 0);
        ::dup2(out_write.fd, 1);
        ::dup2(out_write.fd, 2);
        mark_fds_close_on_exec(static_cast<int>(max_fd));
        int err = user ? become(*user) : 0;
        if (err == 0) {
            if (search) {
                ::execvpe(argv[0], argv.data(), envp.data());
            } else {
                ::execve(argv[0], argv.data(), environment ? envp.data() : environ);
            }
            err = errno;
        }
        write_report(exec_write.fd, &err, 1);
        ::_exit(127);
    };
    const auto stack = std::make_unique_for_overwrite<char[]>(CHILD_STACK_BYTES);
    const pid_t pid = start_child(child, stack.get(), CHILD_STACK_BYTES);
    if (pid < 0) {
        run.start_error = os_error(errno);
        return run;
    }
    out_write.reset();
    exec_write.reset();

    int exec_errno = 0;
    ssize_t got;
    do {
        got = ::read(exec_read.fd, &exec_errno, sizeof exec_errno);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof exec_errno)) {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        run.start_error = os_error(exec_errno);
        return run;
    }

    using clock = std::chrono::steady_clock;
    const bool has_deadline = timeout.has_value();
    const clock::time_point deadline = has_deadline ? clock::now() + *timeout : clock::time_point::max();
    auto should_stop = [&] {
        if (has_deadline && clock::now() >= deadline) run.timed_out = true;
        if (stop_when && stop_when()) run.stopped = true;
        return run.timed_out || run.stopped;
    };
    // Between two looks at the deadline or the stop condition; -1 (for ever) when there is neither.
    auto wait_ms = [&]() -> int {
        long long ms = stop_when ? STOP_POLL_MS : 1000;
        if (has_deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            ms = std::clamp<long long>(left, 0, ms);
        } else if (!stop_when) {
            return -1;
        }
        return static_cast<int>(ms);
    };
    std::array<char, 4096> buf;
    while (!should_stop()) {
        pollfd p{out_read.fd, POLLIN, 0};
        int r = ::poll(&p, 1, wait_ms());
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) continue;
        ssize_t n = ::read(out_read.fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        run.output.append(buf.data(), static_cast<std::size_t>(n));
    }
    int status = 0;
    // A child may close its output and still run: the limits keep holding until it ends. Most
    // close it as they exit, a moment before the exit can be reaped: the wait ends with the exit
    // (the process descriptor becomes readable), not at the next look at the limits.
    if (!run.timed_out && !run.stopped && (has_deadline || stop_when)) {
        const Fd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        pid_t got_pid;
        while ((got_pid = ::waitpid(pid, &status, WNOHANG)) == 0 && !should_stop()) {
            if (exited.fd >= 0) {
                pollfd p{exited.fd, POLLIN, 0};
                ::poll(&p, 1, wait_ms());
            } else {
                ::poll(nullptr, 0, std::min(wait_ms(), EXIT_POLL_MS));
            }
        }
        if (got_pid == pid) {
            if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
            return run;
        }
    }
    if (run.timed_out || run.stopped) ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!run.timed_out && !run.stopped && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    return run;
}

}  // namespace

Detached spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                        const std::filesystem::path& log, const std::optional<Identity>& user) {
    Detached out;
    ArgumentVector argv(program, args);
    const std::string log_path = log.string();
    const long max_fd = descriptor_bound();
    // What the children say: the server's pid, then the errno of its exec when that failed; or a
    // zero pid and the errno of the step before it that failed.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        out.start_error = os_error(errno);
        return out;
    }
    Fd report_read(report[0]), report_write(report[1]);
    // The middle child runs on the upper half of the stack memory, the server before its exec on
    // the lower.
    const auto stack = std::make_unique_for_overwrite<char[]>(2 * CHILD_STACK_BYTES);
    auto middle_child = [&] {
        reset_signals();
        // Out of our session, so that a Ctrl-C at our terminal reaches us and not the server,
        // which we stop in our own order.
        ::setsid();
        int failed[2] = {0, user ? become(*user) : 0};
        if (failed[1] == 0) {
            auto server_child = [&] {
                int said[2] = {static_cast<int>(::getpid()), 0};
                const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                const int output = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
                if (in < 0 || output < 0) {
                    said[1] = errno;
                    write_report(report_write.fd, said, 2);
                    ::_exit(127);
                }
                ::dup2(in, 0);
                ::dup2(output, 1);
                ::dup2(output, 2);
                mark_fds_close_on_exec(static_cast<int>(max_fd));
                write_report(report_write.fd, said, 1);
                ::execve(argv.pointers[0], argv.pointers.data(), environ);
                said[1] = errno;
                write_report(report_write.fd, &said[1], 1);
                ::_exit(127);
            };
            if (start_child(server_child, stack.get(), CHILD_STACK_BYTES) > 0) ::_exit(0);
            failed[1] = errno;
        }
        write_report(report_write.fd, failed, 2);
        ::_exit(127);
    };
    const pid_t middle = start_child(middle_child, stack.get() + CHILD_STACK_BYTES, CHILD_STACK_BYTES);
    if (middle < 0) {
        out.start_error = os_error(errno);
        return out;
    }
    report_write.reset();
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe ends when the server's exec closes its copy, or when it exits.
    std::array<int, 2> said{};
    std::size_t got = 0;
    while (got < sizeof said) {
        const ssize_t n = ::read(report_read.fd, reinterpret_cast<char*>(said.data()) + got, sizeof said - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got < sizeof(int)) {
        out.start_error = "the program's process could not be made";
    } else if (said[0] == 0 || got == sizeof said) {
        out.start_error = os_error(said[1]);
    } else {
        out.pid = static_cast<pid_t>(said[0]);
    }
    return out;
}

Outcome run(const std::filesystem::path& program, const std::vector<std::string>& args,
            std::optional<std::chrono::seconds> timeout, const std::optional<Identity>& user) {
    return run_child(program, args, timeout, user, nullptr, {});
}

Outcome run(const std::filesystem::path& program, const std::vector<std::string>& args,
            std::optional<std::chrono::seconds> timeout, const std::vector<std::string>& environment,
            const StopWhen& stop_when) {
    return run_child(program, args, timeout, std::nullopt, &environment, stop_when);
}

}  // namespace tarvenel::process
