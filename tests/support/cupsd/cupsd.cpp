/*
 * Runs a private CUPS scheduler in a temporary folder and reads back the bytes its queues print.
 * Starting it lays out the folders, the backend script and two configuration files, spawns the
 * daemon, waits for its socket and only then adds the first queue through lpadmin. Jobs travel
 * from the queue to the backend, which appends them to out/job.bin, the file the reading methods
 * poll. The environment guard points CUPS clients at a chosen server for a while, and the silent
 * scheduler offers them a server that never replies.
 */
#include "cupsd.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tarvenel/base/process.hpp"

extern char** environ;

namespace tarvenel::test {

namespace fs = std::filesystem;

namespace {

constexpr const char* CUPSD = "/usr/sbin/cupsd";
constexpr const char* LPADMIN = "/usr/sbin/lpadmin";

void write_file(const fs::path& path, const std::string& text, fs::perms perms) {
    // The stream is a temporary, so the text is flushed and the file closed before the permissions
    // change.
    std::ofstream(path) << text;
    fs::permissions(path, perms);
}

// The scheduler's own file device writes nothing for a raw queue (there is no filter to open the
// file), so the queue uses a backend of ours that appends each job to the file its URI names.
constexpr const char* BACKEND = R"(#!/bin/sh
[ $# -eq 0 ] && exit 0
out="${DEVICE_URI#tarvenel-out:}"
if [ -n "$6" ]; then cat "$6"; else cat; fi >> "$out"
)";

}  // namespace

std::unique_ptr<Cupsd> Cupsd::start(std::string& why) {
    if (::access(CUPSD, X_OK) != 0 || ::access(LPADMIN, X_OK) != 0) {
        why = "cupsd and lpadmin are not installed (cups-daemon, cups-client)";
        return nullptr;
    }
    std::string tmpl = (fs::temp_directory_path() / "tarvenel-cupsd-XXXXXX").string();
    // mkdtemp replaces the X's in place, so tmpl holds the real folder name only after this call.
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    const fs::path dir = tmpl;
    // The scheduler's children run as lp and must reach the spool and the out folder.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    for (const char* sub : {"spool", "cache", "state", "tmp", "log", "out", "bin", "bin/backend"})
        fs::create_directories(dir / sub);
    fs::permissions(dir / "out", fs::perms::all);
    // ServerBin points at the private bin folder, so these links keep the installed programs
    // reachable while the backend folder holds only the script written below.
    for (const char* sub : {"filter", "daemon", "notifier"})
        fs::create_directory_symlink(fs::path("/usr/lib/cups") / sub, dir / "bin" / sub);
    write_file(dir / "bin/backend/tarvenel-out", BACKEND, fs::perms::owner_all);

    const std::string d = dir.string();
    // The scheduler listens on a socket in its own folder and opens no network port. The open
    // policy lets lpadmin change queues without authentication.
    write_file(dir / "cupsd.conf",
               fmt::format(R"(Listen {0}/cups.sock
Browsing No
WebInterface No
LogLevel warn
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
    Allow all
  </Limit>
</Policy>
)",
                           d),
               fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    write_file(dir / "cups-files.conf",
               fmt::format(R"(ServerRoot {0}
ServerBin {0}/bin
RequestRoot {0}/spool
CacheDir {0}/cache
StateDir {0}/state
TempDir {0}/tmp
AccessLog {0}/log/access_log
ErrorLog {0}/log/error_log
PageLog {0}/log/page_log
FileDevice Yes
User lp
Group lp
SystemGroup root
)",
                           d),
               fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    // The object owns the folder from here on: if a later step throws, its destructor stops any
    // started process and removes the folder.
    std::unique_ptr<Cupsd> cupsd(new Cupsd(dir));
    const std::string conf = (dir / "cupsd.conf").string();
    const std::string files = (dir / "cups-files.conf").string();
    // With -f the daemon stays in the foreground, so the spawned pid is the scheduler itself and
    // stop() can signal and reap it. The pointers borrow from conf and files, which must outlive
    // the spawn.
    std::vector<char*> argv = {const_cast<char*>(CUPSD),
                               const_cast<char*>("-f"),
                               const_cast<char*>("-c"),
                               const_cast<char*>(conf.c_str()),
                               const_cast<char*>("-s"),
                               const_cast<char*>(files.c_str()),
                               nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string log = (dir / "log/cupsd.out").string();
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Standard error is copied from descriptor 1 after that has been opened on the log; in the
    // other order it would keep the test's own output.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc = ::posix_spawn(&cupsd->pid_, CUPSD, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // A failed spawn leaves the pid unspecified, and -1 makes stop() do nothing.
        cupsd->pid_ = -1;
        throw std::runtime_error(fmt::format("cupsd could not start: {}", std::strerror(rc)));
    }
    // A hundred waits of 50 ms give the 5 s named in the error below.
    for (int i = 0; i < 100 && !fs::exists(cupsd->socket()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!fs::exists(cupsd->socket())) throw std::runtime_error("cupsd did not open its socket in 5 s");

    cupsd->add_queue(QUEUE);
    return cupsd;
}

void Cupsd::add_queue(const std::string& name) const {
    // Placed after -p, -E enables the queue and makes it accept jobs; placed before, it would ask
    // for encryption. The URI scheme selects the backend script, which strips the scheme and
    // appends to the path that remains. Every queue added here names the same job.bin.
    lpadmin({"-p", name, "-E", "-v", fmt::format("tarvenel-out:{}/out/job.bin", dir_.string())});
}

void Cupsd::set_default(const std::string& name) const { lpadmin({"-d", name}); }

void Cupsd::lpadmin(const std::vector<std::string>& args) const {
    // Names this scheduler to lpadmin through the environment of the whole process, and restores
    // the earlier value when the function ends.
    CupsServerEnv env(socket().string());
    const auto done = process::run(LPADMIN, args, std::chrono::seconds(20));
    if (done.start_error || done.exit_code != 0)
        throw std::runtime_error(fmt::format("lpadmin failed: {}{}", done.start_error.value_or(""), done.output));
}

Cupsd::~Cupsd() {
    stop();
    std::error_code ec;
    // The error_code form reports a failed removal without throwing, which a destructor must not
    // do.
    fs::remove_all(dir_, ec);
}

void Cupsd::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Forgetting the reaped pid makes a second stop, such as the destructor's after an explicit
    // one, harmless to a process that has since been given the same number.
    pid_ = -1;
}

std::string Cupsd::printed() const {
    // Before the first job the file does not exist; the failed stream then yields an empty string.
    std::ifstream in(dir_ / "out/job.bin", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Cupsd::wait_for_printed(std::size_t size, std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::string got = printed();
    // On a timeout the caller gets whatever has been printed so far, so it still has to check the
    // result.
    while (got.size() < size && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        got = printed();
    }
    return got;
}

// Port 0 lets the kernel pick a free port, which getsockname then reads back. The kernel completes
// connections to a listening socket without an accept, so a client connects and then waits for a
// reply.
SilentScheduler::SilentScheduler() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (socket_.fd < 0 || ::bind(socket_.fd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        ::listen(socket_.fd, 16) != 0 || ::getsockname(socket_.fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        throw std::runtime_error(std::string("no silent scheduler: ") + std::strerror(errno));
    }
    port_ = ntohs(a.sin_port);
}

CupsServerEnv::CupsServerEnv(const std::string& server) {
    // The value is copied because setenv may invalidate the pointer from getenv. An unset variable
    // stays nullopt, distinct from one set to an empty string, so the destructor knows whether to
    // restore or unset.
    if (const char* p = std::getenv("CUPS_SERVER")) previous_ = p;
    ::setenv("CUPS_SERVER", server.c_str(), 1);
}

CupsServerEnv::~CupsServerEnv() {
    if (previous_)
        ::setenv("CUPS_SERVER", previous_->c_str(), 1);
    else
        ::unsetenv("CUPS_SERVER");
}

}  // namespace tarvenel::test
