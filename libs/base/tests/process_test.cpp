#include "tarvenel/base/process.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace tarvenel::process {
namespace {

using namespace std::chrono_literals;

struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    std::optional<std::chrono::seconds> timeout;
    bool started;
    bool timed_out;
    int exit_code;
    std::string output;
};

class Run : public ::testing::TestWithParam<Case> {};

TEST_P(Run, ReportsHowTheProgramEnded) {
    const Case& c = GetParam();
    const Outcome out = run(c.program, c.args, c.timeout);
    EXPECT_EQ(!out.start_error.has_value(), c.started) << out.start_error.value_or("");
    EXPECT_EQ(out.timed_out, c.timed_out);
    EXPECT_EQ(out.exit_code, c.exit_code);
    EXPECT_EQ(out.output, c.output);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, Run,
    ::testing::Values(
        // Arguments reach the program as they are: no shell reads the quote or the semicolon.
        Case{"output", "/bin/echo", {"a b", "'c'; true"}, 5s, true, false, 0, "a b 'c'; true\n"},
        Case{"failure", "/bin/false", {}, 5s, true, false, 1, ""},
        Case{"missing", "/nonexistent/program", {}, 5s, false, false, -1, ""},
        Case{"timeout", "/bin/sleep", {"30"}, 1s, true, true, -1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Run, TheChildReadsNothingFromOurInput) {
    // cat ends at once on /dev/null instead of waiting for a terminal or a pipe of ours.
    const Outcome out = run("/bin/cat", {}, 5s);
    EXPECT_FALSE(out.timed_out);
    EXPECT_EQ(out.exit_code, 0);
}

// A child that closes its output early used to be waited for without a limit.
TEST(Run, TheLimitsHoldUntilTheChildEnds) {
    struct Limit {
        const char* name;
        std::optional<std::chrono::seconds> timeout;
        bool stop;
    };
    const std::vector<std::string> quiet = {"-c", "exec >&- 2>&-; sleep 30"};
    const std::vector<std::string> loud = {"-c", "sleep 30"};
    for (const auto& args : {quiet, loud}) {
        for (const Limit& l : {Limit{"timeout", 1s, false}, Limit{"stop", std::nullopt, true}}) {
            std::atomic<int> asked{0};
            const StopWhen stop = [&] { return ++asked > 2; };
            const Outcome out = run("/bin/sh", args, l.timeout, std::vector<std::string>{}, l.stop ? stop : StopWhen{});
            EXPECT_EQ(out.timed_out, !l.stop) << l.name << " " << args[1];
            EXPECT_EQ(out.stopped, l.stop) << l.name << " " << args[1];
            EXPECT_EQ(out.exit_code, -1) << l.name << " " << args[1];
        }
    }
}

}  // namespace
}  // namespace tarvenel::process
