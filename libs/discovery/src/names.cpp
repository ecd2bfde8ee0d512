/*
 * Works out how this machine presents itself on the network: the IPv4 address it would send from
 * and the name it announces. The address comes from the kernel's routing decision rather than from
 * a list of interfaces. The name comes from the HOSTNAME variable, then from the hostname program,
 * then from a default, and loses its ".local" ending on the way.
 */
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "addresses.hpp"
#include "tarvenel/base/fd.hpp"
#include "tarvenel/base/process.hpp"
#include "tarvenel/base/utf8.hpp"
#include "tarvenel/discovery/announce.hpp"
#include "tarvenel/text/unicode.hpp"

namespace tarvenel::discovery {

namespace {

constexpr std::string_view LOCAL_SUFFIX = ".local";
constexpr std::chrono::seconds HOSTNAME_TIME_LIMIT{2};
// A cut at this many bytes may split a character; instance_name() then refuses the text as invalid
// UTF-8.
constexpr std::size_t HOSTNAME_OUTPUT_CAP = 4096;

std::optional<in_addr> source_towards(int fd, const char* address, uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &to.sin_addr);
    // Connecting a datagram socket sends nothing: the kernel only picks a route and fixes the
    // local address, which getsockname() then reads. With no route the connect fails and there is
    // no answer.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return std::nullopt;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return std::nullopt;
    return local.sin_addr;
}

std::string find_on_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty entry would mean the current directory, which is not searched.
        if (dir.empty()) continue;
        auto candidate = std::filesystem::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    // Nothing found: the bare name goes back, so the caller still has something to try to run.
    return std::string(name);
}

}  // namespace

// Takes off repeated endings too: "SHOP-B.local.local" gives "SHOP-B", and ".local" alone gives an
// empty string, which instance_name() replaces.
std::string strip_local_suffix(std::string_view name) {
    while (name.ends_with(LOCAL_SUFFIX)) name.remove_suffix(LOCAL_SUFFIX.size());
    return std::string(name);
}

std::vector<in_addr> local_ipv4() {
    Fd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socket.fd < 0) return {};
    sockaddr_in any{};
    any.sin_family = AF_INET;
    if (::bind(socket.fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return {};
    auto local = source_towards(socket.fd, "192.168.0.1", 9);
    // Asked only when there is no route to the first target. The same socket can be connected
    // again, since a datagram socket just changes its peer.
    if (!local) local = source_towards(socket.fd, "8.8.8.8", 80);
    if (!local || !usable_ipv4(*local)) return {};
    return {*local};
}

std::optional<std::string> read_env(const char* name) {
    const char* value = std::getenv(name);
    // Unset and set-but-empty stay apart: the second gives an empty string, not nullopt.
    if (!value) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> run_hostname(const std::string& program) {
    auto outcome = process::run(program.empty() ? find_on_path("hostname") : program, {}, HOSTNAME_TIME_LIMIT);
    if (outcome.start_error || outcome.timed_out) return std::nullopt;
    if (outcome.output.size() > HOSTNAME_OUTPUT_CAP) outcome.output.resize(HOSTNAME_OUTPUT_CAP);
    return std::move(outcome.output);
}

std::string instance_name(const EnvReader& env, const HostnameRunner& hostname) {
    std::optional<std::string> raw = env("HOSTNAME");
    if (raw && !unicode::is_valid_utf8(*raw)) raw.reset();
    // The program is run only when the variable is unset or not UTF-8. A variable set to nothing
    // counts as an answer and ends in the default name.
    if (!raw) {
        raw = hostname();
        if (raw && !unicode::is_valid_utf8(*raw)) raw.reset();
    }
    if (!raw) return std::string(DEFAULT_INSTANCE);
    // Trimmed first, because the program's output ends in a newline that would hide the ".local"
    // before it.
    std::string name = strip_local_suffix(unicode::trim(*raw));
    return name.empty() ? std::string(DEFAULT_INSTANCE) : name;
}

}  // namespace tarvenel::discovery
