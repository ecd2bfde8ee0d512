#include "identity/accounts.hpp"

#include "tarvenel/base/time.hpp"

namespace tarvenel::store::identity {

namespace {

constexpr std::string_view SAVE_LOCKOUT_STATE =
    "UPDATE app_user SET failed_attempts = $2, first_failure_at = $3, locked_until = $4 WHERE id = $1";

// Deactivated accounts cannot sign in or approve; the lock makes concurrent attempts on the
// account wait here for the one in progress to commit its count. NO KEY UPDATE is enough for
// that and leaves rows that merely refer to the account (sessions, audit events) free to be
// written while a slow hash check runs.
constexpr std::string_view LOCK_ACCOUNT = R"(
SELECT pin_hash, failed_attempts, first_failure_at, locked_until
  FROM app_user
 WHERE id = $1 AND active
   FOR NO KEY UPDATE
)";

}  // namespace

void save_lockout_state(db::Executor& db, const Uuid& account_id, const auth::FailureState& state) {
    db.execute(SAVE_LOCKOUT_STATE, {account_id, auth::failed_attempts_to_column(state.failed_attempts),
                                    state.first_failure_at, state.locked_until});
}

auth::FailureState failure_state_from_row(const db::Row& row) {
    auth::FailureState state;
    state.failed_attempts = auth::failed_attempts_from_column(row.get<int32_t>("failed_attempts"));
    state.first_failure_at = row.get<std::optional<Instant>>("first_failure_at");
    state.locked_until = row.get<std::optional<Instant>>("locked_until");
    return state;
}

ApiError credentials_mismatch() { return ApiError::bad_request("that username and password do not match"); }

std::string hash_secret(std::string_view secret) {
    try {
        return auth::hash_secret(secret);
    } catch (const auth::CredentialError& e) {
        throw ApiError::bad_request(e.what());
    }
}

void check_against_dummy(std::string_view secret) { (void)auth::verify_secret(secret, auth::DUMMY_HASH); }

SecretAttempt attempt_secret(db::Pool& pool, const Uuid& account_id, std::string_view secret) {
    db::Transaction tx = pool.begin();
    const auto row = tx.query_opt(LOCK_ACCOUNT, {account_id});
    // Taken once the lock is held, so that the counts of serialised attempts follow their order.
    const Instant at = now();
    if (!row) {
        tx.commit();
        check_against_dummy(secret);
        return {SecretAttempt::Outcome::vanished, {}, at};
    }
    auth::FailureState state = failure_state_from_row(*row);
    if (state.is_locked(at)) {
        tx.commit();
        return {SecretAttempt::Outcome::locked, state, at};
    }
    const auto pin_hash = row->get<std::optional<std::string>>("pin_hash");
    // An account without a secret pays the same check and never passes.
    const auto verified = auth::verify_secret(secret, auth::dummy_password_hash(pin_hash));
    if (!pin_hash || !verified.matched) {
        auth::record_failure(state, auth::LOCKOUT_POLICY, at);
        save_lockout_state(tx, account_id, state);
        tx.commit();
        return {SecretAttempt::Outcome::mismatch, state, at};
    }
    state = auth::FailureState{};
    save_lockout_state(tx, account_id, state);
    tx.commit();
    return {SecretAttempt::Outcome::matched, state, at};
}

}  // namespace tarvenel::store::identity
