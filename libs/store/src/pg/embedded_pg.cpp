#include "tarvenel/store/embedded_pg.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <grp.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "db/db.hpp"
#include "tarvenel/base/fd.hpp"
#include "tarvenel/base/log.hpp"
#include "tarvenel/base/process.hpp"
#include "tarvenel/text/unicode.hpp"

namespace tarvenel::store::pg {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view SHOP_TARGET = "tarvenel_till_lib::shop";
constexpr std::string_view SERVER_USER = "postgres";
constexpr std::string_view SERVER_LOG = "server.log";
// Between two looks at a starting server's lock file.
constexpr int READY_POLL_MS = 2;

std::string os_error(int err) { return std::generic_category().message(err); }

bool running_as_root() { return geteuid() == 0; }

std::optional<process::Identity> server_user() {
    if (!running_as_root()) return std::nullopt;
    std::array<char, 4096> buf{};
    passwd pw{};
    passwd* found = nullptr;
    if (getpwnam_r(std::string(SERVER_USER).c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found) {
        throw EmbeddedPgError(
            "the program runs as root, and the PostgreSQL server programs refuse root: they run as the system user "
            "\"postgres\", which does not exist on this machine (the postgresql-15 package creates it)");
    }
    process::Identity user{pw.pw_uid, pw.pw_gid, {}};
    int count = 32;
    user.groups.resize(count);
    if (getgrouplist(pw.pw_name, pw.pw_gid, user.groups.data(), &count) < 0) {
        user.groups.resize(count);
        getgrouplist(pw.pw_name, pw.pw_gid, user.groups.data(), &count);
    }
    user.groups.resize(count);
    return user;
}

std::string trimmed(std::string_view text) { return unicode::trim(text); }

// Runs a server program and turns every way it can fail into an error with its own words.
std::string run_checked(const fs::path& program, const std::vector<std::string>& args, std::chrono::seconds timeout,
                        const std::optional<process::Identity>& user) {
    auto run = process::run(program, args, timeout, user);
    auto name = program.filename().string();
    if (run.start_error) throw EmbeddedPgError(name + " could not be run: " + *run.start_error);
    if (run.timed_out) {
        throw EmbeddedPgError(fmt::format("{} did not finish within {} seconds", name, timeout.count()));
    }
    if (run.exit_code != 0) {
        auto out = trimmed(run.output);
        if (out.empty()) out = fmt::format("{} ended with exit code {}", name, run.exit_code);
        throw EmbeddedPgError(out);
    }
    return run.output;
}

// initdb hands the server program's path (in our folder) to /bin/sh inside double quotes, and so
// does pg_ctl with the data folder when a person starts the server with it: a path holding a
// character that the shell reads there would change the command.
void check_shell_safe(const fs::path& path) {
    for (char c : path.string()) {
        if (c == '"' || c == '\\' || c == '$' || c == '`' || c == '\n' || c == '\r') {
            throw EmbeddedPgError("the data folder " + path.string() +
                                  " holds a character that the database server cannot work with (\" \\ $ ` or a "
                                  "line break)");
        }
    }
}

// The folder of this major version's server programs: Debian's fixed place, else what pg_config
// names when it belongs to that version.
fs::path source_bin_dir() {
    const auto has_programs = [](const fs::path& dir) {
        std::error_code ec;
        return fs::is_regular_file(dir / "initdb", ec) && fs::is_regular_file(dir / "pg_ctl", ec) &&
               fs::is_regular_file(dir / "postgres", ec);
    };
    // The packaged folder is named after its major: asking a program (pg_config, on Debian a
    // script that runs several, or pg_ctl --version) at every start would be much of a warm start.
    const fs::path packaged = fmt::format("/usr/lib/postgresql/{}/bin", PG_MAJOR);
    if (has_programs(packaged)) return packaged;
    for (const char* pg_config : {"/usr/bin/pg_config", "/usr/local/bin/pg_config"}) {
        if (::access(pg_config, X_OK) != 0) continue;
        auto run = process::run(pg_config, {"--bindir"}, std::chrono::seconds(30), std::nullopt);
        if (run.start_error || run.exit_code != 0) break;
        const fs::path named = trimmed(run.output);
        if (!has_programs(named)) break;
        auto version = process::run(named / "pg_ctl", {"--version"}, std::chrono::seconds(30), std::nullopt);
        // "pg_ctl (PostgreSQL) 15.18 (Debian ...)"
        if (!version.start_error && version.exit_code == 0 &&
            version.output.find(fmt::format("(PostgreSQL) {}.", PG_MAJOR)) != std::string::npos) {
            return named;
        }
        break;
    }
    throw EmbeddedPgError(
        fmt::format("the PostgreSQL {} server programs were not found (pg_config --bindir, {}); install postgresql-{}",
                    PG_MAJOR, packaged.string(), PG_MAJOR));
}

void replace_atomically(const fs::path& tmp, const fs::path& target) {
    std::error_code ec;
    fs::rename(tmp, target, ec);
    if (ec) {
        fs::remove(tmp, ec);
        throw EmbeddedPgError("could not place " + target.string() + ": " + ec.message());
    }
}

// Every server program is a symbolic link to the machine's copy, except pg_ctl, which is a copy
// of its own: a stale server is only stopped with a regular pg_ctl file. A copy still finds its
// siblings, because pg_ctl looks for postgres beside the path it was started by, and the links
// there lead to programs of the same build. It is copied afresh at each set-up, so an upgraded
// package never leaves an old pg_ctl next to a new postgres.
void lay_programs(const fs::path& from, const fs::path& bin) {
    std::error_code ec;
    fs::create_directories(bin, ec);
    if (ec) throw EmbeddedPgError("could not create " + bin.string() + ": " + ec.message());
    for (const auto& entry : fs::directory_iterator(from, ec)) {
        auto name = entry.path().filename();
        auto target = bin / name;
        if (name == "pg_ctl") {
            auto tmp = bin / ".pg_ctl.new";
            fs::remove(tmp, ec);
            fs::copy_file(entry.path(), tmp, fs::copy_options::overwrite_existing, ec);
            if (ec) throw EmbeddedPgError("could not copy " + entry.path().string() + ": " + ec.message());
            fs::permissions(tmp, fs::perms(0755), ec);
            replace_atomically(tmp, target);
            continue;
        }
        std::error_code link_ec;
        if (fs::is_symlink(fs::symlink_status(target, link_ec)) && fs::read_symlink(target, link_ec) == entry.path()) {
            continue;
        }
        auto tmp = bin / ("." + name.string() + ".new");
        fs::remove(tmp, ec);
        fs::create_symlink(entry.path(), tmp, ec);
        if (ec) throw EmbeddedPgError("could not link " + target.string() + ": " + ec.message());
        replace_atomically(tmp, target);
    }
    if (ec) throw EmbeddedPgError("could not list " + from.string() + ": " + ec.message());
}

void write_all(int fd, const fs::path& path, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw EmbeddedPgError("could not write " + path.string() + ": " + os_error(errno));
        done += static_cast<std::size_t>(n);
    }
}

void write_secret_file(const fs::path& path, std::string_view text, const std::optional<process::Identity>& owner) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.fd < 0) throw EmbeddedPgError("could not write " + path.string() + ": " + os_error(errno));
    if (::fchmod(fd.fd, 0600) != 0 || (owner && ::fchown(fd.fd, owner->uid, owner->gid) != 0)) {
        throw EmbeddedPgError("could not protect " + path.string() + ": " + os_error(errno));
    }
    write_all(fd.fd, path, text);
}

// The server user must pass through the folder that holds the cluster. A folder that others may
// already pass through is left as it is; one closed to others (a mktemp folder is 0700) is
// opened to the server user's group only.
void open_folder_to(const fs::path& folder, const process::Identity& user) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) throw EmbeddedPgError("could not inspect " + folder.string());
    if (st.st_mode & S_IXOTH) return;
    if (st.st_gid == user.gid && (st.st_mode & S_IXGRP)) return;
    mode_t mode = (st.st_mode & 07700) | S_IXGRP;
    if (::chown(folder.c_str(), static_cast<uid_t>(-1), user.gid) != 0 || ::chmod(folder.c_str(), mode) != 0) {
        throw EmbeddedPgError("could not open " + folder.string() + " to the postgres user: " + os_error(errno));
    }
}

// The folders above the data folder are not ours to change, but one that the server user cannot
// pass through makes every server program fail with a bare "Permission denied": name it instead.
void check_reachable(const fs::path& folder, const process::Identity& user) {
    fs::path walked;
    for (const auto& part : folder) {
        walked /= part;
        struct stat st {};
        if (::stat(walked.c_str(), &st) != 0) return;  // created later, by us
        bool passes =
            (st.st_mode & S_IXOTH) || (st.st_uid == user.uid && (st.st_mode & S_IXUSR)) ||
            (st.st_mode & S_IXGRP && std::find(user.groups.begin(), user.groups.end(), st.st_gid) != user.groups.end());
        if (!passes) {
            throw EmbeddedPgError("the folder " + walked.string() +
                                  " is closed to the postgres user that runs the database server; choose a data "
                                  "folder that it can reach");
        }
    }
}

void give_tree_to(const fs::path& root, const process::Identity& user) {
    struct stat st {};
    if (::lstat(root.c_str(), &st) == 0 && st.st_uid == user.uid && st.st_gid == user.gid) return;
    auto give = [&](const fs::path& p) {
        if (::lchown(p.c_str(), user.uid, user.gid) != 0) {
            throw EmbeddedPgError("could not give " + p.string() + " to the postgres user: " + os_error(errno));
        }
    };
    give(root);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        give(it->path());
    }
}

// initdb syncs the files it made one at a time, a thousand flushes that take seconds on a busy
// disk. One sync of the file system that holds them makes the cluster as durable at once, with the
// password file that opens it. Answers the error number of a failed sync, 0 when all is synced.
int sync_new_cluster(const fs::path& data_dir, const fs::path& password_file) {
    std::optional<dev_t> synced;
    for (const auto& folder : {data_dir, password_file.parent_path()}) {
        struct stat st {};
        if (folder.empty() || (::stat(folder.c_str(), &st) == 0 && synced == st.st_dev)) continue;
        Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.fd < 0 || ::syncfs(fd.fd) != 0) return errno;
        synced = st.st_dev;
    }
    return 0;
}

// The cluster's files go; the folder, with its owner and mode, stays.
void empty_folder(const fs::path& folder, std::error_code& ec) {
    for (const auto& entry : fs::directory_iterator(folder, ec)) fs::remove_all(entry.path(), ec);
}

// A cluster that could not be synced is taken away again, so that the next start makes it anew
// instead of trusting it.
[[noreturn]] void discard_unsynced(const fs::path& data_dir, int err) {
    std::error_code ec;
    empty_folder(data_dir, ec);
    throw EmbeddedPgError("could not write the new database to the disk: " + os_error(err));
}

// Until a new cluster is settled, its configuration takes this file in: no flush of each file
// written, and no timed checkpoint, whose writes would then not reach the disk either. Its presence
// marks the cluster as never settled.
constexpr std::string_view UNSETTLED_FILE = "unsettled.conf";
constexpr std::string_view UNSETTLED_SETTINGS = "fsync = off\ncheckpoint_timeout = '1d'\n";
constexpr std::string_view UNSETTLED_INCLUDE =
    "\n# Settings of the first start, until the new cluster has been put on the disk.\n"
    "include_if_exists = 'unsettled.conf'\n";

void append_to_file(const fs::path& path, std::string_view text) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
    if (fd.fd < 0) throw EmbeddedPgError("could not write " + path.string() + ": " + os_error(errno));
    write_all(fd.fd, path, text);
}

uint16_t free_loopback_port() {
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.fd < 0) throw EmbeddedPgError("could not choose a port: " + os_error(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        throw EmbeddedPgError("could not choose a port: " + os_error(errno));
    }
    socklen_t len = sizeof addr;
    if (::getsockname(s.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw EmbeddedPgError("could not choose a port: " + os_error(errno));
    }
    return ntohs(addr.sin_port);
}

std::string percent_encode(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

std::string quote_identifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// What the server wrote to its log since `from` (at most the last `max_bytes` of it).
std::string log_since(const fs::path& file, std::uintmax_t from, std::size_t max_bytes) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    auto size = static_cast<std::uintmax_t>(in.tellg());
    if (size <= from) return {};
    auto start = size - from > max_bytes ? size - max_bytes : from;
    in.seekg(static_cast<std::streamoff>(start));
    std::string text(static_cast<std::size_t>(size - start), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    return trimmed(text);
}

// The PID on the first line of a postmaster.pid; none when it holds no positive number.
std::optional<pid_t> pid_in_lock_file(const fs::path& file) {
    std::ifstream in(file);
    long pid = 0;
    if (!(in >> pid) || pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
    return static_cast<pid_t>(pid);
}

// Lines 1 and 8 of a server's postmaster.pid: its PID, and "ready" once it accepts connections.
bool lock_file_says_ready(const fs::path& file, pid_t pid) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; lines.size() < 8 && std::getline(in, line);) lines.push_back(std::move(line));
    return lines.size() == 8 && lines[0] == std::to_string(pid) && lines[7].starts_with("ready");
}

enum class Readiness { ready, ended, late };

// The server started as `pid` until it accepts connections, it ends or the time is up. pg_ctl looks
// only every 100 ms, most of a warm start: this looks every few milliseconds, and at once when the
// server ends.
Readiness wait_until_ready(const fs::path& lock_file, pid_t pid, std::chrono::seconds timeout) {
    const Fd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    pollfd exit_poll{exited.fd, POLLIN, 0};
    const auto ended = [&] {
        if (exited.fd < 0) return ::kill(pid, 0) != 0 && errno == ESRCH;
        return ::poll(&exit_poll, 1, 0) > 0;
    };
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (lock_file_says_ready(lock_file, pid)) return Readiness::ready;
        if (ended()) return Readiness::ended;
        if (std::chrono::steady_clock::now() >= until) return Readiness::late;
        ::poll(exited.fd >= 0 ? &exit_poll : nullptr, exited.fd >= 0 ? 1 : 0, READY_POLL_MS);
    }
}

bool same_folder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

enum class Holder { none, this_folder, another };

// Who holds the PID of a stale lock file. After a power cut the number may have gone to any
// process, another PostgreSQL server of the same account among them; only a process that works
// in this data folder (a postmaster's working folder is its data folder, and pg_ctl starts it
// with -D) is this folder's server.
Holder pid_holder(pid_t pid, const fs::path& data_dir) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return Holder::none;
    const fs::path proc = fs::path("/proc") / std::to_string(pid);
    std::error_code ec;
    if (!fs::exists(proc, ec)) return Holder::none;
    std::error_code cwd_ec;
    const fs::path cwd = fs::read_symlink(proc / "cwd", cwd_ec);
    if (!cwd_ec && same_folder(cwd, data_dir)) return Holder::this_folder;
    std::ifstream in(proc / "cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view a = args[i];
        std::optional<fs::path> dir;
        if (a == "-D" && i + 1 < args.size()) dir = args[i + 1];
        if (a.starts_with("-D") && a.size() > 2) dir = std::string(a.substr(2));
        if (dir && !dir->is_absolute() && !cwd_ec) dir = cwd / *dir;
        if (dir && same_folder(*dir, data_dir)) return Holder::this_folder;
    }
    return Holder::another;
}

// The parent of a process, from /proc/{pid}/stat; none when it cannot be read.
std::optional<pid_t> parent_of(pid_t pid) {
    std::ifstream in(fs::path("/proc") / std::to_string(pid) / "stat");
    std::string stat;
    if (!std::getline(in, stat)) return std::nullopt;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses, so read after the last ')'.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = 0;
    if (!(rest >> state >> ppid) || ppid <= 0) return std::nullopt;
    return static_cast<pid_t>(ppid);
}

// The live server of this data folder, found without its lock file: the process that works in
// the folder and whose parent does not (its backends work there too).
std::optional<pid_t> live_server_of(const fs::path& data_dir) {
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        const long number = std::strtol(name.c_str(), nullptr, 10);
        if (number <= 0 || number > std::numeric_limits<pid_t>::max()) continue;
        const auto pid = static_cast<pid_t>(number);
        if (pid == ::getpid() || pid_holder(pid, data_dir) != Holder::this_folder) continue;
        const auto parent = parent_of(pid);
        if (!parent || pid_holder(*parent, data_dir) != Holder::this_folder) return pid;
    }
    return std::nullopt;
}

// Stops a server found without its lock file (pg_ctl needs a readable one): a fast shutdown, then
// a wait for it to end.
void stop_server_process(pid_t pid, std::chrono::seconds wait) {
    if (::kill(pid, SIGINT) != 0) return;
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
        if (::kill(pid, 0) != 0 && errno == ESRCH) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

std::string random_password() {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    while (out.size() < 32) {
        std::array<unsigned char, 64> bytes{};
        if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
            throw EmbeddedPgError("the random source failed");
        }
        for (unsigned char b : bytes) {
            // 248 = 4 * 62: the remainder is unbiased below it.
            if (b < 248 && out.size() < 32) out.push_back(alphabet[b % alphabet.size()]);
        }
    }
    return out;
}

Settings Settings::defaults() {
    Settings s;
    s.password = random_password();
    return s;
}

EmbeddedPostgres::EmbeddedPostgres(Settings settings) : settings_(std::move(settings)) {
    // As root the server programs run from "/", so every path they get must be absolute.
    for (auto* p : {&settings_.installation_dir, &settings_.data_dir, &settings_.password_file}) {
        std::error_code ec;
        if (!p->empty()) *p = fs::absolute(*p, ec);
    }
}

EmbeddedPostgres::~EmbeddedPostgres() {
    if (started_) {
        try {
            stop();
        } catch (const std::exception&) {
            // The last chance to stop the server: a failure here has no one left to tell.
        }
    }
    if (settings_.temporary) {
        std::error_code ec;
        fs::remove_all(settings_.data_dir, ec);
        fs::remove_all(settings_.installation_dir, ec);
        fs::remove(settings_.password_file, ec);
    }
}

fs::path EmbeddedPostgres::bin_dir() const { return settings_.installation_dir / std::string(PG_MAJOR) / "bin"; }

void EmbeddedPostgres::setup() {
    auto user = server_user();
    check_shell_safe(settings_.data_dir);
    check_shell_safe(bin_dir());
    lay_programs(source_bin_dir(), bin_dir());

    std::error_code ec;
    auto parent = settings_.data_dir.parent_path();
    if (!parent.empty()) {
        fs::create_directories(parent, ec);
        if (ec) throw EmbeddedPgError("could not create " + parent.string() + ": " + ec.message());
        if (user) {
            check_reachable(parent.parent_path(), *user);
            open_folder_to(parent, *user);
        }
    }
    fs::create_directories(settings_.data_dir, ec);
    if (ec) throw EmbeddedPgError("could not create " + settings_.data_dir.string() + ": " + ec.message());
    fs::permissions(settings_.data_dir, fs::perms(0700), ec);
    if (user) give_tree_to(settings_.data_dir, *user);

    if (fs::exists(settings_.data_dir / "PG_VERSION", ec)) {
        if (!fs::exists(settings_.data_dir / std::string(UNSETTLED_FILE), ec)) return;
        // Made by a start that ended before the cluster was on the disk: it never served a shop, and
        // what it holds may not have reached the disk whole.
        log::logger(SHOP_TARGET)
            ->warn("the database made by an earlier start never reached the disk \u2014 making it anew");
        empty_folder(settings_.data_dir, ec);
        if (ec) throw EmbeddedPgError("could not empty " + settings_.data_dir.string() + ": " + ec.message());
    }

    // initdb reads the password from a file, so it never appears on a command line.
    auto pw_file = parent / ".initdb-password";
    write_secret_file(pw_file, settings_.password + "\n", user);
    struct Remove {
        fs::path p;
        ~Remove() {
            std::error_code e;
            fs::remove(p, e);
        }
    } remove_pw{pw_file};
    std::vector<std::string> args = {"-D",       settings_.data_dir.string(), "-E",
                                     "UTF8",     "--locale=C.UTF-8",          "-U",
                                     "postgres", "--auth=scram-sha-256",      "--pwfile=" + pw_file.string(),
                                     "--no-sync"};
    run_checked(bin_dir() / "initdb", args, settings_.timeout, user);
    made_cluster_ = true;
    write_secret_file(settings_.password_file, settings_.password, user);
    if (!settings_.durable) return;
    if (settings_.settle_later) {
        write_secret_file(settings_.data_dir / std::string(UNSETTLED_FILE), UNSETTLED_SETTINGS, user);
        append_to_file(settings_.data_dir / "postgresql.conf", UNSETTLED_INCLUDE);
        unsettled_ = true;
        return;
    }
    if (const int err = sync_new_cluster(settings_.data_dir, settings_.password_file)) {
        discard_unsynced(settings_.data_dir, err);
    }
}

void EmbeddedPostgres::settle() {
    if (!unsettled_) return;
    const auto user = server_user();
    const fs::path mark = settings_.data_dir / std::string(UNSETTLED_FILE);
    // Emptied, not removed: the mark stays until all is on the disk.
    write_secret_file(mark, "", user);
    {
        // Once a session sees fsync on, the server has read its settings again and signalled every
        // process of it: a session takes them in before its next command, the writers and the
        // checkpointer at their next round (no timed checkpoint could have begun meanwhile).
        auto pool = db::Pool::open(url("postgres"), {.max_connections = 1});
        pool.query("SELECT pg_reload_conf()");
        const auto deadline = std::chrono::steady_clock::now() + settings_.timeout;
        while (pool.query_one("SHOW fsync").text(0) != "on") {
            if (std::chrono::steady_clock::now() > deadline) {
                throw EmbeddedPgError("the database server did not take its settings in");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    int err = sync_new_cluster(settings_.data_dir, settings_.password_file);
    if (err == 0) {
        Fd folder(::open(settings_.data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.fd < 0 || ::unlink(mark.c_str()) != 0 || ::fsync(folder.fd) != 0) err = errno;
    }
    if (err != 0) {
        try {
            stop();
        } catch (const EmbeddedPgError&) {
        }
        discard_unsynced(settings_.data_dir, err);
    }
    unsettled_ = false;
}

void EmbeddedPostgres::start() {
    if (started_) return;
    auto user = server_user();
    auto log_file = settings_.data_dir / std::string(SERVER_LOG);
    // A port chosen free can be taken by someone else before the server binds it: choose again.
    for (int attempt = 1;; ++attempt) {
        port_ = settings_.port != 0 ? settings_.port : free_loopback_port();
        std::error_code size_ec;
        auto log_start = fs::file_size(log_file, size_ec);
        if (size_ec) log_start = 0;
        // No logical replication: its launcher would be one more process to start before the
        // server says it is ready, for subscriptions that the store never makes.
        std::vector<std::string> args = {"-D", settings_.data_dir.string(),        "-p", std::to_string(port_),
                                         "-c", "listen_addresses=127.0.0.1",       "-c", "unix_socket_directories=",
                                         "-c", "max_logical_replication_workers=0"};
        if (!settings_.durable) {
            for (const char* off : {"fsync=off", "synchronous_commit=off", "full_page_writes=off"}) {
                args.insert(args.end(), {"-c", off});
            }
        }
        const auto server = process::spawn_detached(bin_dir() / "postgres", args, log_file, user);
        if (server.start_error) throw EmbeddedPgError("postgres could not be run: " + *server.start_error);
        const auto came = wait_until_ready(settings_.data_dir / "postmaster.pid", server.pid, settings_.timeout);
        if (came == Readiness::ready) break;
        auto server_log = log_since(log_file, log_start, 2000);
        bool port_taken = server_log.find("could not bind") != std::string::npos ||
                          server_log.find("Address already in use") != std::string::npos;
        if (came == Readiness::ended && port_taken && settings_.port == 0 && attempt < 3) continue;
        std::string text = "the database server ended before it accepted connections";
        if (came == Readiness::late) {
            // The server may come up after all: dropping the handle must stop it.
            started_ = true;
            text = fmt::format("the database server did not accept connections within {} seconds",
                               settings_.timeout.count());
        }
        if (!server_log.empty()) text += "\n" + server_log;
        throw EmbeddedPgError(text);
    }
    started_ = true;
}

bool EmbeddedPostgres::database_exists(std::string_view name) {
    auto pool = db::Pool::open(url("postgres"), {.max_connections = 1});
    return !pool.query("SELECT 1 FROM pg_database WHERE datname = $1", {name}).empty();
}

void EmbeddedPostgres::create_database(std::string_view name, std::optional<std::string_view> template_name,
                                       CopyStrategy strategy) {
    auto pool = db::Pool::open(url("postgres"), {.max_connections = 1});
    std::string sql = "CREATE DATABASE " + quote_identifier(name);
    if (template_name) sql += " TEMPLATE " + quote_identifier(*template_name);
    if (strategy == CopyStrategy::file_copy) sql += " STRATEGY FILE_COPY";
    pool.query(sql);
}

// The server is our own on loopback, without SSL or Kerberos: a client that asks for them first
// pays a round trip (and a look for Kerberos credentials) on every connection.
std::string EmbeddedPostgres::url(std::string_view name) const {
    return fmt::format("postgresql://postgres:{}@127.0.0.1:{}/{}?sslmode=disable&gssencmode=disable",
                       percent_encode(settings_.password), port_, percent_encode(name));
}

void EmbeddedPostgres::restart() {
    started_ = false;
    stop_stale_database(settings_.installation_dir, settings_.data_dir);
    const uint16_t chosen = settings_.port;
    settings_.port = port_;
    try {
        start();
    } catch (...) {
        settings_.port = chosen;
        throw;
    }
    settings_.port = chosen;
}

void EmbeddedPostgres::stop() {
    if (!started_) return;
    run_checked(bin_dir() / "pg_ctl",
                {"stop", "-D", settings_.data_dir.string(), "-m", "fast", "-w", "-t",
                 std::to_string(settings_.timeout.count())},
                settings_.timeout + std::chrono::seconds(10), server_user());
    started_ = false;
}

void stop_stale_database(const fs::path& install_dir, const fs::path& data_dir) {
    std::error_code ec;
    if (!fs::exists(data_dir / "postmaster.pid", ec)) return;
    auto log = log::logger(SHOP_TARGET);
    const auto pid = pid_in_lock_file(data_dir / "postmaster.pid");
    if (!pid) {
        // Empty or cut short, as a power cut leaves it: pg_ctl refuses to start over it. It is stale
        // unless a server of this folder still runs, which is stopped first.
        if (const auto live = live_server_of(data_dir)) {
            log->warn(
                "postmaster.pid cannot be read, and the database server {} of this data directory is running "
                "\u2014 stopping it",
                *live);
            stop_server_process(*live, std::chrono::seconds(20));
        }
        log->warn(
            "postmaster.pid cannot be read and no database server of this data directory is running; removing "
            "the file");
        std::error_code rm_ec;
        fs::remove(data_dir / "postmaster.pid", rm_ec);
        if (rm_ec) log->warn("could not remove {}: {}", (data_dir / "postmaster.pid").string(), rm_ec.message());
        return;
    }
    std::optional<fs::path> pg_ctl;
    fs::directory_iterator it(install_dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        auto candidate = it->path() / "bin" / "pg_ctl";
        std::error_code st_ec;
        if (fs::is_regular_file(fs::symlink_status(candidate, st_ec))) {
            pg_ctl = candidate;
            break;
        }
    }
    if (!pg_ctl) {
        log->warn("a database may be holding the data directory, and pg_ctl was not found");
        return;
    }
    if (pid_holder(*pid, data_dir) == Holder::another) {
        log->warn("the process {} named in the stale postmaster.pid belongs to another process; removing the file",
                  *pid);
        std::error_code rm_ec;
        fs::remove(data_dir / "postmaster.pid", rm_ec);
        if (rm_ec) log->warn("could not remove {}: {}", (data_dir / "postmaster.pid").string(), rm_ec.message());
        return;
    }
    log->warn("a database from a previous run is holding the data directory \u2014 stopping it");
    std::optional<process::Identity> user;
    try {
        user = server_user();
    } catch (const EmbeddedPgError& e) {
        log->warn("could not run pg_ctl: {}", e.what());
        return;
    }
    auto run =
        process::run(*pg_ctl, {"-D", data_dir.string(), "-m", "fast", "-w", "-t", "20", "stop"}, std::nullopt, user);
    if (run.start_error) {
        log->warn("could not run pg_ctl: {}", *run.start_error);
    } else if (run.exit_code == 0) {
        log->info("the previous database stopped");
    } else {
        log->info("no live database was holding the directory");
    }
}

}  // namespace tarvenel::store::pg
