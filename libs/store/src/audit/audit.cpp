/*
 * Turns audit events into rows of `audit_event` and reads them back a page at a time. An event
 * sent by a till passes through record_till_event, which resolves its action, store, lane,
 * approver and shift before insert_audit_event writes the row; the three record_* writers at the
 * end have statements of their own and skip those checks. A single table indexed by AuditAction
 * supplies the code, permission and reason rule of an action. The listing builds its row query and
 * its count query from the same filter text, so both number their parameters alike.
 */
#include "audit/audit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "core/error.hpp"
#include "core/store_scope.hpp"
#include "tarvenel/base/json.hpp"
#include "tarvenel/base/time.hpp"
#include "tarvenel/text/unicode.hpp"

namespace tarvenel::store::audit {

namespace {

struct ActionTexts {
    std::string_view code;
    std::optional<Permission> exercised;
    // Enforced in record_till_event; insert_audit_event itself does not look at it, so a direct
    // caller has to supply the reason on its own.
    bool reason_required;
};

using enum Permission;

// Indexed by the numeric value of AuditAction, so the rows must stand in the order of the enum:
// sale_line_voided has the value 3 and finds its code in row 3. A new action needs its enumerator,
// its row here and a higher AUDIT_ACTION_COUNT together. A row in the wrong place still compiles
// and gives an action another one's code and rules.
constexpr std::array<ActionTexts, AUDIT_ACTION_COUNT> ACTIONS = {{
    {"auth.signed_in", std::nullopt, false},
    {"auth.failed", std::nullopt, false},
    {"auth.locked_out", std::nullopt, false},
    {"sale.line_voided", void_line, true},
    {"sale.bill_voided", void_bill, true},
    {"sale.price_overridden", price_override, true},
    {"sale.discount_applied", discount_line, false},
    {"drawer.no_sale", no_sale_drawer, true},
    {"cash.moved", move_cash, true},
    {"sale.refund_issued", issue_refund, false},
    {"sale.refund_outside_window", refund_outside_window, true},
    {"shift.closed", std::nullopt, false},
    {"catalogue.price_changed", manage_prices, false},
    {"catalogue.cost_viewed", view_cost, false},
    {"data.exported", export_data, false},
    {"user.changed", manage_users, false},
    {"store.config_changed", manage_store, false},
    {"data.backup_taken", manage_store, false},
    {"data.backup_restored", manage_store, false},
}};

// The index is not checked, so the value must be one of the declared enumerators.
const ActionTexts& texts(AuditAction a) { return ACTIONS[static_cast<std::size_t>(a)]; }

// The store id comes last, as $10, because it selects the store row while the other nine values
// fill columns. The values in insert_audit_event must keep this order.
constexpr std::string_view INSERT_AUDIT_EVENT = R"(
INSERT INTO audit_event (id, tenant_id, store_id, till_id, shift_id, actor_id, approver_id, action, subject, reason,
                         detail)
SELECT $1, s.tenant_id, s.id, $2, $3, $4, $5, $6, $7, $8, $9::jsonb
  FROM store s
 WHERE s.id = $10
)";

constexpr std::string_view TILL_ID_BY_CODES = R"(
SELECT t.id FROM till t JOIN store s ON s.id = t.store_id WHERE s.code = $1 AND t.code = $2
   AND ($3::uuid IS NULL OR s.tenant_id = $3)
)";

// The elevation writes its own event naming both people, with the approved permission in its
// detail; sign-ins and the other writers never set an approver with that detail, and this route
// refuses to (see record_audit_event).
constexpr std::string_view RECENT_APPROVAL = R"(
SELECT EXISTS (
    SELECT 1
      FROM audit_event a
     WHERE a.approver_id = $1
       AND a.actor_id = $2
       AND a.detail ? 'permission'
       AND a.occurred_at >= now() - make_interval(mins => $3)
)
)";

constexpr std::int64_t DEFAULT_PAGE = 100;
// Upper bound for the limit a client asks for; the query itself may fetch one row more than this.
constexpr std::int64_t MAX_PAGE = 500;

// The FROM and WHERE part the rows and the counts share; a NULL parameter switches its
// condition off.
constexpr std::string_view LISTING_FILTER = R"(
  FROM audit_event a
  JOIN store s ON s.code = $1 AND a.tenant_id = s.tenant_id AND ($7::uuid IS NULL OR s.tenant_id = $7)
  LEFT JOIN app_user actor ON actor.id = a.actor_id
  LEFT JOIN app_user approver ON approver.id = a.approver_id
  LEFT JOIN till t ON t.id = a.till_id
 WHERE ($2::text IS NULL OR a.action = $2)
   AND ($3::uuid IS NULL OR a.shift_id = $3)
   AND ($4::date IS NULL OR a.occurred_at >= ($4::date::timestamp AT TIME ZONE s.timezone))
   AND ($5::date IS NULL OR a.occurred_at < (($5::date + 1)::timestamp AT TIME ZONE s.timezone))
   AND ($6::text IS NULL
        OR tarvenel_fold(coalesce(a.subject, '') || ' ' || coalesce(a.reason, '') || ' ' ||
                         coalesce(actor.display_name, '') || ' ' || coalesce(approver.display_name, ''))
           LIKE '%' || tarvenel_fold($6) || '%')
)";

// The cursor is the last row of the previous page: (occurred_at, id) when the client sends both,
// so rows that share that instant are not skipped; occurred_at alone otherwise.
constexpr std::string_view LISTING_CURSOR = R"(
   AND ($8::timestamptz IS NULL
        OR a.occurred_at < $8
        OR ($10::uuid IS NOT NULL AND a.occurred_at = $8 AND a.id < $10))
)";

// The sort order must agree with LISTING_CURSOR, which continues with rows of an earlier instant
// or, within the same instant, a smaller id. Changing one without the other would make pages
// repeat or skip rows. $8 to $10 belong to this query alone; the filter uses $1 to $7.
std::string listing_rows_sql() {
    return fmt::format(
        "SELECT a.id, a.action, a.subject, a.reason, a.detail, a.occurred_at, a.shift_id,\n"
        "       actor.display_name AS actor_name, approver.display_name AS approver_name, t.code AS till_code{}{}"
        " ORDER BY a.occurred_at DESC, a.id DESC\n LIMIT $9",
        LISTING_FILTER, LISTING_CURSOR);
}

// The cursor is left out, so the counts do not shrink as the client pages on. The action filter
// does apply: with $2 set, the result holds that one action at most.
std::string listing_counts_sql() {
    return fmt::format("SELECT a.action, count(*) AS n{} GROUP BY a.action", LISTING_FILTER);
}

AuditRow audit_row(const db::Row& row) {
    using Text = std::optional<std::string>;
    // Filled by position, so the order must follow the members of AuditRow. Several neighbours
    // share the type Text, and swapping two of those, such as the actor's and the approver's name,
    // would still compile.
    return {row.get<std::string>("action"),
            row.get<Text>("actor_name"),
            row.get<Text>("approver_name"),
            row.get<nlohmann::ordered_json>("detail"),
            row.get<Uuid>("id"),
            row.get<Instant>("occurred_at"),
            row.get<Text>("reason"),
            row.get<std::optional<Uuid>>("shift_id"),
            row.get<Text>("subject"),
            row.get<Text>("till_code")};
}

// Must stay equal to the code in the store_config_changed row of ACTIONS, or a listing filtered by
// that action would miss the profile changes.
constexpr std::string_view CONFIG_CHANGED = "store.config_changed";

// Unlike INSERT_AUDIT_EVENT, this takes the tenant as a value and does not look it up from the
// store, so the caller must pass a tenant and store that belong together.
constexpr std::string_view INSERT_TILL_AUDIT = R"(
INSERT INTO audit_event (id, tenant_id, store_id, actor_id, action, subject, detail)
VALUES ($1, $2, $3, $4, $5, $6, $7))";

constexpr std::string_view INSERT_PROFILE_AUDIT = R"(
INSERT INTO audit_event (id, tenant_id, actor_id, action, subject, detail)
VALUES ($1, $2, $3, $4, 'business_profile', $5))";

constexpr std::string_view INSERT_USER_AUDIT = R"(
INSERT INTO audit_event (id, tenant_id, actor_id, action, subject, detail)
VALUES ($1, $2, $3, 'user.changed', $4, $5::jsonb)
)";

}  // namespace

// The list is built on the first call and lives until the program ends, so the reference stays
// valid. The cast from the index relies on the enumerators running from 0 without gaps.
const std::array<AuditAction, AUDIT_ACTION_COUNT>& all_audit_actions() {
    static const auto list = [] {
        std::array<AuditAction, AUDIT_ACTION_COUNT> a{};
        for (std::size_t i = 0; i < AUDIT_ACTION_COUNT; ++i) a[i] = static_cast<AuditAction>(i);
        return a;
    }();
    return list;
}

std::string_view audit_action_code(AuditAction a) { return texts(a).code; }

// The position of the matching row is the enum value: "drawer.no_sale" is found at index 7, which
// is drawer_no_sale. Codes recorded only by other writers, such as till.opened, give nullopt.
std::optional<AuditAction> find_audit_action(std::string_view code) {
    for (std::size_t i = 0; i < AUDIT_ACTION_COUNT; ++i) {
        if (ACTIONS[i].code == code) return static_cast<AuditAction>(i);
    }
    return std::nullopt;
}

std::optional<Permission> permission_exercised(AuditAction a) { return texts(a).exercised; }

bool reason_required(AuditAction a) { return texts(a).reason_required; }

void insert_audit_event(db::Executor& db, const AuditEntry& e) {
    // A version 7 id starts with its creation time, so ids made later generally sort higher, which
    // suits the listing's use of the id to order rows of the same instant.
    db.execute(INSERT_AUDIT_EVENT, {Uuid::v7(), e.till_id, e.shift_id, e.actor_id, e.approver_id,
                                    audit_action_code(e.action), e.subject, e.reason, e.detail, e.store_id});
}

void check_event_shift(db::Executor& db, const Uuid& tenant_id, const std::optional<Uuid>& shift_id) {
    if (!shift_id) return;
    // A shift of another tenant and a shift that does not exist give the same answer, so the reply
    // does not reveal which it was.
    if (!db.query_opt("SELECT 1 FROM shift WHERE id = $1 AND tenant_id = $2", {*shift_id, tenant_id})) {
        throw ApiError::not_found("shift", shift_id->str());
    }
}

std::optional<Uuid> till_id_by_codes(db::Executor& db, const std::optional<Uuid>& tenant, std::string_view store_code,
                                     std::string_view till_code) {
    auto row = db.query_opt(TILL_ID_BY_CODES, {store_code, till_code, tenant});
    if (!row) return std::nullopt;
    return row->get<Uuid>(0);
}

void record_till_event(db::Database& db, const Session& session, const RecordAudit& body) {
    const auto action = find_audit_action(body.action);
    if (!action) throw ApiError::bad_request(fmt::format("unknown audit action '{}'", body.action));
    // A reason of nothing but blanks counts as missing. The trimmed text serves this test only;
    // the row keeps the reason as it was sent.
    if (reason_required(*action) && (!body.reason || unicode::trim(*body.reason).empty())) {
        throw ApiError::bad_request(fmt::format("{} must be recorded with a reason", audit_action_code(*action)));
    }

    // Within the signed-in person's tenant: another tenant's store is unknown here.
    const Uuid store_id = store_scope(db, body.store_code, session.tenant_id).store_id;
    // A till code that names no lane leaves this empty, and the event is then recorded without a
    // till.
    const auto till_id =
        body.till_code ? till_id_by_codes(db, session.tenant_id, body.store_code, *body.till_code) : std::nullopt;

    // A till could otherwise write that anyone approved anything: the named approver must have
    // approved this person at the till a moment ago, which the elevation itself recorded.
    if (body.approver_id) {
        // EXISTS yields exactly one row, true or false, so query_one fits. The window is measured
        // by the database's clock: an approval recorded at 12:00:00 counts until 12:05:00.
        const bool approved = db.query_one(RECENT_APPROVAL, {*body.approver_id, session.user_id,
                                                             static_cast<int32_t>(APPROVAL_WINDOW_MINUTES)})
                                  .get<bool>(0);
        if (!approved) {
            throw ApiError::bad_request(
                fmt::format("approver_id names no one who approved an action of yours in the last {} minutes",
                            APPROVAL_WINDOW_MINUTES));
        }
        // Such a row would pass for an approval itself, and each one would open the window again.
        if (body.detail && body.detail->is_object() && body.detail->contains("permission")) {
            throw ApiError::bad_request("an event that names an approver cannot carry a permission in its detail");
        }
    }

    check_event_shift(db, session.tenant_id, body.shift_id);
    // An event sent without a detail is stored with JSON null, not with the empty object that
    // AuditEntry has by default.
    insert_audit_event(db, AuditEntry{
                               .store_id = store_id,
                               .till_id = till_id,
                               .shift_id = body.shift_id,
                               .actor_id = session.user_id,
                               .approver_id = body.approver_id,
                               .action = *action,
                               .subject = body.subject,
                               .reason = body.reason,
                               .detail = body.detail.value_or(nlohmann::json(nullptr)),
                           });
}

// Both dates are inclusive and are read in the store's time zone: with from and to on the same
// day, the page covers that day from midnight up to the next midnight. Events are matched to the
// store's tenant, which also brings in rows that carry no store, such as profile and user changes.
// A store code that matches nothing gives an empty page, not an error.
AuditPage load_audit_page(db::Database& db, const std::optional<Uuid>& tenant, std::string_view code,
                          const AuditQuery& query) {
    // Without before, the cursor condition is switched off as a whole, and the client would get
    // the first page again instead of the next one.
    if (query.before_id && !query.before) {
        throw ApiError::bad_request("before_id is used together with before");
    }
    // A limit of 0 or less becomes 1 and one of 2000 becomes 500, so the page size is positive and
    // can be converted to size_t below.
    const std::int64_t page = query.limit ? std::clamp<std::int64_t>(*query.limit, 1, MAX_PAGE) : DEFAULT_PAGE;
    std::optional<std::string> text;
    if (query.q) {
        std::string trimmed = unicode::trim(*query.q);
        // A search of only blanks leaves text empty, which switches the search condition off.
        if (!trimmed.empty()) text = std::move(trimmed);
    }

    static const std::string rows_sql = listing_rows_sql();
    static const std::string counts_sql = listing_counts_sql();
    // One row beyond the page is requested to learn whether more follow: for a page of 100, a
    // 101st row sets has_more and is not returned.
    const auto rows = db.query(rows_sql, {code, query.action, query.shift_id, query.from, query.to, text, tenant,
                                          query.before, page + 1, query.before_id});
    const auto counted = db.query(counts_sql, {code, query.action, query.shift_id, query.from, query.to, text, tenant});

    AuditPage reply;
    const std::size_t shown = std::min<std::size_t>(rows.size(), static_cast<std::size_t>(page));
    for (std::size_t i = 0; i < shown; ++i) reply.rows.push_back(audit_row(rows[i]));
    // An action without matching events has no entry here, not a zero.
    for (const auto& row : counted) reply.counts[row.get<std::string>("action")] = row.get<std::int64_t>("n");
    reply.has_more = rows.size() > static_cast<std::size_t>(page);
    return reply;
}

// Pass an executor that is not inside a transaction: PostgreSQL aborts a transaction when a
// statement in it fails, so swallowing the error would not save the change made there. Exceptions
// other than db::DbError still reach the caller.
void record_till_audit(db::Executor& pool, const Uuid& tenant_id, const Uuid& store_id, const Uuid& actor_id,
                       std::string_view action, std::string_view subject, std::string_view name) {
    try {
        pool.execute(INSERT_TILL_AUDIT,
                     {Uuid::v7(), tenant_id, store_id, actor_id, action, subject, nlohmann::json{{"name", name}}});
    } catch (const db::DbError&) {
        // The lane change is already in place; a missing audit row must not turn it into a failure.
    }
}

// A failed insert is thrown to the caller here, unlike in record_till_audit.
void record_profile_audit(db::Executor& db, const Uuid& tenant_id, const Uuid& actor_id, const nlohmann::json& detail) {
    db.execute(INSERT_PROFILE_AUDIT, {Uuid::v7(), tenant_id, actor_id, CONFIG_CHANGED, detail});
}

// Without an actor the row is still written, with a NULL actor_id. Database errors reach the
// caller.
void record_user_audit(db::Executor& db, const Uuid& tenant_id, const std::optional<Uuid>& actor_id,
                       std::string_view subject, const nlohmann::json& detail) {
    db.execute(INSERT_USER_AUDIT, {Uuid::v7(), tenant_id, actor_id, subject, detail});
}

}  // namespace tarvenel::store::audit
