#include "identity/accounts.hpp"

#include "tarvenel/base/time.hpp"

namespace tarvenel::store::identity {

namespace {

constexpr std::string_view SAVE_LOCKOUT_STATE =
    "UPDATE app_user SET failed_attempts = $2, first_failure_at = $3, locked_until = $4 WHERE id = $1";

constexpr std::string_view ACCOUNT_SECRET = R"(
SELECT pin_hash, failed_attempts, first_failure_at, locked_until
  FROM app_user
 WHERE id = $1 AND active
)";

// Deactivated accounts cannot sign in or approve; the lock makes concurrent attempts on the
// account wait here for the one in progress to commit its count. NO KEY UPDATE is enough for
// that and leaves rows that merely refer to the account (sessions, audit events) free to be
// written meanwhile.
const std::string LOCK_ACCOUNT = std::string(ACCOUNT_SECRET) + "   FOR NO KEY UPDATE\n";

// How often an attempt checks the secret again when the stored hash changed while it was being
// checked (a reset or a new PIN); after that the attempt fails against the latest one.
constexpr int HASH_ROUNDS = 2;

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

void check_against_dummy(db::Database& db, std::string_view secret) {
    db.release();
    (void)auth::verify_secret(secret, auth::DUMMY_HASH);
}

SecretAttempt attempt_secret(db::Database& pool, const Uuid& account_id, std::string_view secret) {
    for (int round = 1;; ++round) {
        // Read without a lock: a locked account is answered at once, and the costly check of the
        // secret runs on the hash as read, holding neither a row lock nor a pooled connection.
        const auto read = pool.query_opt(ACCOUNT_SECRET, {account_id});
        if (!read) {
            check_against_dummy(pool, secret);
            return {SecretAttempt::Outcome::vanished, {}, now()};
        }
        const Instant read_at = now();
        const auth::FailureState found = failure_state_from_row(*read);
        if (found.is_locked(read_at)) return {SecretAttempt::Outcome::locked, found, read_at};
        const auto pin_hash = read->get<std::optional<std::string>>("pin_hash");
        pool.release();
        // An account without a secret pays the same check and never passes.
        const auto verified = auth::verify_secret(secret, auth::dummy_password_hash(pin_hash));

        // The outcome is applied under the account's row lock to the state as it stands then, so
        // that every failure of concurrent attempts is counted and an attempt that comes after
        // the lock they set is answered as locked, as if the attempts had run one by one.
        db::Transaction tx = pool.begin();
        const auto row = tx.query_opt(LOCK_ACCOUNT, {account_id});
        // Taken once the lock is held, so that the counts of serialised attempts follow their order.
        const Instant at = now();
        if (!row) {
            tx.commit();
            return {SecretAttempt::Outcome::vanished, {}, at};
        }
        const bool same_hash = row->get<std::optional<std::string>>("pin_hash") == pin_hash;
        if (!same_hash && round < HASH_ROUNDS) {
            tx.commit();
            continue;
        }
        auth::FailureState state = failure_state_from_row(*row);
        if (state.is_locked(at)) {
            tx.commit();
            return {SecretAttempt::Outcome::locked, state, at};
        }
        if (!pin_hash || !verified.matched || !same_hash) {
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
}

}  // namespace tarvenel::store::identity
