/*
 * Turns a second person's identifier and secret into a recorded approval of one permission. The
 * request is judged on its own terms first, then the approver is looked up and their secret tried,
 * then their role is checked, and the audit event is written last. Each refusal leaves by
 * throwing, so an Approval is returned only once the event has been inserted.
 */
#include "identity/elevation.hpp"

#include <fmt/format.h>

#include "audit/audit.hpp"
#include "core/error.hpp"
#include "identity/accounts.hpp"
#include "identity/sign_in.hpp"
#include "tarvenel/base/json.hpp"
#include "tarvenel/text/unicode.hpp"

namespace tarvenel::store::identity {

namespace {

// The first action, in their order, that exercises the permission; sign-in's otherwise.
audit::AuditAction approval_action(Permission p) {
    for (audit::AuditAction a : audit::all_audit_actions()) {
        if (audit::permission_exercised(a) == p) return a;
    }
    return audit::AuditAction::auth_signed_in;
}

}  // namespace

bool approval_needs_reason(Permission p) {
    using enum Permission;
    // A permission that is not listed falls to the default and needs no reason, so a new one that
    // should be explained must be added here.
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

bool grantable_at_till(Permission p) {
    using enum Permission;
    // This is a deny list: a new permission can be granted at a till until it is named here.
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

Approval approve_action(db::Database& pool, const Session& session, const Elevate& body) {
    const Permission permission = parse_permission(body.permission);
    // A reason of spaces trims to empty and is refused like a missing one. The audit event keeps
    // the text as it was sent, untrimmed.
    if (approval_needs_reason(permission) && (!body.reason || unicode::trim(*body.reason).empty())) {
        throw ApiError::bad_request(fmt::format("approving {} requires a reason", describe_permission(permission)));
    }
    if (!grantable_at_till(permission)) {
        throw ApiError::bad_request(fmt::format("{} cannot be granted at a till", describe_permission(permission)));
    }

    // The session's tenant narrows the lookup, so a store code that another tenant also uses
    // cannot bring in that tenant's staff.
    const auto approver = find_signin_user(pool, session.tenant_id, body.store_code, body.approver_identifier);
    if (!approver) {
        check_against_dummy(pool, body.approver_pin);
        throw credentials_mismatch();
    }
    // Compared by account id, so it holds whether the badge or the login was typed. It stands
    // before the secret is tried, so a refused self-approval spends no attempt.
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
        case SecretAttempt::Outcome::mismatch:
            throw credentials_mismatch();
        case SecretAttempt::Outcome::matched:
            break;
    }

    // Looked at only after the secret matched, so the refusal below is not given to someone who
    // merely knows the identifier.
    const RolePreset role = permissions_from_codes(approver->role_code, approver->role_name, approver->permissions);
    if (!role.permissions.contains(permission)) {
        throw ApiError::bad_request(
            fmt::format("{} is not allowed to approve {}", approver->display_name, describe_permission(permission)));
    }

    const auto till_id = body.till_code
                             ? audit::till_id_by_codes(pool, session.tenant_id, body.store_code, *body.till_code)
                             : std::nullopt;
    audit::check_event_shift(pool, session.tenant_id, body.shift_id);
    // The actor is the session's user, not the body's actor_id. The permission code goes into the
    // detail because approval_action can answer auth_signed_in, which does not tell what was
    // approved.
    audit::insert_audit_event(pool, audit::AuditEntry{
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
    return Approval{.approved = true, .approver_id = approver->id, .approver_name = approver->display_name};
}

}  // namespace tarvenel::store::identity
