/*
 * Lets a second person approve, at a till, an action the signed-in user may not take alone.
 * elevate() turns the request body into an Elevate record and settles what needs no lookup first:
 * whether the permission demands a reason and whether a till may grant it. It then finds the
 * approver, checks their PIN, and only after a match looks at what their role allows. The audit
 * event is written last, before the reply that names the approver, so an approval that could not
 * be recorded is not returned.
 */
#include "elevation.hpp"

#include <fmt/format.h>

#include "audit.hpp"
#include "people.hpp"
#include "sign_in.hpp"
#include "tarvenel/money/unicode.hpp"
#include "tarvenel/store/error.hpp"
#include "tarvenel/store/json.hpp"

namespace tarvenel::store {

namespace {

struct Elevate {
    std::string store_code;
    Uuid actor_id;  // read and not used: the person acting is the signed-in user
    std::string approver_identifier;
    std::string approver_pin;  // also sent as "approver_password" or "approver_secret"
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

// The first action, in their order, that exercises the permission; sign-in's otherwise.
AuditAction approval_action(Permission p) {
    for (AuditAction a : all_audit_actions()) {
        if (permission_exercised(a) == p) return a;
    }
    // Reached when no audit action exercises the permission. The permission's own code still goes
    // into the event's detail in elevate(), so the entry shows what was approved.
    return AuditAction::auth_signed_in;
}

}  // namespace

namespace json {

template <>
struct Record<Elevate> {
    static constexpr std::string_view name = "Elevate";
    // Each pair maps an accepted spelling to the field it fills, so a body with "approver_secret"
    // satisfies the required "approver_pin".
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 2> aliases = {
        {{"approver_password", "approver_pin"}, {"approver_secret", "approver_pin"}}};
    static constexpr auto fields =
        std::make_tuple(required("store_code", &Elevate::store_code), required("actor_id", &Elevate::actor_id),
                        required("approver_identifier", &Elevate::approver_identifier),
                        required("approver_pin", &Elevate::approver_pin), required("permission", &Elevate::permission),
                        optional("reason", &Elevate::reason), optional("subject", &Elevate::subject),
                        optional("till_code", &Elevate::till_code), optional("shift_id", &Elevate::shift_id));
};

template <>
struct Record<Approval> {
    static constexpr std::string_view name = "Approval";
    static constexpr auto fields =
        std::make_tuple(required("approved", &Approval::approved), required("approver_id", &Approval::approver_id),
                        required("approver_name", &Approval::approver_name));
};

}  // namespace json

// A permission not listed here falls to the default and can be approved without a reason. One
// added to the enum therefore has to be listed if its approvals must be explained.
bool approval_needs_reason(Permission p) {
    using enum Permission;
    switch (p) {
        case void_line:
        case void_bill:
        case price_override:
        case refund_outside_window:
        case no_sale_drawer:
        case move_cash:
            return true;
        default:
            return false;
    }
}

// This is a deny list: whatever is not named is grantable. A new administrative permission becomes
// approvable at a till unless it is added to the cases that return false.
bool grantable_at_till(Permission p) {
    using enum Permission;
    switch (p) {
        case manage_items:
        case manage_prices:
        case view_cost:
        case export_data:
        case manage_users:
        case manage_store:
            return false;
        default:
            return true;
    }
}

http::Reply elevate(http::Context& ctx) {
    const Session& session = ctx.session();
    const auto body = ctx.json<Elevate>();
    db::Pool pool = ctx.state().pool;

    const Permission permission = parse_permission(body.permission);
    // A reason made only of blanks counts as missing: "   " trims to an empty text and is refused.
    // The trimmed text serves this test alone, and the audit event keeps the reason as it was
    // sent.
    if (approval_needs_reason(permission) && (!body.reason || unicode::trim(*body.reason).empty())) {
        throw ApiError::bad_request(fmt::format("approving {} requires a reason", describe_permission(permission)));
    }
    if (!grantable_at_till(permission)) {
        throw ApiError::bad_request(fmt::format("{} cannot be granted at a till", describe_permission(permission)));
    }

    const auto approver = find_signin_user(pool, body.store_code, body.approver_identifier);
    if (!approver) {
        // An unknown identifier still has its PIN checked, against a dummy, and ends in the same
        // error as a wrong PIN, so the reply does not tell the two apart.
        check_against_dummy(body.approver_pin);
        throw credentials_mismatch();
    }
    // Compared by user id, so another way of writing one's own identifier does not get round it.
    // It comes before attempt_secret(), so a refused self-approval is not counted as an attempt.
    if (approver->id == session.user_id) {
        throw ApiError::bad_request("an action cannot be approved by the person performing it");
    }

    // Shares the approver's lockout state and its serialisation with sign-in.
    const SecretAttempt attempt = attempt_secret(pool, approver->id, body.approver_pin);
    switch (attempt.outcome) {
        case SecretAttempt::Outcome::locked:
            throw ApiError::bad_request(
                fmt::format("{} is locked after repeated failed attempts", approver->display_name));
        case SecretAttempt::Outcome::vanished:
        // An approver who vanished between the lookup and the attempt gets the answer of a wrong
        // PIN.
        case SecretAttempt::Outcome::mismatch:
            throw credentials_mismatch();
        case SecretAttempt::Outcome::matched:
            break;
    }

    const RolePreset role = permissions_from_codes(approver->role_code, approver->role_name, approver->permissions);
    // The role is examined only once the PIN has matched, so what an approver may do is told only
    // to someone who entered their PIN.
    if (!role.permissions.contains(permission)) {
        throw ApiError::bad_request(
            fmt::format("{} is not allowed to approve {}", approver->display_name, describe_permission(permission)));
    }

    const auto till_id = body.till_code ? till_id_by_codes(pool, body.store_code, *body.till_code) : std::nullopt;
    // Both people are recorded: the actor comes from the session and the approver from the lookup,
    // never from the actor_id of the body. The store is the approver's, and the till stays empty
    // when no till code was sent.
    insert_audit_event(pool, AuditEntry{
                                 .store_id = approver->store_id,
                                 .till_id = till_id,
                                 .shift_id = body.shift_id,
                                 .actor_id = session.user_id,
                                 .approver_id = approver->id,
                                 .action = approval_action(permission),
                                 .subject = body.subject,
                                 .reason = body.reason,
                                 .detail = {{"permission", permission_code(permission)}},
                             });
    return http::Reply::json(
        Approval{.approved = true, .approver_id = approver->id, .approver_name = approver->display_name});
}

}  // namespace tarvenel::store
