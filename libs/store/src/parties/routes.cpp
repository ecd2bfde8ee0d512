/*
 * Turns HTTP requests into calls on the customer and supplier services and wraps what they return
 * as JSON. Routes that carry a store code pass it on; the list and create routes add the context's
 * tenant, and the payment routes the session. Routes that carry only an id use the session's
 * tenant, which limits the id to that tenant's own parties. No error is caught here, so an
 * exception from a service leaves the handler before a reply is built.
 */
#include "parties/routes.hpp"

#include "http/context.hpp"
#include "parties/accounts.hpp"
#include "parties/customers.hpp"
#include "parties/suppliers.hpp"

namespace tarvenel::store::parties {

// Answers 201 with the customer's account statement rather than the payment's id, so the caller
// gets the account's figures without a second request.
http::Reply record_customer_payment(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const Uuid id = ctx.path<Uuid>("id");
    const auto body = ctx.json<Payment>();
    return http::Reply::json(write_account_statement(add_customer_payment(ctx.db(), ctx.session(), code, id, body)),
                             201);
}

http::Reply get_customer_account(http::Context& ctx) {
    return http::Reply::json(
        write_account_statement(customer_statement(ctx.db(), ctx.session().tenant_id, ctx.path<Uuid>("id"))));
}

http::Reply list_customers(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const auto query = ctx.query<PartyListQuery>();
    // The rows are written to an ordered_json, which keeps keys in insertion order; the plain
    // nlohmann type would sort them by name.
    return http::Reply::json(
        json::to_value<nlohmann::ordered_json>(load_customers(ctx.db(), code, query, ctx.tenant())));
}

http::Reply create_customer(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const auto body = ctx.json<SaveCustomer>();
    return http::Reply::json(IdReply{add_customer(ctx.db(), ctx.tenant(), code, body)});
}

http::Reply update_customer(http::Context& ctx) {
    const Uuid id = ctx.path<Uuid>("id");
    const auto body = ctx.json<SaveCustomer>();
    // An unknown id throws here, so the reply below, which only echoes the id from the path, is
    // reached only after a successful change.
    change_customer(ctx.db(), ctx.session().tenant_id, id, body);
    return http::Reply::json(IdReply{id});
}

http::Reply retire_customer(http::Context& ctx) {
    return http::Reply::json(ActiveReply{toggle_customer(ctx.db(), ctx.session().tenant_id, ctx.path<Uuid>("id"))});
}

// The context's database goes in whole, not as an open transaction, because add_supplier_payment
// begins its own.
http::Reply record_supplier_payment(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const Uuid id = ctx.path<Uuid>("id");
    const auto body = ctx.json<Payment>();
    return http::Reply::json(write_account_statement(add_supplier_payment(ctx.db(), ctx.session(), code, id, body)),
                             201);
}

http::Reply get_supplier_account(http::Context& ctx) {
    return http::Reply::json(
        write_account_statement(supplier_statement(ctx.db(), ctx.session().tenant_id, ctx.path<Uuid>("id"))));
}

http::Reply list_suppliers(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const auto query = ctx.query<PartyListQuery>();
    // Here the tenant comes before the store code, the reverse of the arguments load_customers
    // takes.
    return http::Reply::json(
        json::to_value<nlohmann::ordered_json>(load_suppliers(ctx.db(), ctx.tenant(), code, query)));
}

http::Reply create_supplier(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const auto body = ctx.json<SaveSupplier>();
    return http::Reply::json(IdReply{add_supplier(ctx.db(), ctx.tenant(), code, body)});
}

http::Reply update_supplier(http::Context& ctx) {
    const Uuid id = ctx.path<Uuid>("id");
    const auto body = ctx.json<SaveSupplier>();
    change_supplier(ctx.db(), ctx.session().tenant_id, id, body);
    return http::Reply::json(IdReply{id});
}

// The request names no wanted state: each call flips the flag, so sending it twice restores the
// old one. The reply tells which state it ended in.
http::Reply retire_supplier(http::Context& ctx) {
    return http::Reply::json(ActiveReply{toggle_supplier(ctx.db(), ctx.session().tenant_id, ctx.path<Uuid>("id"))});
}

}  // namespace tarvenel::store::parties
