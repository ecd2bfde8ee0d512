/*
 * Starts, extends and restarts runs of failed attempts, locks when a run reaches the policy's
 * limit, and converts the count to and from a signed column.
 */
#include <limits>
#include <tarvenel/auth/credentials.hpp>

namespace tarvenel::auth {

bool FailureState::is_locked(Timestamp now) const noexcept { return locked_until && now < *locked_until; }

std::uint32_t failed_attempts_from_column(std::int32_t stored) noexcept {
    return stored < 0 ? 0 : static_cast<std::uint32_t>(stored);
}

std::int32_t failed_attempts_to_column(std::uint32_t count) noexcept {
    constexpr auto most = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int32_t>(count > most ? most : count);
}

void record_failure(FailureState& state, const LockoutPolicy& policy, Timestamp now) noexcept {
    const std::chrono::minutes window{policy.window_minutes};
    // Exactly the window after the first failure still belongs to the run.
    if (!state.first_failure_at || now - *state.first_failure_at > window) {
        // A restarted run leaves an earlier locked_until in place unless its first failure already
        // reaches the limit.
        state.first_failure_at = now;
        state.failed_attempts = 1;
    } else if (state.failed_attempts < std::numeric_limits<std::uint32_t>::max()) {
        ++state.failed_attempts;
    }
    // Each failure at or past the limit sets the lock afresh, counted from that failure.
    if (state.failed_attempts >= policy.max_attempts) {
        state.locked_until = now + std::chrono::minutes{policy.lock_minutes};
    }
}

}  // namespace tarvenel::auth
