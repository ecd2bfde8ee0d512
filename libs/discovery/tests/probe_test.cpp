/*
 * Checks how a typed address becomes a host and port, and what probing that address answers. The
 * ProbeTargetTable cases call probe_target alone and need no network. The other tests call
 * probe_shop_now, mostly against a SilentListener on loopback, whose waiting connections show
 * whether the probe really connected. A probe answers true or false for a usable address and a
 * refusal text for one that cannot be read.
 */
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tarvenel/discovery/find.hpp"

namespace tarvenel::discovery {
namespace {

struct TargetCase {
    const char* label;
    std::string typed;
    // The comparison covers which alternative is held as well as its value, so a refusal can never
    // pass for a target.
    std::variant<ProbeTarget, ProbeRefusal> expected;
};

class ProbeTargetTable : public ::testing::TestWithParam<TargetCase> {};

TEST_P(ProbeTargetTable, ReadsTheTypedAddress) { EXPECT_EQ(probe_target(GetParam().typed), GetParam().expected); }

// The refusal quotes the port text between backticks; with no text after the colon nothing stands
// between them.
const ProbeRefusal EMPTY_PORT{"`` is not a port number."};
const ProbeRefusal ENTER{"Enter the address of the machine running Tarvenel."};

INSTANTIATE_TEST_SUITE_P(
    Texts, ProbeTargetTable,
    ::testing::Values(TargetCase{"https_slash_blanks", " \thttps://192.168.1.20:8787/ \u00a0",
                                 ProbeTarget{"192.168.1.20", 8787}},
                      TargetCase{"bare_name", "shop-pc", ProbeTarget{"shop-pc", 8787}},
                      TargetCase{"plus_port", "192.168.1.20:+80", ProbeTarget{"192.168.1.20", 80}},
                      TargetCase{"path_dropped", "192.168.1.20/setup", ProbeTarget{"192.168.1.20", 8787}},
                      TargetCase{"empty_port", "192.168.1.20:", EMPTY_PORT},
                      TargetCase{"port_too_big", "192.168.1.20:99999", ProbeRefusal{"`99999` is not a port number."}},
                      TargetCase{"lone_plus", "192.168.1.20:+", ProbeRefusal{"`+` is not a port number."}},
                      TargetCase{"minus", "192.168.1.20:-1", ProbeRefusal{"`-1` is not a port number."}},
                      TargetCase{"port_65535", "shop:65535", ProbeTarget{"shop", 65535}},
                      TargetCase{"port_zero", "shop:0", ProbeTarget{"shop", 0}},
                      TargetCase{"scheme_alone", "http://", EMPTY_PORT}, TargetCase{"single_slash", "/", ENTER},
                      TargetCase{"blanks_only", "  \u3000 ", ENTER}, TargetCase{"empty", "", ENTER},
                      TargetCase{"capital_scheme", "HTTP://shop-pc", EMPTY_PORT},
                      TargetCase{"colon_first", ":8787", ProbeTarget{":8787", 8787}},
                      TargetCase{"repeated_schemes", "http://http://https://shop:81", ProbeTarget{"shop", 81}},
                      TargetCase{"ipv6_last_colon", "[fe80::1]:9000", ProbeTarget{"[fe80::1]", 9000}}),
    [](const auto& info) { return std::string(info.param.label); });

// A loopback listener that accepts and never sends anything.
class SilentListener {
  public:
    // The port is left at zero, so the system picks a free one and getsockname reads it back.
    // Tests therefore never compete for a fixed port.
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // The kernel completes connections into this queue by itself, so a peer sees an open
        // connection although accept is never called.
        EXPECT_EQ(::listen(fd_, 16), 0);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    uint16_t port() const { return port_; }
    // A listening socket polls as readable while a connection waits in its queue. The wait ends
    // after 200 ms, so a false answer costs that whole time.
    bool has_connection() const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 200) == 1;
    }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// Gives a port that was bound a moment ago and has no listener any more, so that connecting to it
// is refused.
uint16_t closed_port() {
    SilentListener gone;
    return gone.port();  // the listener closes when this returns
}

TEST(ProbeShop, AnyProgramThatAcceptsTheConnectionCountsAsReached) {
    SilentListener listener;
    // The listener sends no byte, so true can rest on the opened connection alone, not on a reply.
    EXPECT_EQ(probe_shop_now(fmt::format("http://127.0.0.1:{}/", listener.port())), ProbeAnswer{true});
    EXPECT_TRUE(listener.has_connection());
}

struct UnreachableCase {
    const char* label;
    std::string typed;
};

class ProbeUnreachable : public ::testing::TestWithParam<UnreachableCase> {};

TEST_P(ProbeUnreachable, AnswersFalseWithinTheLimit) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(probe_shop_now(GetParam().typed), ProbeAnswer{false});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// Names under .invalid are reserved and never resolve. ":8787" is readable as an address, so it
// reaches the probe and answers false instead of a refusal.
INSTANTIATE_TEST_SUITE_P(Probes, ProbeUnreachable,
                         ::testing::Values(UnreachableCase{"refused", fmt::format("127.0.0.1:{}", closed_port())},
                                           UnreachableCase{"unresolvable", "no-such-shop.invalid"},
                                           UnreachableCase{"colon_host", ":8787"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ProbeShop, RefusesAHostThatCouldSplitAHeaderWithoutConnecting) {
    SilentListener listener;
    // The port belongs to a live listener, so a host let through could really connect. The tab
    // stands before the colon, where trimming the ends of the typed text does not reach it. The
    // literal is split after \x01 because a hex escape takes in every hex digit that follows.
    for (const std::string host : {"127.0.0.1\r\nX-Injected: 1", "user@127.0.0.1", "127.0.0.1\t",
                                   "127.0.\x01"
                                   "0.1"}) {
        EXPECT_EQ(probe_shop_now(fmt::format("{}:{}", host, listener.port())), ProbeAnswer{false}) << host;
    }
    // Checked once after the loop: a connection from any of the four hosts would still be waiting
    // in the queue.
    EXPECT_FALSE(listener.has_connection());
}

TEST(ProbeShop, TextThatIsNoAddressAnswersTheRefusal) {
    EXPECT_EQ(probe_shop_now("  "), ProbeAnswer{ENTER});
    EXPECT_EQ(probe_shop_now("shop:x"), ProbeAnswer{ProbeRefusal{"`x` is not a port number."}});
}

}  // namespace
}  // namespace tarvenel::discovery
