/*
 * Prints to named queues through a private scheduler and checks both the job that arrives and the
 * wording of each failure. One scheduler serves the whole suite, started before the first test and
 * deleted after the last. Each test builds a CupsServerEnv first, which determines the scheduler
 * the print call meets: the private one, a missing socket or a silent listener. The order of the
 * tests matters, since the last one stops the shared scheduler.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "cupsd.hpp"
#include "tarvenel/device/transport.hpp"
#include "transport_text.hpp"

namespace tarvenel::device {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class InstalledPrinterTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string why;
        cupsd_ = test::Cupsd::start(why).release();
        // The reason is kept because it is reported later, in SetUp, once for each test.
        if (!cupsd_) why_ = why;
    }
    static void TearDownTestSuite() {
        delete cupsd_;
        cupsd_ = nullptr;
    }
    // Without a scheduler the tests are skipped, except where CI is "true": there it counts as a
    // failure, so the suite cannot drop out unnoticed.
    void SetUp() override {
        if (cupsd_) return;
        if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true") FAIL() << why_;
        GTEST_SKIP() << why_;
    }
    static test::Cupsd* cupsd_;
    static std::string why_;
};
test::Cupsd* InstalledPrinterTest::cupsd_ = nullptr;
std::string InstalledPrinterTest::why_;

TEST_F(InstalledPrinterTest, QueueNamesAreOnlyNamesAndTheJobArrivesWhole) {
    test::CupsServerEnv env(cupsd_->socket().string());
    // If the name "x; touch F" ever reached a shell, this file would appear in the working
    // directory.
    const fs::path planted = fs::current_path() / "F";
    for (const std::string name : {"a b", "x; touch F", "-dother", "../x", "q#1", ""}) {
        const std::string text = text_of(print_raw_installed(name, as_bytes("must not print")));
        EXPECT_TRUE(
            text.starts_with("device receipt-printer " + name + " reported: the print system refused the job: "))
            << text;
        // The prefix alone is not enough: some reason must follow it.
        EXPECT_NE(text, "device receipt-printer " + name + " reported: the print system refused the job: ") << text;
    }
    EXPECT_FALSE(fs::exists(planted));

    std::string data(200000, '\0');
    // i * 7 repeats every 256 bytes, and i >> 9 raises the pattern by one every 512 bytes: byte 0
    // is 0, byte 512 is 1. Blocks that are lost or swapped therefore show up in the comparison.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + (i >> 9));
    EXPECT_EQ(print_raw_installed(test::Cupsd::QUEUE, as_bytes(data)), std::nullopt);
    // Only the one good job reaches the queue, byte for byte.
    EXPECT_EQ(cupsd_->wait_for_printed(data.size(), 20s), data);

    // Neither the refused jobs nor the printed one may leave a temporary file behind.
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("tarvenel-print-")) << entry.path();
}

TEST_F(InstalledPrinterTest, WithoutANameNothingIsAsked) {
    // Nothing listens at this path, so an attempt to connect would give a different error from the
    // one expected here.
    test::CupsServerEnv env("/nonexistent/cups.sock");
    EXPECT_EQ(text_of(print_raw_installed(std::nullopt, as_bytes("x"))),
              "device the default receipt printer reported: choose a printer by name — the till does not print raw "
              "to the default one");
}

TEST_F(InstalledPrinterTest, AnUnreachableSchedulerIsNamed) {
    test::CupsServerEnv env((cupsd_->socket().parent_path() / "gone.sock").string());
    const std::string text = text_of(print_raw_installed(test::Cupsd::QUEUE, as_bytes("x")));
    EXPECT_TRUE(text.starts_with("device receipt-printer tarvenel-raw reported: could not reach the print system: "))
        << text;
}

TEST_F(InstalledPrinterTest, ASilentSchedulerTimesOutAtTheDeadline) {
    // A listener that takes connections into its queue and never answers.
    const test::SilentScheduler silent;
    test::CupsServerEnv env(silent.server());
    set_installed_deadline_for_tests(1500ms);
    const auto start = std::chrono::steady_clock::now();
    const std::string text = text_of(print_raw_installed(test::Cupsd::QUEUE, as_bytes("x")));
    const auto took = std::chrono::steady_clock::now() - start;
    // The override is lifted before the checks, so the short deadline does not carry over into the
    // next test.
    set_installed_deadline_for_tests(std::nullopt);
    EXPECT_EQ(text, "device receipt-printer tarvenel-raw timed out");
    // The lower bound shows that the call really waited and did not fail at once; it leaves 100 ms
    // of slack below the deadline.
    EXPECT_GE(took, 1400ms);
    EXPECT_LT(took, 5s);
}

TEST_F(InstalledPrinterTest, AStoppedSchedulerCannotBeReached) {
    // Last: the scheduler of the suite is stopped here.
    test::CupsServerEnv env(cupsd_->socket().string());
    // This stops the process only; the object stays until TearDownTestSuite deletes it. A test
    // that needs a running scheduler has to stand above this one.
    cupsd_->stop();
    const std::string text = text_of(print_raw_installed(test::Cupsd::QUEUE, as_bytes("x")));
    EXPECT_TRUE(text.starts_with("device receipt-printer tarvenel-raw reported: could not reach the print system: "))
        << text;
}

}  // namespace
}  // namespace tarvenel::device
