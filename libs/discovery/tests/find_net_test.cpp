/*
 * Runs the searching side against a network made of two linked namespaces, one for the shops and
 * one for the till that looks for them. Most answers come from a raw responder fed with hand-made
 * records, which allows names and addresses a real server would not send. The search runs in the
 * till's namespace and comes back as JSON text, so the tests compare whole strings and with them
 * the order of the fields. Where a store server program is configured, the last tests start it for
 * real and check that it is found, or stays silent when told to.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

// clang-format off
#include <utility>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
// clang-format on

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "netns.hpp"
#include "raw_mdns.hpp"
#include "tarvenel/discovery/find.hpp"
#include "test_path.hpp"
#include "waits.hpp"

namespace tarvenel::discovery {
namespace {

using namespace std::chrono_literals;
using test::netns::ipv4;
using test::netns::link;
using test::netns::Namespace;
using test::netns::run_in;
using test::netns::StopSignal;
using test::netns::Worker;
namespace mdns = test::mdns;

class Network : public ::testing::Test {
  protected:
    void SetUp() override {
        TARVENEL_NEED_NETNS();
        shops_ = std::make_unique<Namespace>();
        till_ = std::make_unique<Namespace>();
        link(*shops_, "a0", "10.77.0.1/24", *till_, "b0", "10.77.0.2/24");
        // IPv6 answers must be reachable in principle; the till only writes them out.
        shops_->ip({"addr", "add", "2001:db8::1/64", "dev", "a0", "nodad"});
        // "nodad" skips duplicate address detection, which would otherwise hold the address back
        // for a while after it is added.
        till_->ip({"addr", "add", "2001:db8::2/64", "dev", "b0", "nodad"});
    }

    // A raw responder in the shops' namespace answering with `answers` until finish().
    Worker responder(std::vector<mdns::Answer> answers) {
        // The answers are captured by value, since the worker outlives this call.
        return Worker(*shops_, [answers](const StopSignal& stop) {
            mdns::respond(ipv4("10.77.0.1"), answers, stop);
            return std::string();
        });
    }

    std::string find_from_till() {
        // The result has to leave the namespace as text, so it is turned into JSON inside.
        return run_in(*till_, [] { return found_shops_json(find_shops_now()); });
    }

    std::unique_ptr<Namespace> shops_, till_;
};

// The records of one shop: pointer, service and text record, then the addresses in the order
// given. An empty list describes a second service on a host whose address is sent elsewhere.
std::vector<mdns::Answer> shop(const std::string& instance, const std::string& host, uint16_t port,
                               std::vector<mdns::Answer> addresses) {
    std::vector<mdns::Answer> out{mdns::ptr(instance), mdns::srv(instance, host, port), mdns::txt(instance)};
    out.insert(out.end(), addresses.begin(), addresses.end());
    return out;
}

std::vector<mdns::Answer> operator+(std::vector<mdns::Answer> a, const std::vector<mdns::Answer>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct FindCase {
    const char* label;
    std::vector<mdns::Answer> answers;
    std::string expected;
    std::vector<mdns::Answer> other_responder = {};  // a second machine, answering in packets of its own
};

class FindShops : public Network, public ::testing::WithParamInterface<FindCase> {};

TEST_P(FindShops, ListsWhatTheNetworkAnnounces) {
    Worker answering = responder(GetParam().answers);
    // Stays empty for cases with a single machine. It is declared outside the `if` so that the
    // second responder lives through the search.
    std::optional<Worker> other;
    if (!GetParam().other_responder.empty())
        other.emplace(*shops_, [answers = GetParam().other_responder](const StopSignal& stop) {
            mdns::respond(ipv4("10.77.0.1"), answers, stop);
            return std::string();
        });
    // One search of about two seconds has to hear both responders.
    EXPECT_EQ(find_from_till(), GetParam().expected);
    answering.finish();
}

const std::string SHOP_A = R"([{"name":"SHOP-A","url":"http://10.77.0.1:8787"}])";

// Beyond the plain case these pin down what collect() decides: IPv4 wins even when IPv6 came
// first, IPv6 is written in brackets, unusable addresses give no shop, and two services on one
// host give one entry. In the last case a name that isn't UTF-8 is dropped without costing the
// other machine its place, and the doubled ".local" of that machine is taken off entirely.
INSTANTIATE_TEST_SUITE_P(
    Answers, FindShops,
    ::testing::Values(
        FindCase{"ipv4_only", shop("Shop A", "SHOP-A.local", 8787, {mdns::a("SHOP-A.local", "10.77.0.1")}), SHOP_A},
        FindCase{"ipv4_chosen_over_an_earlier_ipv6",
                 shop("Shop A", "SHOP-A.local", 8787,
                      {mdns::aaaa("SHOP-A.local", "2001:db8::1"), mdns::a("SHOP-A.local", "10.77.0.1")}),
                 SHOP_A},
        FindCase{"ipv6_only_in_brackets",
                 shop("Shop A", "SHOP-A.local", 9000, {mdns::aaaa("SHOP-A.local", "2001:db8::1")}),
                 R"([{"name":"SHOP-A","url":"http://[2001:db8::1]:9000"}])"},
        FindCase{"loopback_and_link_local_only",
                 shop("Shop A", "SHOP-A.local", 8787,
                      {mdns::a("SHOP-A.local", "127.0.0.1"), mdns::a("SHOP-A.local", "169.254.3.3"),
                       mdns::aaaa("SHOP-A.local", "::1"), mdns::aaaa("SHOP-A.local", "fe80::1")}),
                 "[]"},
        FindCase{"one_host_behind_two_services",
                 shop("Shop A", "SHOP-A.local", 8787, {mdns::a("SHOP-A.local", "10.77.0.1")}) +
                     shop("Shop A backup", "SHOP-A.local", 8787, {}),
                 SHOP_A},
        FindCase{"host_name_not_utf8_dropped",
                 shop("Bad", "\xff\xfe.local", 8787, {mdns::a("\xff\xfe.local", "10.77.0.1")}),
                 R"([{"name":"SHOP-B","url":"http://10.77.0.1:8787"}])",
                 shop("Shop B", "SHOP-B.local.local", 8787, {mdns::a("SHOP-B.local.local", "10.77.0.1")})}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Network, NothingAnnouncedAnswersAnEmptyListAfterTheFullTwoSeconds) {
    // Timed inside the namespace. The lower bound shows that the search waits out its whole
    // collection time even when nobody answers.
    const auto answer = test::netns::run_timed_in(*till_, [] { return found_shops_json(find_shops_now()); });
    EXPECT_EQ(answer.text, "[]");
    EXPECT_GE(answer.milliseconds, 2000);
    // Later than half a second past them only as far as a busy machine makes it.
    EXPECT_LE(answer.milliseconds, 2000 + test::scaled(500ms).count());
}

TEST_F(Network, TwoSearchesAtOnceEachFindTheShopAndTheRuntimeKeepsRunning) {
    Worker answering = responder(shop("Shop A", "SHOP-A.local", 8787, {mdns::a("SHOP-A.local", "10.77.0.1")}));
    const std::string answer = run_in(*till_, [] {
        boost::asio::io_context io;  // one thread: the searches must not hold it
        std::string first, second;
        // An answer is at least "[]", so an empty string means that search has not answered yet.
        int ticks_before_answers = 0;
        find_shops(io.get_executor(), [&](std::vector<FoundShop> shops) { first = found_shops_json(shops); });
        find_shops(io.get_executor(), [&](std::vector<FoundShop> shops) { second = found_shops_json(shops); });
        // Due at 500 ms, well before the searches end at 2000 ms. It counts 1 only if the single
        // thread was free to run it while neither had answered.
        boost::asio::steady_timer tick(io, 500ms);
        tick.async_wait([&](const boost::system::error_code&) {
            if (first.empty() && second.empty()) ++ticks_before_answers;
        });
        io.run();
        return first + "\n" + second + "\n" + std::to_string(ticks_before_answers);
    });
    answering.finish();
    // The same list twice, then the one tick: the searches neither share results nor disturb each
    // other.
    EXPECT_EQ(answer, SHOP_A + "\n" + SHOP_A + "\n1");
}

#ifdef TARVENEL_STORE_SERVER
class RealStoreServer : public Network {
  protected:
    // The headless server in the shops' namespace, with `extra` on its command line; stopped and
    // its folder removed by stop_server().
    void start_server(const char* extra = nullptr) {
        // The process id in the name keeps test runs going on at the same time out of each other's
        // folder.
        data_ = std::filesystem::temp_directory_path() / ("find-store-" + std::to_string(::getpid()));
        std::filesystem::create_directories(data_);
        const std::string program = test::test_path(TARVENEL_STORE_SERVER).string();
        // The child sets HOSTNAME before it becomes the server, which fixes the name the test
        // looks for whatever machine it runs on.
        server_.emplace(*shops_, [data = data_, extra, program](const StopSignal&) -> std::string {
            ::setenv("HOSTNAME", "SHOP-REAL", 1);
            ::setenv("TARVENEL_LOG", "warn", 1);
            // Kept in a variable because the call below needs its characters until the program is
            // replaced. When `extra` is null it ends the argument list itself and the last nullptr
            // is not read. The call returns only on failure, which is why the line after it
            // reports one.
            const std::string data_dir = data.string();
            ::execl(program.c_str(), program.c_str(), "--data-dir", data_dir.c_str(), extra, nullptr);
            return "exec failed";
        });
    }
    void stop_server() {
        // The server is stopped before its folder is removed, or it could still be writing there.
        server_->stop();
        server_.reset();
        std::filesystem::remove_all(data_);
    }
    // Whether the server's port takes a connection from the till's namespace.
    bool serving() {
        // Connects from the till's side, so a yes means that the link works and the port is open
        // to the network, not just to the server's own machine.
        return run_in(*till_, [] {
                   const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                   sockaddr_in to{};
                   to.sin_family = AF_INET;
                   to.sin_port = htons(8787);
                   to.sin_addr = ipv4("10.77.0.1");
                   const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
                   ::close(fd);
                   return std::string(ok ? "yes" : "no");
               }) == "yes";
    }

    std::filesystem::path data_;
    std::optional<Worker> server_;
};

// The headless store server announces itself at its start; a till on the network finds it.
TEST_F(RealStoreServer, FindsItWithItsAddress) {
    start_server();
    std::string found;
    // The server takes a while to start, so the search is repeated. An attempt lasts two seconds,
    // which gives the server about 40 seconds over 20 attempts.
    for (int attempt = 0; attempt < 20 && found.find("SHOP-REAL") == std::string::npos; ++attempt) {
        found = find_from_till();
    }
    // Stopped before the comparison, so a failure leaves neither the process nor its folder
    // behind.
    stop_server();
    EXPECT_EQ(found, R"([{"name":"SHOP-REAL","url":"http://10.77.0.1:8787"}])");
}

// With --no-announce the server serves the network but answers no query for the shops.
TEST_F(RealStoreServer, NoAnnounceLeavesTheNetworkSilent) {
    start_server("--no-announce");
    bool up = false;
    // Silence proves something only once the server is up. With 100 ms between attempts it gets at
    // least 60 seconds to take a connection.
    for (int attempt = 0; attempt < 600 && !up; ++attempt) {
        up = serving();
        if (!up) std::this_thread::sleep_for(100ms);
    }
    const auto records =
        mdns::parse_lines(run_in(*till_, [] { return mdns::lines(mdns::query_shops(ipv4("10.77.0.2"), test::scaled(3s))); }));
    const std::string found = find_from_till();
    stop_server();
    // Held back until after stop_server(), because a failing ASSERT leaves the test at once and
    // would skip the clean-up.
    ASSERT_TRUE(up) << "the server never took a connection";
    std::string from_shop;
    for (const auto& r : records) {
        // Only packets sent from the shop's address count. Listing them in full shows, on failure,
        // what the server did send.
        if (r.source == "10.77.0.1") from_shop += r.line() + "\n";
    }
    EXPECT_EQ(from_shop, "");
    EXPECT_EQ(found, "[]");
}
#endif

}  // namespace
}  // namespace tarvenel::discovery
