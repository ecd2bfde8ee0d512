// The page's probe of a typed address, through the command dispatcher, against the real store
// server's health route on loopback.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "command_harness.hpp"
#include "pg_fixture.hpp"

namespace tarvenel::till {
namespace {

using test::CommandHarness;

// The port is left at zero when binding, so the system picks a free one, and getsockname tells
// which. The socket never listens and is closed again, so a connection to that port is refused.
uint16_t closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Goes in as the room available and comes back as the length written, so it must be set before
    // the call.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Blanks around the address and a slash after it are dropped. An address that can't be reached
// answers false, while one with nothing left in it, or with a port above 65535, is an error for
// the user to correct.
TEST(ProbeShopCommand, AnswersWhetherTheTypedAddressTakesAConnection) {
    test::TestHttpServer server(test::app_state(test::TestCluster::get().fresh_database()));
    CommandHarness harness;
    struct Case {
        std::string url;
        CommandReply expected;
    } cases[] = {
        {fmt::format(" http://127.0.0.1:{}/ ", server.port()), CommandReply::value("true")},
        {fmt::format("127.0.0.1:{}", closed_port()), CommandReply::value("false")},
        {fmt::format("127.0.0.1\r\n:{}", server.port()), CommandReply::value("false")},
        {" / ", CommandReply::error("Enter the address of the machine running Tarvenel.")},
        {"127.0.0.1:99999", CommandReply::error("`99999` is not a port number.")},
    };
    for (const auto& c : cases) {
        // The JSON library escapes the carriage return and line feed, so they reach the command as
        // part of the address. That case names the live port, so its false comes from the address
        // text.
        EXPECT_EQ(harness.call("probe_shop", nlohmann::json{{"url", c.url}}.dump()), c.expected) << c.url;
    }
}

TEST(ProbeShopCommand, AUrlThatIsNoTextIsRefusedByTheDispatcher) {
    CommandHarness harness;
    for (const char* args : {R"({"url":8787})", "{}"}) {
        auto reply = harness.call("probe_shop", args);
        EXPECT_FALSE(reply.ok) << args;
        // The two calls fail for different reasons, a number and a missing key, so just the part
        // they share is compared.
        EXPECT_TRUE(reply.text.starts_with("invalid arguments for command `probe_shop`, key `url`")) << reply.text;
    }
}

}  // namespace
}  // namespace tarvenel::till
