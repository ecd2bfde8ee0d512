// The scan_printers command, called as the page calls it, on a private /24: it finds its own network through the local
// address, and answers an empty array at once when there is no IPv4 address to scan from: no probe is started, so
// the answer never waits out a probe's time-out. How fast that answer comes is bench/run_scan_empty.sh's.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>

#include "command_harness.hpp"
#include "commands/local_address.hpp"
#include "isolated_net.hpp"
#include "tarvenel/base/fd.hpp"
#include "tarvenel/device/discovery.hpp"

namespace tarvenel::till::commands {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long one probe of the scan waits for a connection: an answer that waited for the scan takes at least this.
constexpr auto PROBE_TIME_OUT = 400ms;

[[maybe_unused]] const bool isolated = test::netns::register_isolation_check();

// A listening socket on port 9100 of `address`, or -1.
int listen_on(const std::string& address) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(9100);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (::bind(fd.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd.fd, 16) != 0) return -1;
    const int out = fd.fd;
    fd.fd = -1;
    return out;
}

till::CommandReply run_scan() {
    test::CommandHarness harness;
    return harness.call("scan_printers");
}

class ScanCommand : public ::testing::Test {
  protected:
    void SetUp() override { test::netns::bring_up(); }
    void TearDown() override { test::netns::tear_down(); }
};

TEST_F(ScanCommand, FindsThePrintersOfTheLocalNetwork) {
    std::deque<Fd> printers;
    for (const char* host : {"10.77.0.2", "10.77.0.10", "10.77.0.100"}) {
        test::netns::add_host(host);
        printers.emplace_back(listen_on(host));
        ASSERT_GE(printers.back().fd, 0) << host;
    }
    ASSERT_EQ(scan_local_address(), boost::asio::ip::make_address("10.77.0.1"));
    EXPECT_EQ(run_scan(), till::CommandReply::value(R"(["10.77.0.10","10.77.0.100","10.77.0.2"])"));
}

TEST_F(ScanCommand, WithoutAnIpv4AddressTheAnswerIsEmptyAtOnce) {
    struct Case {
        std::string name;
        std::vector<std::vector<std::string>> changes;
    };
    const std::vector<Case> cases = {
        {"no address at all", {{"route", "del", "default"}, {"addr", "del", "10.77.0.1/24", "dev", "d0"}}},
        {"IPv6 only",
         {{"route", "del", "default"},
          {"addr", "del", "10.77.0.1/24", "dev", "d0"},
          {"-6", "addr", "add", "fd00::1/64", "dev", "d0", "nodad"},
          {"-6", "route", "add", "default", "dev", "d0"}}},
        {"only a link-local address",
         {{"route", "del", "default"},
          {"addr", "del", "10.77.0.1/24", "dev", "d0"},
          {"addr", "add", "169.254.7.7/16", "dev", "d0"},
          {"route", "add", "default", "dev", "d0"}}},
    };
    for (const Case& c : cases) {
        test::netns::tear_down();
        test::netns::bring_up();
        for (const auto& change : c.changes) test::netns::ip(change);
        EXPECT_EQ(scan_local_address(), std::nullopt) << c.name;
        std::atomic<int> probes_started{0};
        device::set_thread_start_hook_for_tests([&](int) {
            ++probes_started;
            return true;
        });
        const auto start = Clock::now();
        EXPECT_EQ(run_scan(), till::CommandReply::value("[]")) << c.name;
        const auto took = Clock::now() - start;
        device::set_thread_start_hook_for_tests(nullptr);
        EXPECT_EQ(probes_started, 0) << c.name;
        EXPECT_LT(took, PROBE_TIME_OUT) << c.name;
    }
}

}  // namespace
}  // namespace tarvenel::till::commands
