#pragma once
// Staff accounts: the view every user route answers, the username and identifier rules, and the
// routes that list roles and create, change, reset and unlock accounts.
//
// The routes address an account by its id alone; the tenant that the rules, the role lookup and
// the audit row use is the account's own. Every change leaves one `user.changed` audit event
// naming the signed-in user as actor.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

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
// not_found "user".
Uuid tenant_of_user(db::Executor& db, const Uuid& account_id);
// not_found "user".
UserView load_user_view(db::Executor& db, const Uuid& account_id);

// Every character an ASCII letter or digit; true for the empty text.
bool is_ascii_alphanumeric_text(std::string_view text);
// The badge number, or bad_request "a username or a badge number is required".
std::string username_or_badge_required(const std::optional<std::string>& badge);

}  // namespace users

// The account as a JSON object, members in their declared order.
nlohmann::ordered_json user_view_json(const UserView& view);

}  // namespace tarvenel::store::identity
