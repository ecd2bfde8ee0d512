#include "tarvenel/base/process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "tarvenel/base/fd.hpp"
#include "tarvenel/base/outside.hpp"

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
    std::vector<std::string> argv_text;
    argv_text.push_back(program.string());
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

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
    long max_fd = ::sysconf(_SC_OPEN_MAX);
    if (max_fd < 0 || max_fd > 65536) max_fd = 65536;

    pid_t pid = ::fork();
    if (pid < 0) {
        run.start_error = os_error(errno);
        return run;
    }
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s = 1; s < NSIG; ++s) {
            if (s != SIGKILL && s != SIGSTOP) ::signal(s, SIG_DFL);
        }
        if (dev_null.fd >= 0) ::dup2(dev_null.fd, 0);
        ::dup2(out_write.fd, 1);
        ::dup2(out_write.fd, 2);
        mark_fds_close_on_exec(static_cast<int>(max_fd));
        int err = 0;
        if (user) {
            if (::setgroups(user->groups.size(), user->groups.data()) != 0 || ::setgid(user->gid) != 0 ||
                ::setuid(user->uid) != 0 || ::chdir("/") != 0) {
                err = errno;
            }
        }
        if (err == 0) {
            if (search) {
                ::execvpe(argv[0], argv.data(), envp.data());
            } else {
                ::execve(argv[0], argv.data(), environment ? envp.data() : environ);
            }
            err = errno;
        }
        [[maybe_unused]] auto n = ::write(exec_write.fd, &err, sizeof err);
        ::_exit(127);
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

Outcome run(const std::filesystem::path& program, const std::vector<std::string>& args,
            std::optional<std::chrono::seconds> timeout, const std::optional<Identity>& user) {
    outside::before_call();
    return run_child(program, args, timeout, user, nullptr, {});
}

Outcome run(const std::filesystem::path& program, const std::vector<std::string>& args,
            std::optional<std::chrono::seconds> timeout, const std::vector<std::string>& environment,
            const StopWhen& stop_when) {
    outside::before_call();
    return run_child(program, args, timeout, std::nullopt, &environment, stop_when);
}

}  // namespace tarvenel::process
