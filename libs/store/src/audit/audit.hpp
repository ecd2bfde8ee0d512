#pragma once
// The audit log: the vocabulary of recorded actions, the shared writer, the route through which
// a till records what happened at the till, and the manager's listing of the log.
//
// Rows of `audit_event` are only ever inserted (a trigger refuses updates and deletes). Every
// writer takes the tenant from the store or the account concerned, never from the caller.

#include <array>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/permissions.hpp"
#include "core/session.hpp"
#include "db/db.hpp"
#include "tarvenel/base/date.hpp"
#include "tarvenel/base/json.hpp"
#include "tarvenel/base/time.hpp"
#include "tarvenel/base/uuid.hpp"

namespace tarvenel::store::audit {

// The actions a till or the server records, in their fixed order. Other writers also record
// codes outside this list (till.opened, fiscal.irn_recorded, ...); the listing shows those too.
enum class AuditAction : std::uint8_t {
    auth_signed_in,
    auth_failed,
    auth_locked_out,
    sale_line_voided,
    sale_bill_voided,
    sale_price_overridden,
    sale_discount_applied,
    drawer_no_sale,
    cash_moved,
    sale_refund_issued,
    sale_refund_outside_window,
    shift_closed,
    catalogue_price_changed,
    catalogue_cost_viewed,
    data_exported,
    user_changed,
    store_config_changed,
    data_backup_taken,
    data_backup_restored,
};

inline constexpr std::size_t AUDIT_ACTION_COUNT = 19;

const std::array<AuditAction, AUDIT_ACTION_COUNT>& all_audit_actions();

// "auth.signed_in", "sale.line_voided", ...: what the `action` column stores.
std::string_view audit_action_code(AuditAction a);
// Byte for byte one of the 19 codes (no trimming, no case folding); none otherwise.
std::optional<AuditAction> find_audit_action(std::string_view code);
// The permission the event exercises; none for the sign-in actions and shift.closed.
std::optional<Permission> permission_exercised(AuditAction a);
// The six actions a till must record with a reason.
bool reason_required(AuditAction a);

// One row for insert_audit_event. The tenant comes from the store row.
struct AuditEntry {
    Uuid store_id;
    std::optional<Uuid> till_id;
    std::optional<Uuid> shift_id;
    std::optional<Uuid> actor_id;
    std::optional<Uuid> approver_id;
    AuditAction action = AuditAction::auth_signed_in;
    std::optional<std::string> subject;
    std::optional<std::string> reason;
    // Any JSON value; JSON null is stored as JSON null, not as SQL NULL.
    nlohmann::json detail = nlohmann::json::object();
};

// One INSERT ... SELECT over the store row: a store id that names no store writes nothing and is
// no error. Throws db::DbError (a missing till/shift/actor, a self-approval, ...).
void insert_audit_event(db::Executor& db, const AuditEntry& entry);

// The shift an event names must be one of `tenant_id`'s: the key alone would take another
// tenant's shift, whose report counts its events. not_found ("shift", id) otherwise, as for an id
// that no shift has. Nothing to check without one.
void check_event_shift(db::Executor& db, const Uuid& tenant_id, const std::optional<Uuid>& shift_id);

// The lane of a store, both codes compared exactly; none when there is no such lane.
std::optional<Uuid> till_id_by_codes(db::Executor& db, const std::optional<Uuid>& tenant, std::string_view store_code,
                                     std::string_view till_code);

// How long after an elevation the till may name that approver when it records an event itself.
inline constexpr int APPROVAL_WINDOW_MINUTES = 5;

// ---- The till's own events and the manager's listing -------------------------------------------

// POST /v1/audit's body.
struct RecordAudit {
    std::string store_code;
    std::string action;
    std::optional<std::string> till_code;
    std::optional<Uuid> shift_id;
    std::optional<Uuid> actor_id;  // read and not used: the actor is the signed-in user
    std::optional<Uuid> approver_id;
    std::optional<std::string> subject;
    std::optional<std::string> reason;
    std::optional<nlohmann::json> detail;
};

// GET /v1/stores/{code}/audit's query.
struct AuditQuery {
    std::optional<std::string> action;
    std::optional<Uuid> shift_id;
    std::optional<CalendarDate> from;
    std::optional<CalendarDate> to;
    std::optional<std::string> q;
    std::optional<Instant> before;
    std::optional<Uuid> before_id;
    std::optional<std::int64_t> limit;
};

// Records an event a till sends, with the signed-in person as actor, in a store of that person's
// tenant; 400 for an unknown action, a missing reason or an approver who approved nothing lately.
void record_till_event(db::Database& db, const Session& session, const RecordAudit& body);

// One listed event, its members in name order. The detail is the event's own free-form map and
// keeps the order the database gives it.
struct AuditRow {
    std::string action;
    std::optional<std::string> actor_name;
    std::optional<std::string> approver_name;
    nlohmann::ordered_json detail;
    Uuid id;
    Instant occurred_at;
    std::optional<std::string> reason;
    std::optional<Uuid> shift_id;
    std::optional<std::string> subject;
    std::optional<std::string> till_code;
};

struct AuditPage {
    std::vector<AuditRow> rows;
    std::map<std::string, std::int64_t> counts;  // by action, in ascending byte order
    bool has_more = false;
};

constexpr auto json_record(const AuditRow*) {
    return json::record(
        "AuditRow", json::required("action", &AuditRow::action), json::optional("actor_name", &AuditRow::actor_name),
        json::optional("approver_name", &AuditRow::approver_name), json::required("detail", &AuditRow::detail),
        json::required("id", &AuditRow::id), json::required("occurred_at", &AuditRow::occurred_at),
        json::optional("reason", &AuditRow::reason), json::optional("shift_id", &AuditRow::shift_id),
        json::optional("subject", &AuditRow::subject), json::optional("till_code", &AuditRow::till_code));
}

constexpr auto json_record(const AuditPage*) {
    return json::record("AuditPage", json::required("rows", &AuditPage::rows),
                        json::required("counts", &AuditPage::counts), json::required("has_more", &AuditPage::has_more));
}

// One page of the store's events newest first, with the counts per action over the whole filter.
AuditPage load_audit_page(db::Database& db, const std::optional<Uuid>& tenant, std::string_view code,
                          const AuditQuery& query);

// ---- The rows other modules record -------------------------------------------------------------

// One lane audit row (store, actor, action, subject, detail {"name": name}) as a statement of its
// own. A failed insert is dropped without a word: the change it records has already happened.
void record_till_audit(db::Executor& pool, const Uuid& tenant_id, const Uuid& store_id, const Uuid& actor_id,
                       std::string_view action, std::string_view subject, std::string_view name);

// One "store.config_changed" row about the business profile, with the tenant, the actor and the
// detail; no store, till, approver or reason.
void record_profile_audit(db::Executor& db, const Uuid& tenant_id, const Uuid& actor_id, const nlohmann::json& detail);

// One `user.changed` row with the account's tenant; no store, till, approver, reason or shift.
void record_user_audit(db::Executor& db, const Uuid& tenant_id, const std::optional<Uuid>& actor_id,
                       std::string_view subject, const nlohmann::json& detail);

}  // namespace tarvenel::store::audit
