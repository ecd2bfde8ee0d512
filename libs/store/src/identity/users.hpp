#pragma once
// Staff accounts: the view every user route answers, the username and identifier rules, and the
// routes that list roles and create, change, reset and unlock accounts.
//
// The routes address an account by its id alone; the tenant that the rules, the role lookup and
// the audit row use is the account's own. Every change leaves one `user.changed` audit event
// naming the signed-in user as actor.

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/session.hpp"
#include "db/db.hpp"
#include "tarvenel/base/json.hpp"
#include "tarvenel/base/time.hpp"
#include "tarvenel/base/uuid.hpp"

namespace tarvenel::store::identity {

struct UserView {
    Uuid id;
    std::string login;
    std::string display_name;
    std::optional<std::string> employee_code;
    std::optional<std::string> role_code;
    std::optional<std::string> role_name;
    bool active = true;
    bool locked = false;  // locked_until is later than the server's clock at the read
    std::optional<Instant> pin_set_at;
    bool manages_users = false;
};

namespace users {

// Trimmed, lower-cased, 2 to 40 bytes of ASCII letters, digits, '.', '_', '-' and '@'; else
// bad_request (the length is tested first).
std::string check_username(std::string_view username);

// Logins and badge numbers share one name space within a tenant, compared without regard to
// letter case (sign-in matches logins in any case). Other accounts are those of the tenant but
// `exclude`; inactive ones count. Throws bad_request "username {} is already in use" or
// "badge number {} is already in use" (the username is tested first).
void check_identifier_free(db::Executor& db, const Uuid& tenant_id, std::string_view username,
                           const std::optional<std::string>& badge, const std::optional<Uuid>& exclude);

// Exact code; not_found "role".
Uuid role_id_by_code(db::Executor& db, const Uuid& tenant_id, std::string_view code);
// An account is found by its id within `tenant_id` (the signed-in manager's): another tenant's
// account is unknown, not_found "user", as an id that no account has.
void require_user_of_tenant(db::Executor& db, const Uuid& tenant_id, const Uuid& account_id);
UserView load_user_view(db::Executor& db, const Uuid& tenant_id, const Uuid& account_id);

// Every character an ASCII letter or digit; true for the empty text.
bool is_ascii_alphanumeric_text(std::string_view text);
// The badge number, or bad_request "a username or a badge number is required".
std::string username_or_badge_required(const std::optional<std::string>& badge);

}  // namespace users

// The account as a JSON object, members in their declared order.
nlohmann::ordered_json user_view_json(const UserView& view);

// ---- The staff routes' bodies and work ---------------------------------------------------------

constexpr auto json_record(const UserView*) {
    return json::record(
        "UserView", json::required("id", &UserView::id), json::required("login", &UserView::login),
        json::required("display_name", &UserView::display_name),
        json::required("employee_code", &UserView::employee_code), json::required("role_code", &UserView::role_code),
        json::required("role_name", &UserView::role_name), json::required("active", &UserView::active),
        json::required("locked", &UserView::locked), json::required("pin_set_at", &UserView::pin_set_at),
        json::required("manages_users", &UserView::manages_users));
}

struct UpdateUser {
    std::optional<std::string> display_name;
    std::optional<std::string> username;
    std::optional<std::string> role_code;
    std::optional<bool> active;
    std::optional<Uuid> actor_id;  // read and not used: the actor is the signed-in user
};

struct ResetPin {
    json::SecretText secret;  // also sent as "pin" or "password"
    std::optional<Uuid> actor_id;
};

struct Unlock {
    std::optional<Uuid> actor_id;
};

struct CreateUser {
    std::string display_name;
    std::optional<std::string> username;
    std::optional<std::string> employee_code;
    std::string role_code;
    json::SecretText secret;  // also sent as "pin" or "password"
    std::optional<Uuid> actor_id;
};

struct RoleView {
    std::string code;
    std::string name;
    bool is_system = false;
    std::vector<std::string> permissions;
};

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> SECRET_ALIASES = {
    {{"pin", "secret"}, {"password", "secret"}}};

constexpr auto json_record(const RoleView*) {
    return json::record("RoleView", json::required("code", &RoleView::code), json::required("name", &RoleView::name),
                        json::required("is_system", &RoleView::is_system),
                        json::required("permissions", &RoleView::permissions));
}

// A username or a badge number past its length is refused with the users' own text.
constexpr auto json_record(const UpdateUser*) {
    return json::record("UpdateUser", json::optional("display_name", &UpdateUser::display_name),
                        json::optional("username", &UpdateUser::username).unbounded(),
                        json::optional("role_code", &UpdateUser::role_code),
                        json::optional("active", &UpdateUser::active),
                        json::optional("actor_id", &UpdateUser::actor_id));
}

constexpr auto json_record(const ResetPin*) {
    return json::record("ResetPin", json::required("secret", &ResetPin::secret),
                        json::optional("actor_id", &ResetPin::actor_id))
        .aliases(SECRET_ALIASES);
}

constexpr auto json_record(const Unlock*) {
    return json::record("Unlock", json::optional("actor_id", &Unlock::actor_id));
}

constexpr auto json_record(const CreateUser*) {
    return json::record("CreateUser", json::required("display_name", &CreateUser::display_name),
                        json::optional("username", &CreateUser::username).unbounded(),
                        json::optional("employee_code", &CreateUser::employee_code).unbounded(),
                        json::required("role_code", &CreateUser::role_code),
                        json::required("secret", &CreateUser::secret),
                        json::optional("actor_id", &CreateUser::actor_id))
        .aliases(SECRET_ALIASES);
}

// Each checks the signed-in manager's tenant and the body, writes, records a `user.changed` row
// and answers the account as it now stands.
UserView change_user(db::Database& db, const Session& session, const Uuid& id, const UpdateUser& body);
UserView replace_secret(db::Database& db, const Session& session, const Uuid& id, const ResetPin& body);
UserView lift_lockout(db::Database& db, const Session& session, const Uuid& id);
UserView add_user(db::Database& db, const Session& session, std::string_view code, const CreateUser& body);

// The roles and the accounts of the store's tenant.
std::vector<RoleView> load_roles(db::Database& db, const std::optional<Uuid>& tenant, std::string_view code);
std::vector<UserView> load_users(db::Database& db, const std::optional<Uuid>& tenant, std::string_view code);

}  // namespace tarvenel::store::identity
