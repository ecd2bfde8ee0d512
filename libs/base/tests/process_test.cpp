#include "tarvenel/base/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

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

// A bare name is looked up on the search path, with the entries given added to our environment.
TEST(Run, FindsABareNameAndPassesTheEnvironment) {
    const Outcome out = run("sh", {"-c", "echo \"$TARVENEL_PROCESS_TEST\""}, 5s, {"TARVENEL_PROCESS_TEST=given"});
    EXPECT_EQ(out.exit_code, 0) << out.start_error.value_or("");
    EXPECT_EQ(out.output, "given\n");
    EXPECT_TRUE(run("no-such-program-anywhere", {}, 5s, std::vector<std::string>{}).start_error);
}

// The store's main thread blocks SIGINT and SIGTERM to wait for them: a child must not keep that.
TEST(Run, TheChildDoesNotInheritOurBlockedSignals) {
    sigset_t term, old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &old), 0);
    const Outcome out = run("/bin/sh", {"-c", "kill -TERM $$; sleep 5; echo survived"}, 10s);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    EXPECT_FALSE(out.timed_out);
    EXPECT_EQ(out.exit_code, -1);
    EXPECT_EQ(out.output, "");
}

// Children share our memory until they exec: many started at once from several threads must each
// run their own program with their own arguments.
TEST(Run, ChildrenStartedAtOnceFromManyThreadsKeepTheirOwnArguments) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 20; ++i) {
                const std::string word = std::to_string(t) + "-" + std::to_string(i);
                const Outcome out = run("/bin/echo", {word}, 10s);
                if (out.exit_code != 0 || out.output != word + "\n") ++wrong;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, 0);
}

// As root a child may run as another account; the switch is the child's alone, never our threads'.
TEST(Run, AChildAsAnotherAccountLeavesOurOwnIdsAlone) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch accounts";
    const Identity nobody{65534, 65534, {65534}};
    std::atomic<bool> done{false};
    std::atomic<uid_t> other_thread_uid{0};
    std::thread watcher([&] {
        while (!done) {
            if (geteuid() != 0) other_thread_uid = geteuid();
            std::this_thread::yield();
        }
    });
    const Outcome out = run("/usr/bin/id", {"-u"}, 10s, nobody);
    done = true;
    watcher.join();
    EXPECT_EQ(out.output, "65534\n") << out.start_error.value_or("");
    EXPECT_EQ(geteuid(), 0u);
    EXPECT_EQ(other_thread_uid, 0u);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SpawnDetached, AServerRunsInASessionOfItsOwnAndIsNotOurChild) {
    const auto dir = std::filesystem::temp_directory_path() / ("process-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto log = dir / "server.log";
    { std::ofstream(log) << "earlier\n"; }
    const Detached server =
        spawn_detached("/bin/sh", {"-c", "echo \"session $(cut -d' ' -f6 /proc/$$/stat)\"; sleep 2"}, log);
    ASSERT_FALSE(server.start_error) << *server.start_error;
    ASSERT_GT(server.pid, 0);
    // Its first parent has ended: the server was handed to init at once.
    EXPECT_EQ(waitpid(server.pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    const pid_t session = getsid(server.pid);
    EXPECT_NE(session, getsid(0));
    for (int i = 0; i < 200 && read_file(log).find("session") == std::string::npos; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(read_file(log), "earlier\nsession " + std::to_string(session) + "\n");
    kill(server.pid, SIGKILL);

    const Detached missing = spawn_detached("/nonexistent/server", {}, log);
    EXPECT_TRUE(missing.start_error);
    EXPECT_EQ(missing.pid, 0);
    const Detached unwritable = spawn_detached("/bin/true", {}, dir / "no-such-folder" / "server.log");
    EXPECT_TRUE(unwritable.start_error);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarvenel::process
