#pragma once
// A second person's approval at the till: a supervisor keys their own identifier and secret to
// let the person signed in at the till go ahead with one action that needs a permission the
// latter lacks. The approval is the audit event it writes, and nothing else is kept.

#include <array>
#include <optional>
#include <string>

#include "core/permissions.hpp"
#include "core/session.hpp"
#include "db/db.hpp"
#include "tarvenel/base/json.hpp"
#include "tarvenel/base/uuid.hpp"

namespace tarvenel::store::identity {

// The six permissions an approval must give a reason for.
bool approval_needs_reason(Permission p);
// Settings, users and back-office permissions are never granted at a till.
bool grantable_at_till(Permission p);

// POST /v1/auth/elevate's body and answer.
struct Elevate {
    std::string store_code;
    Uuid actor_id;  // read and not used: the person acting is the signed-in user
    std::string approver_identifier;
    json::SecretText approver_pin;  // also sent as "approver_password" or "approver_secret"
    std::string permission;
    std::optional<std::string> reason;
    std::optional<std::string> subject;
    std::optional<std::string> till_code;
    std::optional<Uuid> shift_id;
};

struct Approval {
    bool approved = true;
    Uuid approver_id;
    std::string approver_name;
};

constexpr auto json_record(const Elevate*) {
    return json::record("Elevate", json::required("store_code", &Elevate::store_code),
                        json::required("actor_id", &Elevate::actor_id),
                        json::required("approver_identifier", &Elevate::approver_identifier),
                        json::required("approver_pin", &Elevate::approver_pin),
                        json::required("permission", &Elevate::permission), json::optional("reason", &Elevate::reason),
                        json::optional("subject", &Elevate::subject), json::optional("till_code", &Elevate::till_code),
                        json::optional("shift_id", &Elevate::shift_id))
        .aliases(
            std::array<json::Alias, 2>{{{"approver_password", "approver_pin"}, {"approver_secret", "approver_pin"}}});
}

constexpr auto json_record(const Approval*) {
    return json::record("Approval", json::required("approved", &Approval::approved),
                        json::required("approver_id", &Approval::approver_id),
                        json::required("approver_name", &Approval::approver_name));
}

// Checks the approver's identifier and secret and that they may grant the permission at this
// till, and records the approval as an audit event naming both people.
Approval approve_action(db::Database& pool, const Session& session, const Elevate& body);

}  // namespace tarvenel::store::identity
