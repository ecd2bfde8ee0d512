// The page's shop search through the command dispatcher, in a namespace of its own beside a
// machine that announces a shop.

#include <gtest/gtest.h>

#include "command_harness.hpp"
#include "netns.hpp"
#include "raw_mdns.hpp"

namespace tarvenel::till {
namespace {

using test::netns::ipv4;
using test::netns::Namespace;
using test::netns::StopSignal;
using test::netns::Worker;
namespace mdns = test::mdns;

TEST(FindShopsCommand, AnswersTheAnnouncedShopsAsCompactJson) {
    TARVENEL_NEED_NETNS();
    Namespace shops, till;
    test::netns::link(shops, "a0", "10.77.0.1/24", till, "b0", "10.77.0.2/24");
    Worker answering(shops, [](const StopSignal& stop) {
        mdns::respond(ipv4("10.77.0.1"),
                      {mdns::ptr("Front shop"), mdns::srv("Front shop", "FRONT.local", 8787), mdns::txt("Front shop"),
                       mdns::a("FRONT.local", "10.77.0.1")},
                      stop);
        return std::string();
    });
    // The dispatcher's runtime starts inside the child, in the till's namespace.
    const std::string reply = test::netns::run_in(till, [] {
        test::CommandHarness harness;
        auto answer = harness.call("find_shops");
        return std::string(answer.ok ? "value " : "error ") + answer.text;
    });
    answering.finish();
    EXPECT_EQ(reply, R"(value [{"name":"FRONT","url":"http://10.77.0.1:8787"}])");
}

}  // namespace
}  // namespace tarvenel::till
