/*
 * Checks that the test program sits in an untouched network namespace and then shapes that network
 * by running the ip program. The check runs as a GoogleTest environment, ahead of the tests, and
 * ends the process if anything but a downed loopback interface is visible. After it, bring_up()
 * and tear_down() create and delete the interface d0, and add_host() needs d0 to exist.
 */
#include "isolated_net.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "tarvenel/base/fd.hpp"
#include "tarvenel/base/process.hpp"

namespace tarvenel::test::netns {

namespace {

constexpr const char* IP = "/usr/sbin/ip";

// Aborts instead of throwing, since GoogleTest could catch an exception and carry on.
[[noreturn]] void refuse(const std::string& why) {
    std::fprintf(stderr, "refusing to run outside a private network namespace: %s\n", why.c_str());
    std::fflush(stderr);
    std::abort();
}

// A fresh network namespace holds one interface, `lo`, and it is down.
void check_isolated() {
    struct if_nameindex* names = ::if_nameindex();
    if (!names) refuse(fmt::format("cannot list the interfaces: {}", std::strerror(errno)));
    std::vector<std::string> seen;
    for (struct if_nameindex* n = names; n->if_index != 0; ++n) seen.emplace_back(n->if_name);
    ::if_freenameindex(names);
    // The whole list must match: one more interface, even a downed one, is refused.
    if (seen != std::vector<std::string>{"lo"}) refuse(fmt::format("interfaces seen: {}", fmt::join(seen, ", ")));
    Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "lo");
    if (s.fd < 0 || ::ioctl(s.fd, SIOCGIFFLAGS, &ifr) != 0) refuse("cannot read the state of lo");
    // A machine's ordinary loopback is up, so this catches a host that has no other interface.
    if (ifr.ifr_flags & IFF_UP) refuse("lo is up");
}

class Isolation : public ::testing::Environment {
  public:
    void SetUp() override {
        check_isolated();
        // Only after the check, so that it never alters the machine's own loopback.
        ip({"link", "set", "lo", "up"});
    }
};

}  // namespace

// GoogleTest takes ownership of the environment. The result exists so that a static variable can
// be initialised with the call.
bool register_isolation_check() {
    ::testing::AddGlobalTestEnvironment(new Isolation);
    return true;
}

void ip(const std::vector<std::string>& args) {
    const auto done = process::run(IP, args, std::chrono::seconds(10));
    if (done.start_error || done.exit_code != 0)
        throw std::runtime_error(
            fmt::format("ip {} failed: {}{}", fmt::join(args, " "), done.start_error.value_or(""), done.output));
}

void bring_up() {
    // A dummy interface drops everything; where the kernel has no dummy driver, one end of a veth
    // pair whose other end answers nothing does the same for our purpose.
    try {
        ip({"link", "add", "d0", "type", "dummy"});
    } catch (const std::runtime_error&) {
        ip({"link", "add", "d0", "type", "veth", "peer", "name", "d1"});
        // A veth end has no carrier until its peer is up too.
        ip({"link", "set", "d1", "up"});
    }
    ip({"link", "set", "d0", "up"});
    ip({"addr", "add", "10.77.0.1/24", "dev", "d0"});
    // Comes after the link is up, because the kernel refuses a route through a downed device.
    ip({"route", "add", "default", "dev", "d0"});
}

// Deleting one veth end removes its peer, so d1 needs no command.
void tear_down() { ip({"link", "del", "d0"}); }

void add_host(const std::string& address) { ip({"addr", "add", address + "/32", "dev", "d0"}); }

int thread_count() {
    std::ifstream status("/proc/self/status");
    // "Threads:" has 8 characters; from "Threads:\t5" std::stoi gets "\t5", skips the tab and
    // answers 5.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

}  // namespace tarvenel::test::netns
