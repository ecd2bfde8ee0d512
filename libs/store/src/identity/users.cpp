/*
 * Keeps a tenant's staff accounts: creating, changing and unlocking them, replacing secrets, and
 * listing accounts and roles. A change first settles that the account or store belongs to the
 * caller's tenant, then checks the input, writes, records an audit event and answers with a view
 * read back from the database. The UPDATE statements filter by account id alone, so the tenant
 * check before them is what keeps one tenant out of another's accounts.
 */
#include "identity/users.hpp"

#include <fmt/format.h>

#include "audit/audit.hpp"
#include "core/error.hpp"
#include "core/permissions.hpp"
#include "core/store_scope.hpp"
#include "identity/accounts.hpp"
#include "tarvenel/base/json.hpp"
#include "tarvenel/text/unicode.hpp"

namespace tarvenel::store::identity {

namespace {

// Bound as $2 of USER_VIEW_SELECTION. ROLE_GRANTS_MANAGE_USERS and OTHER_ACTIVE_MANAGERS spell the
// same code in their text, so a change to it must reach all three.
constexpr std::string_view MANAGE_USERS = "manage_users";
// Compared with a size in bytes, which equals characters because the badge has passed the ASCII
// check by then.
constexpr std::size_t MAX_BADGE_LENGTH = 64;

// Every read of a UserView; $2 is the permission code "manage_users".
constexpr std::string_view USER_VIEW_SELECTION = R"(
SELECT u.id, u.login, u.display_name, u.employee_code, u.active, u.pin_set_at, u.locked_until,
       r.code AS role_code, r.name AS role_name,
       EXISTS (SELECT 1 FROM role_permission rp WHERE rp.role_id = u.role_id AND rp.permission = $2) AS manages_users
  FROM app_user u
  LEFT JOIN role r ON r.id = u.role_id
)";

// An identifier names one account whether it is typed as a login or a badge, in any case.
constexpr std::string_view IDENTIFIER_IN_USE = R"(
SELECT EXISTS (
    SELECT 1 FROM app_user
     WHERE tenant_id = $1 AND ($3::uuid IS NULL OR id <> $3)
       AND (lower(login) = lower($2) OR lower(employee_code) = lower($2))
)
)";

// A role code the tenant does not have also gives false, so guard_last_manager treats it as a role
// without the permission.
constexpr std::string_view ROLE_GRANTS_MANAGE_USERS = R"(
SELECT EXISTS (
    SELECT 1 FROM role r JOIN role_permission rp ON rp.role_id = r.id
     WHERE r.tenant_id = $1 AND r.code = $2 AND rp.permission = 'manage_users'
)
)";

// Account $2 is left out whatever its state. A locked account still counts, as only the active
// flag and the role are looked at.
constexpr std::string_view OTHER_ACTIVE_MANAGERS = R"(
SELECT count(*)
  FROM app_user u
 WHERE u.tenant_id = $1 AND u.active AND u.id <> $2
   AND EXISTS (SELECT 1 FROM role_permission rp WHERE rp.role_id = u.role_id AND rp.permission = 'manage_users')
)";

// A null parameter keeps the column, so change_user can bind absent fields as they are. An active
// of false is not null and is written. It follows that nothing can be cleared this way: an account
// can move to another role but not to none.
constexpr std::string_view UPDATE_ACCOUNT = R"(
UPDATE app_user
   SET display_name = COALESCE($2, display_name),
       role_id = COALESCE($3, role_id),
       active = COALESCE($4, active),
       login = COALESCE($5, login)
 WHERE id = $1
)";

// The three lockout columns are reset together, as in CLEAR_LOCKOUT, so failures against the old
// secret do not count against the new one.
constexpr std::string_view SET_SECRET = R"(
UPDATE app_user
   SET pin_hash = $2, pin_set_at = now(), failed_attempts = 0, first_failure_at = NULL, locked_until = NULL
 WHERE id = $1
)";

constexpr std::string_view CLEAR_LOCKOUT =
    "UPDATE app_user SET failed_attempts = 0, first_failure_at = NULL, locked_until = NULL WHERE id = $1";

// Columns not named here, active and the lockout state among them, take the table's defaults.
constexpr std::string_view INSERT_ACCOUNT = R"(
INSERT INTO app_user (id, tenant_id, login, display_name, employee_code, role_id, pin_hash, pin_set_at)
VALUES ($1, $2, $3, $4, $5, $6, $7, now())
)";

// array_agg over no rows gives null, which the COALESCE turns into an empty array. Such a role
// counts 0 permissions and is listed first.
constexpr std::string_view LIST_ROLES = R"(
SELECT r.code, r.name, r.is_system,
       COALESCE((SELECT array_agg(rp.permission ORDER BY rp.permission) FROM role_permission rp WHERE rp.role_id = r.id),
                ARRAY[]::text[]) AS permissions
  FROM role r
 WHERE r.tenant_id = $1
 ORDER BY (SELECT count(*) FROM role_permission rp WHERE rp.role_id = r.id), r.code
)";

// Whether an account is locked is worked out at the time of reading, so a lock that has run out
// needs no write to disappear. With locked_until at 10:15, a read at 10:10 gives true and one at
// 10:15 gives false.
UserView user_view_from_row(const db::Row& row) {
    const auto locked_until = row.get<std::optional<Instant>>("locked_until");
    return UserView{
        .id = row.get<Uuid>("id"),
        .login = row.get<std::string>("login"),
        .display_name = row.get<std::string>("display_name"),
        .employee_code = row.get<std::optional<std::string>>("employee_code"),
        .role_code = row.get<std::optional<std::string>>("role_code"),
        .role_name = row.get<std::optional<std::string>>("role_name"),
        .active = row.get<bool>("active"),
        .locked = locked_until && now() < *locked_until,
        .pin_set_at = row.get<std::optional<Instant>>("pin_set_at"),
        .manages_users = row.get<bool>("manages_users"),
    };
}

// Plain ranges do not depend on the C locale, as std::isalnum would.
bool is_username_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == '@';
}

// The audit's details of an account's creation and of a change to it.
struct AccountCreated {
    bool created = true;
    std::string role;
    std::string username;
    std::optional<std::string> employee_code;
};

struct AccountChanged {
    // True when the request carried a display name, even one equal to the present name. The
    // optional fields below are likewise what was asked for, and stay empty when the request left
    // them out.
    bool renamed = false;
    std::optional<std::string> username;
    std::optional<std::string> role;
    std::optional<bool> active;
};

constexpr auto json_record(const AccountCreated*) {
    return json::record("AccountCreated", json::required("created", &AccountCreated::created),
                        json::required("role", &AccountCreated::role),
                        json::required("username", &AccountCreated::username),
                        json::optional("employee_code", &AccountCreated::employee_code));
}

constexpr auto json_record(const AccountChanged*) {
    return json::record("AccountChanged", json::required("renamed", &AccountChanged::renamed),
                        json::optional("username", &AccountChanged::username),
                        json::optional("role", &AccountChanged::role),
                        json::optional("active", &AccountChanged::active));
}

template <class T>
nlohmann::json detail(const T& record) {
    return json::to_value<nlohmann::json>(record);
}

// Refuses a change that would leave the tenant without an active account that can manage staff.
void guard_last_manager(db::Executor& db, const Uuid& tenant_id, const Uuid& account_id, const UpdateUser& body) {
    // active is optional, and an absent value does not equal false, so only an explicit false
    // counts as deactivating.
    const bool deactivates = body.active == false;
    if (!deactivates) {
        // An account that stays active keeps its standing when no role is sent, or when the new
        // role grants the permission too; neither case needs the count.
        if (!body.role_code) return;
        if (db.query_one(ROLE_GRANTS_MANAGE_USERS, {tenant_id, *body.role_code}).get<bool>(0)) return;
    }
    // The account is about to stop being an active manager. With two of them, A and B,
    // deactivating A counts 1 and passes; deactivating B afterwards counts 0 and is refused.
    if (db.query_one(OTHER_ACTIVE_MANAGERS, {tenant_id, account_id}).get<int64_t>(0) == 0) {
        throw ApiError::bad_request("at least one active account that can manage staff must remain");
    }
}

}  // namespace

nlohmann::ordered_json user_view_json(const UserView& view) { return json::write(view); }

namespace users {

// Trims and lower-cases first, so the limits apply to the form that is stored: " Ann.B " becomes
// "ann.b", 5 long, and passes. The length is in bytes, but a lone é, two bytes long, is then
// refused by the character loop.
std::string check_username(std::string_view username) {
    std::string login = unicode::to_lower(unicode::trim(username));
    if (login.size() < 2 || login.size() > 40) throw ApiError::bad_request("a username is 2 to 40 characters");
    for (char c : login) {
        if (!is_username_char(c)) throw ApiError::bad_request("a username is letters, digits and . _ - @ only");
    }
    return login;
}

// The username and the badge are each looked for among both logins and badges, since sign-in takes
// either in one field. They are not compared with each other, so one account may use its badge as
// its login. For an existing account, exclude must be its own id, or it would clash with itself.
void check_identifier_free(db::Executor& db, const Uuid& tenant_id, std::string_view username,
                           const std::optional<std::string>& badge, const std::optional<Uuid>& exclude) {
    if (db.query_one(IDENTIFIER_IN_USE, {tenant_id, username, exclude}).get<bool>(0)) {
        throw ApiError::bad_request(fmt::format("username {} is already in use", username));
    }
    if (badge && db.query_one(IDENTIFIER_IN_USE, {tenant_id, *badge, exclude}).get<bool>(0)) {
        throw ApiError::bad_request(fmt::format("badge number {} is already in use", *badge));
    }
}

// The tenant is part of the condition, so another tenant's role is reported as not found.
Uuid role_id_by_code(db::Executor& db, const Uuid& tenant_id, std::string_view code) {
    auto row = db.query_opt("SELECT id FROM role WHERE tenant_id = $1 AND code = $2", {tenant_id, code});
    if (!row) throw ApiError::not_found("role", std::string(code));
    return row->get<Uuid>(0);
}

// Must run before the statements that update by id alone. Another tenant's account gets the same
// answer as one that does not exist.
void require_user_of_tenant(db::Executor& db, const Uuid& tenant_id, const Uuid& account_id) {
    if (!db.query_opt("SELECT 1 FROM app_user WHERE id = $1 AND tenant_id = $2", {account_id, tenant_id})) {
        throw ApiError::not_found("user", account_id.str());
    }
}

// The text is put together once, at the first call. The tenant is $3 because the selection already
// takes $2.
UserView load_user_view(db::Executor& db, const Uuid& tenant_id, const Uuid& account_id) {
    static const std::string sql = std::string(USER_VIEW_SELECTION) + " WHERE u.id = $1 AND u.tenant_id = $3";
    auto row = db.query_opt(sql, {account_id, MANAGE_USERS, tenant_id});
    if (!row) throw ApiError::not_found("user", account_id.str());
    return user_view_from_row(*row);
}

// Empty text passes; add_user has turned a blank badge into none before it asks.
bool is_ascii_alphanumeric_text(std::string_view text) {
    for (char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

// Supplies the badge that serves as the login when no username was given.
std::string username_or_badge_required(const std::optional<std::string>& badge) {
    if (!badge) throw ApiError::bad_request("a username or a badge number is required");
    return *badge;
}

}  // namespace users

using namespace users;

// The checks come before the single UPDATE, so a refusal leaves the account as it was. Loading the
// present view first also proves that the account is of the session's tenant.
UserView change_user(db::Database& db, const Session& session, const Uuid& id, const UpdateUser& body) {
    const Uuid& tenant = session.tenant_id;
    const UserView before = load_user_view(db, tenant, id);
    // An account whose role does not grant manage_users cannot be the last manager, so the guard's
    // queries are spared.
    if (before.manages_users) guard_last_manager(db, tenant, id, body);

    std::optional<Uuid> role_id;
    if (body.role_code) role_id = role_id_by_code(db, tenant, *body.role_code);

    std::optional<std::string> name;
    // An absent name keeps the old one, but a name of white space is refused.
    if (body.display_name) {
        name = unicode::trim(*body.display_name);
        if (name->empty()) throw ApiError::bad_request("a name is required");
    }

    std::optional<std::string> login;
    // A blank username counts as absent, unlike a blank name, and keeps the login.
    if (body.username && !unicode::trim(*body.username).empty()) {
        login = check_username(*body.username);
        // Sending the present login again needs no lookup. Excluding the account's own id lets it
        // take its own badge as a new login.
        if (*login != before.login) check_identifier_free(db, tenant, *login, std::nullopt, id);
    }

    db.execute(UPDATE_ACCOUNT, {id, name, role_id, body.active, login});
    UserView after = load_user_view(db, tenant, id);
    // The event names the account as it is called after the change, with the session's user as the
    // one who made it.
    audit::record_user_audit(db, tenant, session.user_id, after.display_name,
                             detail(AccountChanged{body.display_name.has_value(), login, body.role_code, body.active}));
    return after;
}

UserView replace_secret(db::Database& db, const Session& session, const Uuid& id, const ResetPin& body) {
    const Uuid& tenant = session.tenant_id;
    require_user_of_tenant(db, tenant, id);
    // If hashing throws, nothing has been written and the old secret still stands.
    const std::string hash = hash_secret(body.secret);
    db.execute(SET_SECRET, {id, hash});
    UserView view = load_user_view(db, tenant, id);
    audit::record_user_audit(db, tenant, session.user_id, view.display_name, {{"pin_reset", true}});
    return view;
}

UserView lift_lockout(db::Database& db, const Session& session, const Uuid& id) {
    const Uuid& tenant = session.tenant_id;
    require_user_of_tenant(db, tenant, id);
    // An account that is not locked goes the same way: earlier failures are cleared and the event
    // is still recorded.
    db.execute(CLEAR_LOCKOUT, {id});
    UserView view = load_user_view(db, tenant, id);
    audit::record_user_audit(db, tenant, session.user_id, view.display_name, {{"unlocked", true}});
    return view;
}

std::vector<RoleView> load_roles(db::Database& db, const std::optional<Uuid>& tenant, std::string_view code) {
    // Roles belong to the tenant, not to a store; the store code serves to find the tenant, so its
    // stores list the same roles.
    const Uuid tenant_id = store_scope(db, code, tenant).tenant_id;
    std::vector<RoleView> out;
    for (const auto& row : db.query(LIST_ROLES, {tenant_id})) {
        out.push_back(RoleView{
            .code = row.get<std::string>("code"),
            .name = row.get<std::string>("name"),
            .is_system = row.get<bool>("is_system"),
            .permissions = row.get<std::vector<std::string>>("permissions"),
        });
    }
    return out;
}

UserView add_user(db::Database& db, const Session& session, std::string_view code, const CreateUser& body) {
    const Uuid tenant = store_scope(db, code, session.tenant_id).tenant_id;
    const std::string name = unicode::trim(body.display_name);
    if (name.empty()) throw ApiError::bad_request("a name is required");

    std::optional<std::string> badge;
    // A badge of spaces becomes none and is stored as null, not as empty text.
    if (body.employee_code) {
        std::string trimmed = unicode::trim(*body.employee_code);
        if (!trimmed.empty()) badge = std::move(trimmed);
    }
    if (badge && !is_ascii_alphanumeric_text(*badge)) {
        throw ApiError::bad_request("a badge number is letters and digits only");
    }
    // The login index cannot hold a much longer one (and the badge may become the login).
    if (badge && badge->size() > MAX_BADGE_LENGTH)
        throw ApiError::bad_request("a badge number is at most 64 characters");

    std::string login;
    // Without a username the lower-cased badge becomes the login: badge "AB12" gives login "ab12",
    // while employee_code keeps "AB12". check_username is not applied to it, so a badge of one
    // character, or of more than 40, is accepted as a login.
    if (body.username && !unicode::trim(*body.username).empty()) {
        login = check_username(*body.username);
    } else {
        login = unicode::to_lower(username_or_badge_required(badge));
    }

    // Hashed before the role and the uniqueness are looked at, as the refusals are ordered.
    const std::string hash = hash_secret(body.secret);
    const Uuid role_id = role_id_by_code(db, tenant, body.role_code);
    check_identifier_free(db, tenant, login, badge, std::nullopt);

    // Version 7 ids begin with their creation time, which is why ordering by id in
    // find_signin_user puts the oldest account first.
    const Uuid id = Uuid::v7();
    try {
        db.execute(INSERT_ACCOUNT, {id, tenant, login, name, badge, role_id, hash});
    } catch (const db::DbError& e) {
        // Another request took the login or the badge between the check and the insert: it has
        // committed by now, so the check answers what it would have answered after it.
        if (!e.is_unique_violation()) throw;
        // Throws the usual bad request if it finds the login or badge taken. If it finds neither,
        // the violation was of something else and the database error goes on to the caller.
        check_identifier_free(db, tenant, login, badge, std::nullopt);
        throw;
    }
    audit::record_user_audit(db, tenant, session.user_id, name,
                             detail(AccountCreated{true, body.role_code, login, badge}));
    // Read back rather than built from the input, so that values set by the database, such as
    // active and pin_set_at, are in the answer.
    return load_user_view(db, tenant, id);
}

std::vector<UserView> load_users(db::Database& db, const std::optional<Uuid>& tenant, std::string_view code) {
    // As with roles, the code only leads to the tenant, so accounts are not narrowed to the one
    // store.
    const Uuid tenant_id = store_scope(db, code, tenant).tenant_id;
    static const std::string sql =
        std::string(USER_VIEW_SELECTION) + " WHERE u.tenant_id = $1 ORDER BY u.active DESC, u.display_name";
    std::vector<UserView> out;
    // The permission code is bound here too, as the shared selection needs $2 to fill
    // manages_users. PostgreSQL sorts false before true, hence the DESC that brings active
    // accounts to the front.
    for (const auto& row : db.query(sql, {tenant_id, MANAGE_USERS})) out.push_back(user_view_from_row(row));
    return out;
}

}  // namespace tarvenel::store::identity
