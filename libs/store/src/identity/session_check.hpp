#pragma once
// The session check: the bearer token of the `Authorization` header, matched by its SHA-256
// digest against the live sessions.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/permissions.hpp"
#include "core/session.hpp"
#include "core/state.hpp"
#include "http/headers.hpp"
#include "tarvenel/base/uuid.hpp"

namespace tarvenel::store::identity {

// The token of the first `Authorization` header: "Bearer " exactly, then the token with white
// space trimmed at both ends. None when the header is missing, holds anything but visible ASCII
// and tabs, has another scheme or an empty token.
std::optional<std::string> bearer_token(const http::Headers& headers);

// Proves the session and refreshes it in one statement; an account without a role still matches.
// The touch commits without waiting for the disk: the statement is its own transaction, and the
// setting is local to it, so the request's own writes that follow commit durably as ever. A touch
// lost in a crash only makes the session look idle a little sooner, and it no longer costs every
// guarded request a flush of its own before the request's work begins. The setting is read where
// the touched row comes out, so that it is made whenever the statement wrote a row.
// Public so that the benchmark runs the very text the check runs.
inline constexpr std::string_view FIND_LIVE_SESSION = R"(
WITH touched AS (
    UPDATE session s
       SET last_seen_at = now()
      FROM app_user u
      LEFT JOIN role r ON r.id = u.role_id
     WHERE s.token_hash = $1
       AND s.revoked_at IS NULL
       AND s.expires_at > now()
       AND u.id = s.user_id
       AND u.active
    RETURNING s.id, s.user_id, s.tenant_id, s.till_code, u.display_name,
              r.code AS role_code, r.name AS role_name,
              COALESCE((SELECT array_agg(rp.permission) FROM role_permission rp WHERE rp.role_id = r.id),
                       ARRAY[]::text[]) AS permissions)
SELECT t.*
  FROM touched t
 WHERE set_config('synchronous_commit', 'off', true) = 'off'
)";

// SHA-256 of the token's bytes as 64 lower-case hexadecimal digits: what `session.token_hash` holds.
std::string token_digest(std::string_view token);

// The next code that names a known permission, moving `it` past it; codes that name none are
// skipped. None at the end.
template <class It>
std::optional<Permission> next_known_permission(It& it, It end) {
    while (it != end) {
        const auto& code = *it;
        ++it;
        if (auto p = find_permission(code)) return p;
    }
    return std::nullopt;
}

// The session check in front of every guarded route: finds the live session of the request's
// bearer token, refreshes its last-seen time in the same statement and loads the person's role
// and permissions. Throws ApiError: unauthenticated without a live session, forbidden when
// `required` is not empty and the session holds none of it, database when the statement fails.
Session require_session(db::Database& db, std::span<const Permission> required, const http::Headers& headers);

}  // namespace tarvenel::store::identity
