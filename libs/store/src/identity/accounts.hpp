#pragma once
// What sign-in and elevation share about a person proving who they are: the lockout state kept
// on the account row, one serialised attempt at an account's secret, and the request members that
// carry a secret under more than one name.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "db/db.hpp"
#include "tarvenel/auth/credentials.hpp"
#include "tarvenel/base/json.hpp"
#include "tarvenel/base/uuid.hpp"

namespace tarvenel::store::identity {

// Writes the three lockout columns of one account in one statement; the rows changed are not
// looked at. Throws db::DbError.
void save_lockout_state(db::Executor& db, const Uuid& account_id, const auth::FailureState& state);

// The lockout state from a row with the columns failed_attempts, first_failure_at and
// locked_until (a negative count reads as 0).
auth::FailureState failure_state_from_row(const db::Row& row);

// "that username and password do not match": every wrong identifier or secret gets it.
ApiError credentials_mismatch();

// auth::hash_secret with a refused secret (or a failed hashing) as bad_request carrying the
// credential error's text, as the account routes answer it.
std::string hash_secret(std::string_view secret);

struct SecretAttempt {
    enum class Outcome {
        locked,    // the account is locked: no secret was checked, nothing counted
        mismatch,  // wrong secret, no or unreadable stored hash: counted and saved
        vanished,  // the account was deactivated meanwhile: checked against the dummy, not counted
        matched,   // the state was reset and saved
    };
    Outcome outcome;
    auth::FailureState state;  // as saved (or as found, when locked)
    Instant now;               // the one time the lock test and the count used
};

// One attempt at an active account's secret, serialised with every other attempt on the same
// account where it counts: the Argon2 verification runs on the hash as read, with no row lock and
// no pooled connection held (the request's connection is given back first), and its outcome is
// then applied under the account's row lock (SELECT ... FOR NO KEY UPDATE) to the failure count as
// it stands, so parallel guesses each add to the count the previous one left. A lock set by them
// meanwhile is answered as locked. The verification costs the same whether it matches or not.
SecretAttempt attempt_secret(db::Database& pool, const Uuid& account_id, std::string_view secret);

// Pays for one verification against the dummy hash and drops the outcome, so an unknown account
// costs what a known one costs. Gives the request's connection back first.
void check_against_dummy(db::Database& db, std::string_view secret);

}  // namespace tarvenel::store::identity
