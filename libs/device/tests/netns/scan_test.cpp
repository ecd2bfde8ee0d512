// Printer scans on a private /24 (10.77.0.0/24, this machine being .1): listeners on port 9100
// stand in for printers, every other host stays silent.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <deque>
#include <thread>

#include "isolated_net.hpp"
#include "tarvenel/base/fd.hpp"
#include "tarvenel/device/discovery.hpp"

namespace tarvenel::device {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace ip = boost::asio::ip;

[[maybe_unused]] const bool isolated = test::netns::register_isolation_check();

// A listening socket on port 9100 of `address`, or -1.
int listen_on(const std::string& address, int backlog = 16) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    ::setsockopt(fd.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(9100);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (::bind(fd.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd.fd, backlog) != 0) return -1;
    const int out = fd.fd;
    fd.fd = -1;
    return out;
}

// Connections that fill the listener's accept queue until a new one is no longer answered.
std::deque<Fd> fill_accept_queue(const std::string& address) {
    std::deque<Fd> fillers;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(9100);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    for (int i = 0; i < 16; ++i) {
        fillers.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        ::connect(fillers.back().fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        pollfd p{fillers.back().fd, POLLOUT, 0};
        if (::poll(&p, 1, 300) == 0) return fillers;
    }
    ADD_FAILURE() << "the accept queue never filled";
    return fillers;
}

class Scan : public ::testing::Test {
  protected:
    std::deque<Fd> printers;

    void SetUp() override {
        test::netns::bring_up();
        for (const char* host : {"10.77.0.2", "10.77.0.10", "10.77.0.100", "10.77.0.50"}) test::netns::add_host(host);
        for (const char* host : {"10.77.0.2", "10.77.0.10", "10.77.0.100"}) {
            printers.emplace_back(listen_on(host));
            ASSERT_GE(printers.back().fd, 0) << host;
        }
    }
    void TearDown() override {
        set_thread_start_hook_for_tests(nullptr);
        printers.clear();
        test::netns::tear_down();
    }
};

const std::vector<std::string> FOUND = {"10.77.0.10", "10.77.0.100", "10.77.0.2"};

TEST_F(Scan, FindsTheListenersSortedAsTextInOneTimeOut) {
    Fd full(listen_on("10.77.0.50", 0));
    ASSERT_GE(full.fd, 0);
    const auto fillers = fill_accept_queue("10.77.0.50");
    // Any address of the /24 names the same network; this machine's own .1 is probed too. One
    // probe after another would take 254 time-outs (over 100 s); a few time-outs, even on a
    // loaded machine, means they ran side by side.
    auto quickest = Clock::duration::max();
    for (const char* local : {"10.77.0.1", "10.77.0.200"}) {
        const auto start = Clock::now();
        EXPECT_EQ(scan_subnet_for_printers(ip::make_address(local)), FOUND) << local;
        const auto took = Clock::now() - start;
        EXPECT_GE(took, 350ms) << local;  // the silent hosts were waited for
        quickest = std::min(quickest, took);
    }
    EXPECT_LT(quickest, 3000ms);
}

TEST_F(Scan, AProbeAnswersOnlyAPortThatAccepts) {
    struct Case {
        std::string address;
        std::optional<std::string> found;
        std::chrono::milliseconds at_least;
    };
    const std::vector<Case> cases = {
        {"10.77.0.2", "10.77.0.2", 0ms},
        {"10.77.0.50", std::nullopt, 0ms},    // ours, nothing listening: refused at once
        {"10.77.0.77", std::nullopt, 390ms},  // no one there: the time-out
    };
    for (const Case& c : cases) {
        const auto start = Clock::now();
        EXPECT_EQ(probe_printer_port(ip::make_address_v4(c.address), 400ms), c.found) << c.address;
        const auto took = Clock::now() - start;
        EXPECT_GE(took, c.at_least) << c.address;
        EXPECT_LT(took, 1000ms) << c.address;
    }
}

TEST_F(Scan, NoAddressOrAnIpv6OneScansNothing) {
    for (const std::optional<ip::address>& local :
         {std::optional<ip::address>(), std::optional<ip::address>(ip::make_address("fd00::1"))}) {
        const auto start = Clock::now();
        EXPECT_TRUE(scan_subnet_for_printers(local).empty());
        EXPECT_LT(Clock::now() - start, 50ms);
    }
}

TEST_F(Scan, AThreadThatCannotStartGivesAnEmptyListAndLeavesNoThread) {
    const int baseline = test::netns::thread_count();
    int asked = 0;
    set_thread_start_hook_for_tests([&](int host) {
        ++asked;
        return host != 100;
    });
    const auto start = Clock::now();
    EXPECT_TRUE(scan_subnet_for_printers(ip::make_address("10.77.0.1")).empty());
    EXPECT_LT(Clock::now() - start, 1500ms);
    EXPECT_EQ(asked, 100);
    EXPECT_EQ(test::netns::thread_count(), baseline);
    // The next scan is whole again.
    set_thread_start_hook_for_tests(nullptr);
    EXPECT_EQ(scan_subnet_for_printers(ip::make_address("10.77.0.1")), FOUND);
}

}  // namespace
}  // namespace tarvenel::device
