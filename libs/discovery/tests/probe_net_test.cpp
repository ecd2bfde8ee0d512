#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "netns.hpp"
#include "tarvenel/discovery/find.hpp"
#include "waits.hpp"

namespace tarvenel::discovery {
namespace {

// A listener whose accept queue is full drops every further SYN: the connection neither opens nor
// fails, so only the probe's own time limit can end it.
TEST(ProbeShopNet, AnAddressThatNeverAnswersTheConnectionIsFalseAfterAboutThreeSeconds) {
    TARVENEL_NEED_NETNS();
    test::netns::Namespace quiet;
    const auto answer = test::netns::run_timed_in(quiet, [] {
        int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 0) != 0) {
            return std::string("listener failed");
        }
        socklen_t length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        // Fill the queue; nobody ever accepts.
        for (int i = 0; i < 2; ++i) {
            int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
        ::usleep(200 * 1000);
        const auto probed = probe_shop_now("127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
        return std::string(std::get<bool>(probed) ? "true" : "false");
    });
    EXPECT_EQ(answer.text, "false");
    EXPECT_GE(answer.milliseconds, 3000 + 200);
    EXPECT_LE(answer.milliseconds, 3000 + 200 + test::scaled(std::chrono::milliseconds(1300)).count());
}

}  // namespace
}  // namespace tarvenel::discovery
