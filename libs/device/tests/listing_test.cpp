// The print queues of this machine, as the settings screen lists them, against a private
// scheduler, and against schedulers that are missing or never answer.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "cupsd.hpp"
#include "tarvenel/device/discovery.hpp"

namespace tarvenel::device {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(InstalledPrinters, TheSchedulersQueuesWithItsDefault) {
    std::string why;
    auto cupsd = test::Cupsd::start(why);
    if (!cupsd) {
        if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true") FAIL() << why;
        GTEST_SKIP() << why;
    }
    test::CupsServerEnv env(cupsd->socket().string());
    EXPECT_EQ(list_installed_printers(), (std::vector<InstalledQueue>{{test::Cupsd::QUEUE, false}}));
    cupsd->add_queue("counter-2");
    cupsd->set_default("counter-2");
    EXPECT_EQ(list_installed_printers(),
              (std::vector<InstalledQueue>{{"counter-2", true}, {test::Cupsd::QUEUE, false}}));

    cupsd->stop();
    const auto start = Clock::now();
    EXPECT_TRUE(list_installed_printers().empty());
    EXPECT_LT(Clock::now() - start, 3s);
}

TEST(InstalledPrinters, NoSchedulerOrASilentOneGivesAnEmptyListOnTime) {
    {
        test::CupsServerEnv env("/nonexistent/tarvenel/cups.sock");
        const auto start = Clock::now();
        EXPECT_TRUE(list_installed_printers().empty());
        EXPECT_LT(Clock::now() - start, 3s);
    }
    // Accepts the connection (the queue takes it) and never says a word.
    const test::SilentScheduler silent;
    test::CupsServerEnv env(silent.server());
    set_listing_deadline_for_tests(1500ms);
    const auto start = Clock::now();
    EXPECT_TRUE(list_installed_printers().empty());
    const auto took = Clock::now() - start;
    set_listing_deadline_for_tests(std::nullopt);
    EXPECT_GE(took, 1400ms);
    EXPECT_LT(took, 4s);
}

}  // namespace
}  // namespace tarvenel::device
