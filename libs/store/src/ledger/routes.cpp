/*
 * Turns each ledger request into one service call and the service's result into a JSON reply. The
 * path is read first, then the query or the body, and the values go on with the context's database
 * and a tenant. There is no error handling here, so whatever the context or a service throws
 * leaves the handler before a reply is built.
 */
#include "ledger/routes.hpp"

#include "http/context.hpp"
#include "ledger/ledger.hpp"

namespace tarvenel::store::ledger {

namespace {

struct Voided {
    bool voided = true;
};

constexpr auto json_record(const Voided*) { return json::record("Voided", json::required("voided", &Voided::voided)); }

// The query of the list and the summary: 400 "Failed to deserialize query string: ..." when it
// cannot be read.
LedgerQuery read_ledger_query(const http::Context& ctx) { return ctx.query<LedgerQuery>(); }

}  // namespace

http::Reply create_ledger_entry(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const auto body = ctx.json<SaveEntry>();
    return http::Reply::json(record_ledger_entry(ctx.db(), ctx.tenant(), code, body));
}

http::Reply void_ledger_entry(http::Context& ctx) {
    // The entry is named by its own id and no store code is read, so the session's tenant goes to
    // the service directly.
    const auto id = ctx.path<Uuid>("id");
    const auto body = ctx.json<VoidEntry>();
    mark_entry_void(ctx.db(), ctx.session().tenant_id, id, body);
    return http::Reply::json(Voided{});
}

http::Reply list_ledger_entries(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const LedgerQuery query = read_ledger_query(ctx);
    // An ordered_json keeps members in the order they were added, where plain nlohmann::json would
    // sort them by name.
    return http::Reply::json(
        json::to_value<nlohmann::ordered_json>(load_ledger_entries(ctx.db(), ctx.tenant(), code, query)));
}

http::Reply list_ledger_categories(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const auto query = ctx.query<CategoryQuery>();
    return http::Reply::json(
        json::to_value<nlohmann::ordered_json>(load_ledger_categories(ctx.db(), ctx.tenant(), code, query)));
}

http::Reply ledger_summary(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const LedgerQuery query = read_ledger_query(ctx);
    return http::Reply::json(load_ledger_summary(ctx.db(), ctx.tenant(), code, query));
}

}  // namespace tarvenel::store::ledger
