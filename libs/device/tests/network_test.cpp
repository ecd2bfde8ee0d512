/*
 * Drives print_raw_network against real loopback sockets and checks the bytes that arrive, the
 * outcome text and the time taken. A Listener plays the printer: it picks a free port unless given
 * one, and the test builds the address from that port. Where bytes are compared, receive_one runs
 * on a second thread while the test thread sends, and the join must come before the received
 * string is read, because both threads share it. The failure tests shape the peer instead: closed,
 * never reading, with a full accept queue, or resetting. The last test runs itself again in a
 * separate network namespace so that it can bind a fixed port.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <thread>

#include "tarvenel/base/fd.hpp"
#include "tarvenel/base/process.hpp"
#include "tarvenel/device/transport.hpp"
#include "transport_text.hpp"

namespace tarvenel::device {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A listener on loopback standing in for a raw 9100 printer.
struct Listener {
    Fd fd;
    int port = 0;
    // With fixed_port 0 the kernel chooses a free port, which getsockname reads back into port
    // after the bind. If the bind or the listen fails, the descriptor is reset, so ok() turns
    // false and port stays 0.
    explicit Listener(int family = AF_INET, int backlog = 16, int rcvbuf = 0, int fixed_port = 0) {
        fd.fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fd.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // Set before listen, because accepted connections take their receive buffer size from the
        // listening socket.
        if (rcvbuf) ::setsockopt(fd.fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        sockaddr_storage ss{};
        socklen_t len;
        if (family == AF_INET6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            a->sin6_port = htons(static_cast<std::uint16_t>(fixed_port));
            len = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&ss);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a->sin_port = htons(static_cast<std::uint16_t>(fixed_port));
            len = sizeof *a;
        }
        if (::bind(fd.fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd.fd, backlog) != 0) {
            fd.reset();
            return;
        }
        ::getsockname(fd.fd, reinterpret_cast<sockaddr*>(&ss), &len);
        port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                        : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    }
    bool ok() const { return fd.fd >= 0; }

    // Accepts one connection and reads it to its end.
    std::string receive_one() const {
        // Blocks until a client connects, and the loop below ends only when the sender closes or a
        // read fails. Called on the sending thread before the send, it would wait forever.
        Fd c(::accept(fd.fd, nullptr, nullptr));
        std::string got;
        char buf[65536];
        for (ssize_t n; (n = ::read(c.fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
        return got;
    }
};

// The low byte of i * 131 alone would repeat every 256 bytes, so the shifted index is mixed in:
// byte 0 is 0x00, while byte 256 is 0x00 ^ 0x01 = 0x01. A lost or swapped 256-byte block therefore
// shows up in a comparison.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131) ^ (i >> 8));
    return s;
}

TEST(NetworkPrinter, TheExactBytesArriveWhateverTheAddressForm) {
    Listener v4;
    ASSERT_TRUE(v4.ok());
    const std::string data = pattern(300000);
    // The second form wraps the address in a space, a no-break space, a tab and an ideographic
    // space, so trimming has to cover Unicode white space as well as ASCII.
    for (const std::string& address :
         {"127.0.0.1:" + std::to_string(v4.port), " \u00A0localhost:" + std::to_string(v4.port) + "\t\u3000"}) {
        std::string got;
        std::thread peer([&] { got = v4.receive_one(); });
        EXPECT_EQ(print_raw_network(address, as_bytes(data)), std::nullopt) << address;
        peer.join();
        EXPECT_EQ(got, data) << address;
    }
    // An empty payload must still open and close a connection. The starting text proves that
    // receive_one ran and returned nothing; without a connection the join would hang.
    std::string got = "untouched";
    std::thread peer([&] { got = v4.receive_one(); });
    EXPECT_EQ(print_raw_network("127.0.0.1:" + std::to_string(v4.port), {}), std::nullopt);
    peer.join();
    EXPECT_EQ(got, "");
}

TEST(NetworkPrinter, BracketedIpv6WithAPort) {
    Listener v6(AF_INET6);
    if (!v6.ok()) GTEST_SKIP() << "no IPv6 on the loopback interface";
    std::string got;
    std::thread peer([&] { got = v6.receive_one(); });
    EXPECT_EQ(print_raw_network("[::1]:" + std::to_string(v6.port), as_bytes("abc")), std::nullopt);
    peer.join();
    EXPECT_EQ(got, "abc");
}

TEST(NetworkPrinter, AddressesThatNoPrinterCouldHave) {
    struct Case {
        std::string address;
        std::string text;
    };
    // The expected texts quote the address after trimming, so " h: " appears as "h:". Ports 0 and
    // 65536 lie just outside the valid range 1 to 65535. An address of nothing but white space
    // counts as no printer at all and gets the other text.
    const std::vector<Case> cases = {
        {"::1", "device receipt-printer reported: ::1 is not an address a printer could have"},
        {" h: ", "device receipt-printer reported: h: is not an address a printer could have"},
        {"h:http", "device receipt-printer reported: h:http is not an address a printer could have"},
        {"h:0", "device receipt-printer reported: h:0 is not an address a printer could have"},
        {"h:65536", "device receipt-printer reported: h:65536 is not an address a printer could have"},
        {":9100", "device receipt-printer reported: :9100 is not an address a printer could have"},
        {"[::1]", "device receipt-printer reported: [::1] is not an address a printer could have"},
        {"no-such-host.invalid",
         "device receipt-printer reported: no-such-host.invalid is not an address a printer could have"},
        {"", "device receipt-printer is not connected"},
        {" \t\n\u00A0\u2003", "device receipt-printer is not connected"},
    };
    for (const Case& c : cases) EXPECT_EQ(text_of(print_raw_network(c.address, as_bytes("x"))), c.text) << c.address;
}

TEST(NetworkPrinter, ARefusedConnectionNamesTheAddress) {
    int port;
    {
        // The kernel hands out a free port, and leaving this scope closes the listener, so the
        // connection below meets a port where nobody listens.
        Listener closed;
        port = closed.port;
    }
    const std::string at = "127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(text_of(print_raw_network(at, as_bytes("x"))),
              "device receipt-printer at " + at + ": Connection refused is not connected");
}

TEST(NetworkPrinter, APeerThatNeverReadsStallsTheSendFor2Seconds) {
    // The connection is never accepted by the test, yet the connect succeeds because the kernel
    // completes it into the backlog. The small receive buffer then fills quickly.
    Listener slow(AF_INET, 16, 4096);
    ASSERT_TRUE(slow.ok());
    const std::string at = "127.0.0.1:" + std::to_string(slow.port);
    const auto start = Clock::now();
    // 8 << 20 is 8388608 bytes, meant to be more than the socket buffers on both sides hold, so
    // the send has to stall.
    const auto error = print_raw_network(at, as_bytes(std::string(8 << 20, 'x')));
    const auto took = Clock::now() - start;
    // This is the system's text for EAGAIN, which a blocking send gives when its timeout passes
    // without progress.
    EXPECT_EQ(text_of(error), "device receipt-printer at " + at + " reported: Resource temporarily unavailable");
    // The lower bound sits slightly under 2 seconds to allow for timer rounding; the upper one
    // leaves room for a loaded machine.
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 10s);
}

TEST(NetworkPrinter, AnUnansweredConnectTimesOutAfter2Seconds) {
    // A backlog of 0 keeps the accept queue as short as the system allows, so few connections are
    // needed to fill it.
    Listener full(AF_INET, 0);
    ASSERT_TRUE(full.ok());
    // Fill the accept queue until a connection attempt is no longer answered.
    std::deque<Fd> fillers;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(full.port));
    bool hanging = false;
    for (int i = 0; i < 16 && !hanging; ++i) {
        // The sockets are non-blocking so that connect returns at once, and they stay in the deque
        // because closing one could free its place in the queue.
        fillers.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        ::connect(fillers.back().fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // A finished connect makes the socket writable. A poll that returns 0 after 300 ms means
        // this attempt got no answer, so the next connect will hang too.
        pollfd p{fillers.back().fd, POLLOUT, 0};
        hanging = ::poll(&p, 1, 300) == 0;
    }
    ASSERT_TRUE(hanging) << "the accept queue never filled";
    const std::string at = "127.0.0.1:" + std::to_string(full.port);
    const auto start = Clock::now();
    EXPECT_EQ(text_of(print_raw_network(at, as_bytes("x"))), "device receipt-printer at " + at + " timed out");
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 5s);
}

TEST(NetworkPrinter, AResetConnectionIsAnErrorNotASignal) {
    Listener rude;
    ASSERT_TRUE(rude.ok());
    std::thread peer([&] {
        Fd c(::accept(rude.fd.fd, nullptr, nullptr));
        char buf[1024];
        (void)::read(c.fd, buf, sizeof buf);
        // Lingering switched on with a time of 0 makes the close at the end of this thread send a
        // reset instead of an orderly end of stream.
        const linger abort_close{1, 0};
        ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &abort_close, sizeof abort_close);
    });
    const std::string at = "127.0.0.1:" + std::to_string(rude.port);
    // The payload is large so that sending is still under way when the reset arrives. A write to a
    // broken connection can raise SIGPIPE, which by default would end the whole test process.
    const std::string text = text_of(print_raw_network(at, as_bytes(std::string(8 << 20, 'x'))));
    peer.join();
    // Which text appears depends on timing: the reset may be reported itself, or a later write may
    // find the connection already gone.
    EXPECT_TRUE(text == "device receipt-printer at " + at + " reported: Connection reset by peer" ||
                text == "device receipt-printer at " + at + " reported: Broken pipe")
        << text;
}

// Port 9100 is only ever used inside a network namespace of the test's own: the machine may
// have a printer, or anything else, listening there.
TEST(NetworkPrinter, WithoutAPortTheRawPrintingPortIsUsed) {
    // Without the variable this is the outer run, which starts the same binary under unshare with
    // only this test selected, and judges its output. With it, the body below the block runs
    // inside the new namespace.
    if (std::getenv("TARVENEL_TEST_IN_NETNS") == nullptr) {
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        ::setenv("TARVENEL_TEST_IN_NETNS", "1", 1);
        const auto inside =
            process::run("/usr/bin/unshare",
                         {"--net", "--", self, "--gtest_filter=NetworkPrinter.WithoutAPortTheRawPrintingPortIsUsed"},
                         std::chrono::seconds(30));
        ::unsetenv("TARVENEL_TEST_IN_NETNS");
        // Making a namespace needs rights that the user may lack, so that failure skips the test
        // instead of failing it.
        if (inside.start_error || inside.output.find("unshare failed") != std::string::npos)
            GTEST_SKIP() << "cannot make a network namespace: " << inside.start_error.value_or(inside.output);
        EXPECT_EQ(inside.exit_code, 0) << inside.output;
        // The exit code alone is not enough: a run whose filter matched nothing, or whose test was
        // skipped, also exits with 0.
        EXPECT_NE(inside.output.find("[  PASSED  ] 1 test"), std::string::npos) << inside.output;
        return;
    }
    // A new namespace starts with its loopback interface down.
    Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "lo");
    ASSERT_EQ(::ioctl(s.fd, SIOCGIFFLAGS, &ifr), 0);
    // The flags were read first so that only IFF_UP is added and the others keep their values.
    ifr.ifr_flags |= IFF_UP;
    ASSERT_EQ(::ioctl(s.fd, SIOCSIFFLAGS, &ifr), 0);
    Listener printer(AF_INET, 16, 0, 9100);
    ASSERT_TRUE(printer.ok());
    std::string got;
    std::thread peer([&] { got = printer.receive_one(); });
    EXPECT_EQ(print_raw_network("  127.0.0.1 ", as_bytes("receipt")), std::nullopt);
    peer.join();
    EXPECT_EQ(got, "receipt");
}

}  // namespace
}  // namespace tarvenel::device
