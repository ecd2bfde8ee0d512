/*
 * Turns the two audit requests into service calls and their results into JSON replies. A recording
 * parses its body into RecordAudit and hands it on with the session; a listing takes the store
 * code from the path and its filters from the query string. The json_record overloads name the
 * fields for those conversions and tell which ones may be left out. Nothing is caught here, so an
 * exception from parsing or from a service leaves the handler before a reply is built.
 */
#include "audit/routes.hpp"

#include "audit/audit.hpp"
#include "http/context.hpp"
#include "http/query.hpp"
#include "tarvenel/base/json.hpp"

namespace tarvenel::store::audit {

namespace {

struct Recorded {
    // Stays true in each reply: record_audit_event builds it only after record_till_event has
    // returned without throwing.
    bool recorded = true;
};

constexpr auto json_record(const Recorded*) {
    return json::record("Recorded", json::required("recorded", &Recorded::recorded));
}

}  // namespace

constexpr auto json_record(const RecordAudit*) {
    return json::record(
        "RecordAudit", json::required("store_code", &RecordAudit::store_code),
        json::required("action", &RecordAudit::action), json::optional("till_code", &RecordAudit::till_code),
        json::optional("shift_id", &RecordAudit::shift_id), json::optional("actor_id", &RecordAudit::actor_id),
        json::optional("approver_id", &RecordAudit::approver_id), json::optional("subject", &RecordAudit::subject),
        json::optional("reason", &RecordAudit::reason), json::optional("detail", &RecordAudit::detail));
}

constexpr auto json_record(const AuditQuery*) {
    return json::record(
        "AuditQuery", json::optional("action", &AuditQuery::action), json::optional("shift_id", &AuditQuery::shift_id),
        json::optional("from", &AuditQuery::from), json::optional("to", &AuditQuery::to),
        json::optional("q", &AuditQuery::q), json::optional("before", &AuditQuery::before),
        json::optional("before_id", &AuditQuery::before_id), json::optional("limit", &AuditQuery::limit));
}

http::Reply record_audit_event(http::Context& ctx) {
    const auto body = ctx.json<RecordAudit>();
    record_till_event(ctx.db(), ctx.session(), body);
    return http::Reply::json(Recorded{});
}

http::Reply list_audit_events(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const auto query = ctx.query<AuditQuery>();
    return http::Reply::json(load_audit_page(ctx.db(), ctx.tenant(), code, query));
}

}  // namespace tarvenel::store::audit
