/*
 * Checks how record_failure counts, restarts and locks, when is_locked stops holding, and how the
 * count is clamped at the column's limits. The run cases are a table: each starts from a given
 * state, replays failures at offsets from t0 and compares the final state. Times are passed in
 * rather than read from a clock, so boundaries can be tested to the microsecond.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <tarvenel/auth/credentials.hpp>
#include <vector>

namespace tarvenel::auth {
namespace {

using namespace std::chrono_literals;
using std::chrono::microseconds;

// An arbitrary fixed instant; every case is written as offsets from it.
const Timestamp t0 = Timestamp{microseconds{1'767'225'600'000'000}};

// Only the state after the last failure is compared, so a case that cares about a step in between
// needs an entry of its own.
struct LockoutCase {
    const char* name;
    FailureState before;
    std::vector<microseconds> failures;  // offsets from t0, in order
    FailureState after;
};

// The expected values assume a 15-minute window, a 15-minute lock and a limit of five;
// FollowsThePolicyItIsGiven pins those numbers. For example, a fifth failure at 14m59s is inside
// the window and locks until 29m59s, while one at 15m01s starts a new run at 1.
TEST(RecordFailureTest, CountsRunsAndLocksOnTheFifthFailureWithinTheWindow) {
    const FailureState none{};
    const LockoutCase cases[] = {
        {"first_failure_starts_a_run", none, {0s}, {1, t0, std::nullopt}},
        {"four_failures_do_not_lock", none, {0s, 1min, 2min, 3min}, {4, t0, std::nullopt}},
        {"fifth_at_14m59s_locks_15_minutes_from_the_fifth",
         none,
         {0s, 1min, 2min, 3min, 14min + 59s},
         {5, t0, t0 + 14min + 59s + 15min}},
        {"fifth_exactly_at_the_window_still_counts", none, {0s, 1s, 2s, 3s, 15min}, {5, t0, t0 + 30min}},
        {"fifth_at_15m01s_starts_a_new_run", none, {0s, 1min, 2min, 3min, 15min + 1s}, {1, t0 + 15min + 1s, {}}},
        {"one_microsecond_past_the_window_starts_a_new_run",
         none,
         {0s, 1s, 2s, 3s, 15min + 1us},
         {1, t0 + 15min + 1us, std::nullopt}},
        // The window runs from the run's first failure; later failures do not move it.
        {"window_is_measured_from_the_first_failure", none, {0s, 10min, 15min + 1s}, {1, t0 + 15min + 1s, {}}},
        {"five_rapid_failures_lock", none, {0s, 0s, 0s, 0s, 0s}, {5, t0, t0 + 15min}},
        // A lock that has run out stays in the row until cleared; the next failure after it
        // starts a new run at 1.
        {"failure_after_a_lock_ran_out", none, {0s, 1min, 2min, 3min, 4min, 20min}, {1, t0 + 20min, t0 + 19min}},
        {"run_continues_from_a_loaded_state", {3, t0, std::nullopt}, {5min, 6min}, {5, t0, t0 + 21min}},
        {"stale_loaded_run_restarts", {4, t0 - 16min, std::nullopt}, {0s}, {1, t0, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FailureState state = c.before;
        // The state is carried from one failure to the next, so the offsets must be in ascending
        // order, as they would arrive.
        for (const auto offset : c.failures) record_failure(state, LOCKOUT_POLICY, t0 + offset);
        EXPECT_EQ(state.failed_attempts, c.after.failed_attempts);
        EXPECT_EQ(state.first_failure_at, c.after.first_failure_at);
        EXPECT_EQ(state.locked_until, c.after.locked_until);
    }
}

TEST(RecordFailureTest, FollowsThePolicyItIsGiven) {
    FailureState state;
    // A window of 1 minute, a lock of 60 and a limit of two. The second failure comes exactly 1
    // minute after the first, still counts, and locks until 1 + 60 = 61 minutes.
    const LockoutPolicy strict{1, 60, 2};
    record_failure(state, strict, t0);
    record_failure(state, strict, t0 + 1min);
    EXPECT_EQ(state, (FailureState{2, t0, t0 + 61min}));
    EXPECT_EQ(LOCKOUT_POLICY.window_minutes, 15);
    EXPECT_EQ(LOCKOUT_POLICY.lock_minutes, 15);
    EXPECT_EQ(LOCKOUT_POLICY.max_attempts, 5u);
}

TEST(FailureStateTest, LockedUntilTheInstantItEnds) {
    // The lock's end is exclusive: one microsecond before it the state is still locked, at the
    // instant itself no longer.
    const FailureState locked{5, t0, t0 + 15min};
    EXPECT_TRUE(locked.is_locked(t0));
    EXPECT_TRUE(locked.is_locked(t0 + 15min - 1us));
    EXPECT_FALSE(locked.is_locked(t0 + 15min));
    EXPECT_FALSE(locked.is_locked(t0 + 16min));
    EXPECT_FALSE((FailureState{4, t0, std::nullopt}).is_locked(t0));
    EXPECT_FALSE(FailureState{}.is_locked(t0));
}

// The two directions are not inverse at the extremes: -3 is read as 0, and a count above the
// signed maximum is written as that maximum.
TEST(FailureStateTest, CountColumnReadsNegativeAsZeroAndWritesWithinInteger) {
    EXPECT_EQ(failed_attempts_from_column(-3), 0u);
    EXPECT_EQ(failed_attempts_from_column(std::numeric_limits<std::int32_t>::min()), 0u);
    EXPECT_EQ(failed_attempts_from_column(0), 0u);
    EXPECT_EQ(failed_attempts_from_column(5), 5u);
    EXPECT_EQ(failed_attempts_to_column(5), 5);
    EXPECT_EQ(failed_attempts_to_column(std::numeric_limits<std::uint32_t>::max()),
              std::numeric_limits<std::int32_t>::max());
}

}  // namespace
}  // namespace tarvenel::auth
