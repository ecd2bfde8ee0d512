#pragma once
// Signing in at a till with a badge number or login and a PIN or password, the sessions that
// sign-in opens, and signing out.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/permissions.hpp"
#include "db/db.hpp"
#include "tarvenel/auth/credentials.hpp"
#include "tarvenel/base/json.hpp"
#include "tarvenel/base/uuid.hpp"

namespace tarvenel::store::identity {

// A session lasts this long from sign-in; using it does not extend it.
inline constexpr std::int64_t SESSION_SECONDS = 57'600;

// An active account of the tenant that owns the store, as sign-in and elevation look it up.
struct SigninUser {
    Uuid id;
    Uuid store_id;  // the store named by the code
    std::string display_name;
    std::optional<std::string> pin_hash;
    std::optional<std::string> role_code;
    std::optional<std::string> role_name;
    auth::FailureState state;
    std::vector<std::string> permissions;  // the role's granted codes, as stored
};

// By badge number (exact) or login (any letter case), store code compared exactly. When legacy
// rows let one identifier name two accounts, an exact badge number wins, then an exact login,
// then the oldest account, so the same account answers every time.
std::optional<SigninUser> find_signin_user(db::Executor& db, const std::optional<Uuid>& tenant,
                                           std::string_view store_code, std::string_view identifier);

struct SignIn {
    std::string store_code;
    std::optional<std::string> till_code;
    std::string identifier;
    json::SecretText password;  // also sent as "pin" or "secret"
};

struct SignedIn {
    Uuid user_id;
    std::string display_name;
    std::string role_code;
    std::string role_name;
    std::vector<std::string> permissions;  // permission names ("Sell", ...), in their order
    bool can_sell = false;
    std::string token;
    Instant expires_at;
};

// The whole sign-in behind the route: throws ApiError (bad_request for a mismatch or a locked
// account) or db::DbError.
SignedIn sign_in_account(db::Database& pool, const SignIn& request);

// Ends the session of the token (only that one); nothing happens for a token of no live session.
void revoke_session(db::Database& pool, std::string_view token);

constexpr auto json_record(const SignIn*) {
    return json::record("SignIn", json::required("store_code", &SignIn::store_code),
                        json::optional("till_code", &SignIn::till_code),
                        json::required("identifier", &SignIn::identifier),
                        json::required("password", &SignIn::password))
        .aliases(std::array<json::Alias, 2>{{{"pin", "password"}, {"secret", "password"}}});
}

constexpr auto json_record(const SignedIn*) {
    return json::record(
        "SignedIn", json::required("user_id", &SignedIn::user_id),
        json::required("display_name", &SignedIn::display_name), json::required("role_code", &SignedIn::role_code),
        json::required("role_name", &SignedIn::role_name), json::required("permissions", &SignedIn::permissions),
        json::required("can_sell", &SignedIn::can_sell), json::required("token", &SignedIn::token),
        json::required("expires_at", &SignedIn::expires_at));
}

}  // namespace tarvenel::store::identity
