/*
 * Runs the announcing side in network namespaces joined by virtual links and checks what really
 * travels between them. A worker in the shop's namespace announces and captures its log, while a
 * raw query from a neighbouring namespace collects the answers. The log comes back only from
 * finish(), so the tests query first, then finish, then compare packets and log. The tests cover
 * the choice of address, the records and their lifetimes, separate networks, and names that can't
 * be announced.
 */
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "captured_log.hpp"
#include "netns.hpp"
#include "raw_mdns.hpp"
#include "waits.hpp"
#include "tarvenel/discovery/announce.hpp"

namespace tarvenel::discovery {
namespace {

using namespace std::chrono_literals;
using test::netns::ipv4;
using test::netns::link;
using test::netns::Namespace;
using test::netns::run_in;
using test::netns::StopSignal;
using test::netns::Worker;
using ::testing::HasSubstr;
using ::testing::Not;
namespace mdns = test::mdns;

std::string text_of(const std::vector<in_addr>& addresses) {
    std::string out;
    // inet_ntoa() reuses one static buffer, so its text is appended before the next call
    // overwrites it.
    for (auto address : addresses) out += std::string(out.empty() ? "" : ",") + inet_ntoa(address);
    return out;
}

// Packets sent on the namespace's loopback interface so far.
long loopback_packets_sent() {
    std::ifstream dev("/proc/net/dev");
    std::string line;
    while (std::getline(dev, line)) {
        auto colon = line.find(':');
        // The two heading lines have no colon. Interface names are padded with spaces, hence a
        // search within the part before the colon rather than a comparison.
        if (colon == std::string::npos || line.substr(0, colon).find("lo") == std::string::npos) continue;
        std::istringstream fields(line.substr(colon + 1));
        long value = 0;
        for (int i = 0; i < 10; ++i) fields >> value;  // the tenth field: packets transmitted
        return value;
    }
    return -1;
}

TEST(LocalIpv4, FollowsTheRouteAndRefusesLoopbackAndLinkLocal) {
    TARVENEL_NEED_NETNS();
    Namespace lonely;
    EXPECT_EQ(run_in(lonely,
                     [] {
                         // Both counts are taken inside the namespace, around the call. The
                         // expected "|0" says two things: no address was found, and looking for
                         // one sent no packet over loopback.
                         const long before = loopback_packets_sent();
                         const auto found = local_ipv4();
                         return text_of(found) + "|" + std::to_string(loopback_packets_sent() - before);
                     }),
              "|0");

    Namespace link_local, peer;
    link(link_local, "a0", "169.254.7.1/16", peer, "b0", "169.254.7.2/16");
    // The default route gives the kernel a source address to report, so the empty result comes
    // from refusing a link-local address and not from a missing route.
    link_local.ip({"route", "add", "default", "dev", "a0"});
    EXPECT_EQ(run_in(link_local, [] { return text_of(local_ipv4()); }), "");

    Namespace routed, router;
    link(routed, "a0", "10.77.0.1/24", router, "b0", "10.77.0.2/24");
    // Neither target is on the linked network, so the lookup follows the default route and must
    // report the address of a0.
    routed.ip({"route", "add", "default", "via", "10.77.0.2"});
    EXPECT_EQ(run_in(routed, [] { return text_of(local_ipv4()); }), "10.77.0.1");
}

// Our responder in a namespace of its own, announcing `instance`, until finish() hands back its log.
Worker announcer(const Namespace& ns, std::string instance) {
    // The name is captured by value, since the worker goes on after this function has returned.
    return Worker(ns, [instance](const StopSignal& stop) {
        // Made before announce(), so that the lines written while announcing are caught.
        CapturedLog log;
        announce(instance);
        stop.wait(30s);
        return log.text();
    });
}

std::vector<mdns::Record> query_from(const Namespace& ns, const char* local, std::chrono::milliseconds listen) {
    // Work in a namespace hands back only text, so the records are written as lines there and
    // parsed again here.
    return mdns::parse_lines(run_in(ns, [&] { return mdns::lines(mdns::query_shops(ipv4(local), listen)); }));
}

// Filters by sender and type but not by record name, so an empty result also rules out records
// sent under some other name.
std::vector<mdns::Record> from(const std::vector<mdns::Record>& records, std::string_view source, uint16_t type) {
    std::vector<mdns::Record> out;
    for (const auto& r : records) {
        if (r.source == source && r.type == type) out.push_back(r);
    }
    return out;
}

// Gives each test its own pair of linked namespaces, shop and neighbour, so no announcement or
// cached record carries over from one test to the next.
class Announcement : public ::testing::Test {
  protected:
    void SetUp() override {
        TARVENEL_NEED_NETNS();
        shop_ = std::make_unique<Namespace>();
        lan_ = std::make_unique<Namespace>();
        link(*shop_, "a0", "10.77.0.1/24", *lan_, "b0", "10.77.0.2/24");
    }
    std::unique_ptr<Namespace> shop_, lan_;
};

TEST_F(Announcement, CarriesTheServiceHostPortAndAddressWithTheirLifetimes) {
    Worker shop = announcer(*shop_, "TILL-PC");
    const auto records = query_from(*lan_, "10.77.0.2", test::scaled(3s));
    // Finished only after the query: the shop has to be answering while the neighbour listens.
    const std::string log = shop.finish();

    // The responder also answers the browse for every service type; which packet comes first
    // is the scheduler's to decide, so the shop's own pointer is looked for by its name.
    auto ptrs = from(records, "10.77.0.1", mdns::TYPE_PTR);
    std::erase_if(ptrs, [](const mdns::Record& r) { return r.name != "_tarvenel._tcp.local."; });
    ASSERT_FALSE(ptrs.empty()) << mdns::lines(records) << log;
    EXPECT_EQ(ptrs[0].data, "TILL-PC._tarvenel._tcp.local.");
    // Lifetimes are in seconds: 4500 is 75 minutes for the service records, against 120 for the
    // host's address below.
    EXPECT_EQ(ptrs[0].ttl, 4500u);

    const auto srvs = from(records, "10.77.0.1", mdns::TYPE_SRV);
    ASSERT_FALSE(srvs.empty()) << mdns::lines(records);
    EXPECT_EQ(srvs[0].data, "TILL-PC.local.");
    EXPECT_EQ(srvs[0].port, 8787);
    EXPECT_EQ(srvs[0].priority, 0);
    EXPECT_EQ(srvs[0].weight, 0);
    EXPECT_EQ(srvs[0].ttl, 4500u);

    const auto txts = from(records, "10.77.0.1", mdns::TYPE_TXT);
    ASSERT_FALSE(txts.empty()) << mdns::lines(records);
    EXPECT_EQ(txts[0].data, "");
    EXPECT_EQ(txts[0].ttl, 4500u);

    const auto addresses = from(records, "10.77.0.1", mdns::TYPE_A);
    ASSERT_FALSE(addresses.empty()) << mdns::lines(records);
    for (const auto& address : addresses) {
        EXPECT_EQ(address.name, "TILL-PC.local.");
        EXPECT_EQ(address.data, "10.77.0.1");
        EXPECT_EQ(address.ttl, 120u);
    }
    EXPECT_THAT(log, HasSubstr("info announced this shop as TILL-PC on _tarvenel._tcp.local.\n"));
}

TEST_F(Announcement, EachNetworkHearsOnlyTheAddressOfItsOwnInterface) {
    Namespace office;
    link(*shop_, "c0", "10.78.0.1/24", office, "d0", "10.78.0.3/24");
    // With the default route through the office, a single address chosen by route would be the one
    // on c0. The first network must still hear the address of a0.
    shop_->ip({"route", "add", "default", "via", "10.78.0.3"});
    Worker shop = announcer(*shop_, "TILL-PC");
    // The two queries run in workers of their own, so both networks listen to the same
    // announcement at the same time.
    Worker lan_query(*lan_, [](const StopSignal&) { return mdns::lines(mdns::query_shops(ipv4("10.77.0.2"), test::scaled(3s))); });
    Worker office_query(office,
                        [](const StopSignal&) { return mdns::lines(mdns::query_shops(ipv4("10.78.0.3"), test::scaled(3s))); });
    const auto lan = mdns::parse_lines(lan_query.result());
    const auto at_office = mdns::parse_lines(office_query.result());
    shop.finish();

    // A set, because an address may be sent several times while the query listens; what counts is
    // that no second one turns up.
    auto addresses = [](const std::vector<mdns::Record>& records) {
        std::set<std::string> out;
        for (const auto& r : records) {
            if (r.type == mdns::TYPE_A) out.insert(r.data);
        }
        return out;
    };
    EXPECT_EQ(addresses(lan), std::set<std::string>{"10.77.0.1"}) << mdns::lines(lan);
    EXPECT_EQ(addresses(at_office), std::set<std::string>{"10.78.0.1"}) << mdns::lines(at_office);
}

// A link-local address alone doesn't stop the announcement: the service record must be there, and
// only the address record is left out.
TEST(AnnouncementLinkLocal, RegistersTheServiceWithoutAnAddress) {
    TARVENEL_NEED_NETNS();
    Namespace shop_ns, lan;
    link(shop_ns, "a0", "169.254.7.1/16", lan, "b0", "169.254.7.2/16");
    Worker shop = announcer(shop_ns, "TILL-PC");
    const auto records = query_from(lan, "169.254.7.2", test::scaled(3s));
    const std::string log = shop.finish();
    EXPECT_FALSE(from(records, "169.254.7.1", mdns::TYPE_SRV).empty()) << mdns::lines(records);
    EXPECT_TRUE(from(records, "169.254.7.1", mdns::TYPE_A).empty()) << mdns::lines(records);
    EXPECT_THAT(log, HasSubstr("info announced this shop as TILL-PC on _tarvenel._tcp.local."));
}

TEST_F(Announcement, AnInstanceNameTooLongForAHostNameIsLoggedAndNothingIsSent) {
    // A DNS label holds at most 63 bytes, so 250 can't become a host name.
    Worker shop = announcer(*shop_, std::string(250, 'x'));
    const auto records = query_from(*lan_, "10.77.0.2", 2s);
    const std::string log = shop.finish();
    EXPECT_THAT(log, HasSubstr("warning could not announce the shop: "));
    EXPECT_THAT(log, Not(HasSubstr("announced this shop")));
    // Not filtered by type or name: the neighbour must not have received a single record.
    EXPECT_TRUE(records.empty()) << mdns::lines(records);
}

TEST_F(Announcement, AHostNameDefendedByAnotherMachineIsWithdrawnNotRenamed) {
    Worker defender(*lan_, [](const StopSignal& stop) {
        // Claims the shop's host name with an address that is not the shop's, which is what makes
        // it a conflict.
        mdns::respond(ipv4("10.77.0.2"), {mdns::a("TILL-PC.local", "10.77.0.9")}, stop);
        return std::string();
    });
    // Lets the defender start listening before the shop first asks for the name.
    std::this_thread::sleep_for(300ms);
    Worker shop = announcer(*shop_, "TILL-PC");
    // The shop needs time to ask for the name, hear the defender and withdraw. A query sent too
    // early would look at a state that has not settled.
    std::this_thread::sleep_for(test::scaled(3s));
    const auto records = query_from(*lan_, "10.77.0.2", 2s);
    const std::string log = shop.finish();
    defender.finish();
    EXPECT_THAT(log, HasSubstr("warning could not announce the shop: "));
    // Checked by sender alone, so a service announced under a changed name would fail here too.
    EXPECT_TRUE(from(records, "10.77.0.1", mdns::TYPE_SRV).empty()) << mdns::lines(records);
    EXPECT_TRUE(from(records, "10.77.0.1", mdns::TYPE_PTR).empty()) << mdns::lines(records);
    EXPECT_TRUE(from(records, "10.77.0.1", mdns::TYPE_A).empty()) << mdns::lines(records);
}

}  // namespace
}  // namespace tarvenel::discovery
