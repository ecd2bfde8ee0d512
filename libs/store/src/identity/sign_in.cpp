/*
 * Opens and ends sessions. Sign-in finds an active account by store code and identifier, tries the
 * secret, and on a match inserts a session row, writes an audit event and hands back a fresh
 * token. The row holds only the token's digest, so the token cannot be read back after that reply.
 * Sign-out digests the presented token the same way and marks the row revoked.
 */
#include "identity/sign_in.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <chrono>
#include <stdexcept>

#include "audit/audit.hpp"
#include "core/error.hpp"
#include "core/store_scope.hpp"
#include "identity/accounts.hpp"
#include "identity/session_check.hpp"
#include "tarvenel/base/hex.hpp"
#include "tarvenel/base/json.hpp"
#include "tarvenel/base/time.hpp"

namespace tarvenel::store::identity {

namespace {

// With $3 null the store code alone picks the tenant. The coalesce in the ordering matters: an
// account without a badge compares to null, which PostgreSQL puts first under DESC, ahead of an
// exact badge match.
constexpr std::string_view FIND_SIGNIN_USER = R"(
SELECT u.id, s.id AS store_id, u.display_name, u.pin_hash, r.code AS role_code, r.name AS role_name,
       u.failed_attempts, u.first_failure_at, u.locked_until,
       COALESCE((SELECT array_agg(rp.permission) FROM role_permission rp WHERE rp.role_id = r.id), ARRAY[]::text[])
           AS permissions
  FROM app_user u
  JOIN store s ON s.tenant_id = u.tenant_id
  LEFT JOIN role r ON r.id = u.role_id
 WHERE s.code = $1 AND ($3::uuid IS NULL OR s.tenant_id = $3)
   AND u.active
   AND (u.employee_code = $2 OR lower(u.login) = lower($2))
 ORDER BY coalesce(u.employee_code = $2, false) DESC, (u.login = $2) DESC, u.id
 LIMIT 1
)";

constexpr std::string_view INSERT_SESSION = R"(
INSERT INTO session (id, tenant_id, user_id, token_hash, till_code, expires_at) VALUES ($1, $2, $3, $4, $5, $6)
)";

// The revoked_at condition keeps the time of the first sign-out when the same token is presented
// again.
constexpr std::string_view REVOKE_SESSION =
    "UPDATE session SET revoked_at = now() WHERE token_hash = $1 AND revoked_at IS NULL";

// 32 bytes of the system's cryptographic random source as 64 lower-case hexadecimal digits.
std::string new_token() {
    unsigned char bytes[32];
    // RAND_bytes returns 1 on success; going on after a failure would build the token from
    // uninitialised bytes.
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("the random source gave no bytes");
    return to_hex(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

}  // namespace

std::optional<SigninUser> find_signin_user(db::Executor& db, const std::optional<Uuid>& tenant,
                                           std::string_view store_code, std::string_view identifier) {
    const auto row = db.query_opt(FIND_SIGNIN_USER, {store_code, identifier, tenant});
    if (!row) return std::nullopt;
    return SigninUser{
        .id = row->get<Uuid>("id"),
        .store_id = row->get<Uuid>("store_id"),
        .display_name = row->get<std::string>("display_name"),
        .pin_hash = row->get<std::optional<std::string>>("pin_hash"),
        .role_code = row->get<std::optional<std::string>>("role_code"),
        .role_name = row->get<std::optional<std::string>>("role_name"),
        .state = failure_state_from_row(*row),
        .permissions = row->get<std::vector<std::string>>("permissions"),
    };
}

SignedIn sign_in_account(db::Database& pool, const SignIn& request) {
    // No session exists yet, so there is no tenant to narrow the lookup by.
    const auto user = find_signin_user(pool, std::nullopt, request.store_code, request.identifier);
    // An unknown identifier gets the same error as a wrong secret, so the answer does not tell
    // them apart. It leaves no audit event here, as there is no account or store id to record.
    if (!user) {
        check_against_dummy(pool, request.password);
        throw credentials_mismatch();
    }

    // The decisions below rest on attempt.state and attempt.now, not on user->state, which an
    // earlier statement read and a parallel attempt may have changed since.
    const SecretAttempt attempt = attempt_secret(pool, user->id, request.password);
    switch (attempt.outcome) {
        case SecretAttempt::Outcome::vanished:
            throw credentials_mismatch();
        case SecretAttempt::Outcome::locked:
            throw ApiError::bad_request(fmt::format(
                "{} is locked after repeated failed attempts — a supervisor must unlock it", user->display_name));
        case SecretAttempt::Outcome::mismatch: {
            // The failure that leaves the account locked is answered like any other mismatch; the
            // difference shows in the audit, as auth_locked_out in place of auth_failed.
            const bool locked_now = attempt.state.is_locked(attempt.now);
            audit::AuditEntry failed;
            failed.store_id = user->store_id;
            failed.actor_id = user->id;
            failed.action = locked_now ? audit::AuditAction::auth_locked_out : audit::AuditAction::auth_failed;
            failed.subject = request.identifier;
            failed.detail = {{"failures", attempt.state.failed_attempts}};
            audit::insert_audit_event(pool, failed);
            throw credentials_mismatch();
        }
        case SecretAttempt::Outcome::matched:
            break;
    }

    const RolePreset role = permissions_from_codes(user->role_code, user->role_name, user->permissions);
    // SigninUser carries no tenant, so it is read from the store that the lookup joined on.
    const Uuid tenant_id = pool.query_one("SELECT tenant_id FROM store WHERE id = $1", {user->store_id}).get<Uuid>(0);
    std::string token = new_token();
    // 57,600 seconds are 16 hours: a sign-in at 08:00 ends at midnight, however much the session
    // is used.
    const Instant expires_at = now() + std::chrono::seconds{SESSION_SECONDS};
    // The digest has to be taken before the token is moved into the reply. The stored expiry is
    // the very value the reply carries.
    pool.execute(INSERT_SESSION, {Uuid::v7(), tenant_id, user->id, token_digest(token), request.till_code, expires_at});
    audit::AuditEntry signed_in;
    signed_in.store_id = user->store_id;
    signed_in.actor_id = user->id;
    signed_in.action = audit::AuditAction::auth_signed_in;
    signed_in.subject = request.till_code;
    signed_in.detail = {{"role", role.code}};
    audit::insert_audit_event(pool, signed_in);

    SignedIn reply{
        .user_id = user->id,
        .display_name = user->display_name,
        .role_code = role.code,
        .role_name = role.name,
        .permissions = {},
        .can_sell = role.permissions.contains(Permission::sell),
        .token = std::move(token),
        .expires_at = expires_at,
    };
    for (Permission p : role.permissions.list()) reply.permissions.emplace_back(permission_name(p));
    return reply;
}

void revoke_session(db::Database& pool, std::string_view token) { pool.execute(REVOKE_SESSION, {token_digest(token)}); }

}  // namespace tarvenel::store::identity
