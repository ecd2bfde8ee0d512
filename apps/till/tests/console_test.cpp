// The console line: its exact form, log_event through the dispatcher, and whole lines from many
// threads.

#include "tarvenel/till/console.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <thread>

#include "command_harness.hpp"

namespace tarvenel::till {
namespace {

// The microseconds are chosen to tell cutting from rounding: .042917 appears as .042 in the lines
// below, where rounding would give .043.
const Instant AT = *parse_rfc3339("2026-03-05T14:07:09.042917Z");

// The level is set flush right in five columns, so `info` gets one blank in front, an empty level
// gives five, and `critical` is longer and stays whole. An empty detail still brings the dash;
// only a missing one leaves it out. Quotes and line breaks pass through unchanged.
TEST(ConsoleLine, Layout) {
    struct Case {
        std::string level;
        std::string event;
        std::optional<std::string> detail;
        std::string line;
    } cases[] = {
        {"info", "sale.saved", std::nullopt, "[till 2026-03-05 14:07:09.042]  info sale.saved\n"},
        {"info", "sale.saved", "bill 12", "[till 2026-03-05 14:07:09.042]  info sale.saved \u2014 bill 12\n"},
        {"error", "sync.failed", "", "[till 2026-03-05 14:07:09.042] error sync.failed \u2014 \n"},
        {"critical", "disk", std::nullopt, "[till 2026-03-05 14:07:09.042] critical disk\n"},
        {"", "a \"b\"", "c\nd", "[till 2026-03-05 14:07:09.042]       a \"b\" \u2014 c\nd\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(console_line(AT, c.level, c.event, c.detail), c.line);
}

// Standard output sent into a pipe for the life of the guard; `take` reads what arrived.
class CapturedStdout {
  public:
    // Text already waiting in the stream is flushed first, or it would end up in the pipe as if
    // the test had written it.
    CapturedStdout() {
        std::fflush(stdout);
        EXPECT_EQ(::pipe(fds_), 0);
        // The copy keeps the real standard output open, so that `take` can put it back.
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(fds_[1], STDOUT_FILENO);
        ::close(fds_[1]);
        // A pipe holds a limited amount, so it must be emptied while the test writes; otherwise a
        // large output would block its writers for good.
        reader_ = std::thread([this] {
            char buf[4096];
            ssize_t n;
            while ((n = ::read(fds_[0], buf, sizeof buf)) > 0) text_.append(buf, static_cast<size_t>(n));
        });
    }
    // Covers a test that leaves early on a failed ASSERT: standard output comes back, and the
    // reader is joined before it is destroyed, which would otherwise end the process.
    ~CapturedStdout() { take(); }
    // Putting standard output back closes the pipe's last writing end. The reader then sees the
    // end of the data and can be joined. A later call skips all this and returns the same text.
    std::string take() {
        if (saved_ >= 0) {
            // Must come before the switch back, or the last buffered lines would go to the real
            // output and be missing from the text.
            std::fflush(stdout);
            ::dup2(saved_, STDOUT_FILENO);
            ::close(saved_);
            saved_ = -1;
            // The text has no lock; it may be read only after this join.
            reader_.join();
            ::close(fds_[0]);
        }
        return text_;
    }

  private:
    int fds_[2] = {-1, -1};
    int saved_ = -1;
    std::thread reader_;
    std::string text_;
};

TEST(LogEventCommand, WritesTheLineOrNothingWhenArgumentsAreMissing) {
    set_clock_for_tests([] { return AT; });
    test::CommandHarness harness;
    CapturedStdout out;
    EXPECT_EQ(harness.call("log_event", R"({"level":"warn","event":"drawer.open","detail":"lane 01"})"),
              CommandReply::null());
    // The call without an event is refused, and the text compared below has no line for it.
    EXPECT_FALSE(harness.call("log_event", R"({"level":"info","detail":"x"})").ok);
    EXPECT_EQ(harness.call("log_event", R"({"level":"info","event":"x","detail":null})"), CommandReply::null());
    // The fixed clock is not tied to a guard, so it is taken away by hand before later tests run.
    set_clock_for_tests({});
    EXPECT_EQ(out.take(),
              "[till 2026-03-05 14:07:09.042]  warn drawer.open \u2014 lane 01\n"
              "[till 2026-03-05 14:07:09.042]  info x\n");
}

// Each thread writes its own letter and its own number, so a line put together from two threads
// can't match: thread 2 writes `thread.2` followed by 6000 times `c`.
TEST(WriteConsole, LinesFromManyThreadsComeOutWhole) {
    constexpr int THREADS = 8;
    constexpr int LINES = 300;
    std::string text;
    {
        CapturedStdout out;
        std::vector<std::thread> writers;
        for (int t = 0; t < THREADS; ++t) {
            writers.emplace_back([t] {
                // Longer than a pipe's atomic write, so that only the stream's lock keeps it whole.
                const std::string detail(6000, static_cast<char>('a' + t));
                for (int i = 0; i < LINES; ++i) log_event("info", "thread." + std::to_string(t), detail);
            });
        }
        for (auto& w : writers) w.join();
        text = out.take();
    }
    std::map<std::string, int> per_thread;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The check comes first because the subtraction below would wrap around on a shorter line.
        ASSERT_GT(line.size(), 6000u);
        const std::string tail = line.substr(line.size() - 6000);
        ASSERT_EQ(tail, std::string(6000, tail[0])) << "a line was mixed with another";
        const auto event = line.find(" thread.");
        ASSERT_NE(event, std::string::npos);
        // ` thread.` is eight characters long, so the digit stands at `event + 8`. One digit is
        // read, which holds for up to ten threads.
        ASSERT_EQ(line[event + 8] - '0', tail[0] - 'a');
        ++per_thread[tail.substr(0, 1)];
    }
    // Together with the counts below this shows that no line was lost: 8 letters with 300 lines
    // each.
    ASSERT_EQ(per_thread.size(), static_cast<size_t>(THREADS));
    for (const auto& [thread, count] : per_thread) EXPECT_EQ(count, LINES) << thread;
}

}  // namespace
}  // namespace tarvenel::till
