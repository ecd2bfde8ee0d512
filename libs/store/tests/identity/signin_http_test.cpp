// Sign-in and sign-out over HTTP: the body's secret under its three names, the reply's shape, and
// the token working (and stopping) at the session check.

#include "api_client.hpp"

namespace tarvenel::test::identity {
namespace {

class SignInHttp : public ShopApiTest {
  protected:
};

TEST_F(SignInHttp, TheSecretComesUnderAnyOneOfItsThreeNames) {
    shop.add_user({.login = "anna", .name = "Anna", .role = "cashier"});
    for (std::string_view key : {"password", "pin", "secret"}) {
        const Answer a = post("/v1/auth/sign-in", {{"store_code", shop.code}, {"identifier", "anna"}, {key, "2580"}});
        EXPECT_EQ(a.status, 200) << key << ": " << a.body;
    }
    struct Case {
        nlohmann::json body;
        int status;
        std::string text;
    };
    const std::vector<Case> refused = {
        {{{"store_code", shop.code}, {"identifier", "anna"}, {"pin", "2580"}, {"password", "2580"}},
         422,
         "Failed to deserialize the JSON body into the target type: duplicate field `password`"},
        {{{"store_code", shop.code}, {"identifier", "anna"}, {"secret", "2580"}, {"pin", "2580"}},
         422,
         "Failed to deserialize the JSON body into the target type: duplicate field `password`"},
        {{{"store_code", shop.code}, {"identifier", "anna"}},
         422,
         "Failed to deserialize the JSON body into the target type: missing field `password`"},
    };
    for (const Case& c : refused) {
        const Answer a = post("/v1/auth/sign-in", c.body);
        EXPECT_EQ(a.status, c.status) << c.body;
        EXPECT_TRUE(a.body.starts_with(c.text)) << a.body;
    }
}

TEST_F(SignInHttp, TheReplyListsItsMembersInOrder) {
    shop.add_user({.login = "anna", .name = "Anna", .role = "supervisor"});
    const Answer a = post("/v1/auth/sign-in", {{"store_code", shop.code}, {"identifier", "ANNA"}, {"pin", "2580"}});
    ASSERT_EQ(a.status, 200) << a.body;
    const auto body = a.json();
    std::vector<std::string> keys;
    for (const auto& [k, v] : body.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"user_id", "display_name", "role_code", "role_name", "permissions",
                                              "can_sell", "token", "expires_at"}));
    EXPECT_EQ(body["role_code"], "supervisor");
    EXPECT_EQ(body["permissions"].size(), 12u);
    EXPECT_EQ(body["permissions"][0], "Sell");
    EXPECT_EQ(body["permissions"][11], "ViewReports");
    EXPECT_EQ(body["can_sell"], true);
}

TEST_F(SignInHttp, RefusalsAreJsonErrors) {
    shop.add_user({.login = "anna", .name = "Anna", .role = "cashier"});
    const Answer wrong =
        post("/v1/auth/sign-in", {{"store_code", shop.code}, {"identifier", "anna"}, {"password", "1357"}});
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(wrong.body, R"({"error":"bad_request","message":"that username and password do not match"})");
}

TEST_F(SignInHttp, SigningOutEndsOnlyThePresentedSession) {
    shop.add_user({.login = "anna", .name = "Anna", .role = "cashier"});
    const std::string first = sign_in(shop, "anna");
    const std::string second = sign_in(shop, "anna");

    const Answer out = send("POST", "/v1/auth/sign-out", first);
    EXPECT_EQ(out.status, 200);
    EXPECT_EQ(out.body, R"({"signed_out":true})");
    const Answer again = send("POST", "/v1/auth/sign-out", first);
    EXPECT_EQ(again.status, 401);
    EXPECT_EQ(again.message(), "sign in to continue");

    EXPECT_EQ(send("POST", "/v1/auth/sign-out", second).status, 200);
    EXPECT_EQ(
        pool()
            .query_one("SELECT count(*) FROM session WHERE tenant_id = $1 AND revoked_at IS NOT NULL", {shop.tenant_id})
            .get<int64_t>(0),
        2);
}

}  // namespace
}  // namespace tarvenel::test::identity
