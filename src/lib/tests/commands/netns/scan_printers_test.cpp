// The scan_printers command on a private /24: it finds its own network through the local
// address, and answers an empty array at once when there is no IPv4 address to scan from.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <future>

#include "commands/local_address.hpp"
#include "commands/printing.hpp"
#include "netns.hpp"
#include "tarvenel/base/fd.hpp"
#include "tarvenel/store/runtime.hpp"

namespace tarvenel::till::commands {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

[[maybe_unused]] const bool isolated = test::netns::register_isolation_check();

Fd listen_on(const std::string& address) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(9100);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (::bind(fd.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd.fd, 16) != 0) fd.reset();
    return fd;
}

CommandReply run_scan() {
    std::promise<CommandReply> done;
    PrintingContext ctx{
        {}, [](std::function<void()> work) { store::Runtime::shared().spawn_blocking(std::move(work)); }, nullptr};
    scan_printers(ctx, [&](CommandReply r) { done.set_value(std::move(r)); });
    auto answer = done.get_future();
    EXPECT_EQ(answer.wait_for(10s), std::future_status::ready);
    return answer.get();
}

class ScanCommand : public ::testing::Test {
  protected:
    void SetUp() override { test::netns::bring_up(); }
    void TearDown() override { test::netns::tear_down(); }
};

TEST_F(ScanCommand, FindsThePrintersOfTheLocalNetwork) {
    std::vector<Fd> printers;
    for (const char* host : {"10.77.0.2", "10.77.0.10", "10.77.0.100"}) {
        test::netns::add_host(host);
        printers.push_back(listen_on(host));
        ASSERT_GE(printers.back().fd, 0) << host;
    }
    ASSERT_EQ(scan_local_address(), boost::asio::ip::make_address("10.77.0.1"));
    const CommandReply reply = run_scan();
    EXPECT_EQ(reply.error, std::nullopt);
    EXPECT_EQ(reply.value.dump(), R"(["10.77.0.10","10.77.0.100","10.77.0.2"])");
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
        const auto start = Clock::now();
        const CommandReply reply = run_scan();
        EXPECT_LT(Clock::now() - start, 100ms) << c.name;
        EXPECT_EQ(reply.value.dump(), "[]") << c.name;
        EXPECT_EQ(reply.error, std::nullopt) << c.name;
    }
}

}  // namespace
}  // namespace tarvenel::till::commands
