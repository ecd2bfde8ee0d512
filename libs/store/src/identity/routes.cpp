/*
 * Thin handlers between the HTTP context and the identity services: path values and the JSON body
 * are taken from the context, handed to a service function with the database, and the result
 * becomes a JSON reply. Nothing is caught here, so what a service throws leaves the handler as it
 * is. Account changes act for the session, while the two listings need only the request's tenant.
 */
#include "identity/routes.hpp"

#include "http/context.hpp"
#include "identity/elevation.hpp"
#include "identity/session_check.hpp"
#include "identity/sign_in.hpp"
#include "identity/users.hpp"

namespace tarvenel::store::identity {

namespace {

// The answer of a sign-out, whether or not the token was still in force.
struct SignedOut {
    bool signed_out = true;
};

constexpr auto json_record(const SignedOut*) {
    return json::record("SignedOut", json::required("signed_out", &SignedOut::signed_out));
}

http::Reply answer(const UserView& view) { return http::Reply::json(user_view_json(view)); }

}  // namespace

http::Reply elevate(http::Context& ctx) {
    const auto body = ctx.json<Elevate>();
    return http::Reply::json(approve_action(ctx.db(), ctx.session(), body));
}

http::Reply sign_in(http::Context& ctx) {
    const auto request = ctx.json<SignIn>();
    return http::Reply::json(sign_in_account(ctx.db(), request));
}

http::Reply sign_out(http::Context& ctx) {
    // A missing or malformed header gives no token, and the database is then not touched.
    if (const auto token = bearer_token(ctx.headers())) revoke_session(ctx.db(), *token);
    return http::Reply::json(SignedOut{});
}

http::Reply update_user(http::Context& ctx) {
    const Uuid id = ctx.path<Uuid>("id");
    const auto body = ctx.json<UpdateUser>();
    return answer(change_user(ctx.db(), ctx.session(), id, body));
}

http::Reply reset_user_pin(http::Context& ctx) {
    const Uuid id = ctx.path<Uuid>("id");
    const auto body = ctx.json<ResetPin>();
    return answer(replace_secret(ctx.db(), ctx.session(), id, body));
}

http::Reply unlock_user(http::Context& ctx) {
    // The path alone says which account is unlocked; the body is read as Unlock and its content is
    // not used.
    const Uuid id = ctx.path<Uuid>("id");
    (void)ctx.json<Unlock>();
    return answer(lift_lockout(ctx.db(), ctx.session(), id));
}

http::Reply list_roles(http::Context& ctx) {
    // ordered_json keeps fields in the order they were inserted, where plain nlohmann::json would
    // sort them by name.
    return http::Reply::json(
        json::to_value<nlohmann::ordered_json>(load_roles(ctx.db(), ctx.tenant(), ctx.path("code"))));
}

http::Reply create_user(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const auto body = ctx.json<CreateUser>();
    return answer(add_user(ctx.db(), ctx.session(), code, body));
}

http::Reply list_users(http::Context& ctx) {
    return http::Reply::json(
        json::to_value<nlohmann::ordered_json>(load_users(ctx.db(), ctx.tenant(), ctx.path("code"))));
}

}  // namespace tarvenel::store::identity
