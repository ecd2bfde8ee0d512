// Sign-in and sign-out over HTTP: the body's secret under its three names, the reply's shape, and
// the token working (and stopping) at the session check.

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "../sales/bill_builders.hpp"
#include "api/routes.hpp"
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

// A crowd of sign-ins of one account at once: each secret is checked with no connection of the
// pool held, so every attempt is answered (none with a 500) and a route that needs the pool keeps
// answering meanwhile; the failures are still counted one after the other, up to the lock.
TEST_F(SignInHttp, AHundredSignInsOfOneAccountAtOnceAreAllAnswered) {
    const Uuid anna = shop.add_user({.login = "anna", .name = "Anna", .role = "cashier"});
    const std::string owner = sign_in(shop, "marie", "sunrise2024");
    constexpr int ATTEMPTS = 100;
    const std::string locked = "Anna is locked after repeated failed attempts \u2014 a supervisor must unlock it";
    struct Case {
        std::string secret;
        int signed_in;
        int mismatched;
        std::int32_t failures;  // counted on the account afterwards
    };
    const std::vector<Case> cases = {{"2580", ATTEMPTS, 0, 0}, {"1357", 0, 5, 5}};
    // The case is about the counting, not the line's bound: its server keeps a crowd in line as
    // long as its checks take on a loaded machine, where ten seconds turned some away.
    TestHttpServer patient{store::api::build_api_router(shop.state), {.password_check_wait = std::chrono::minutes(10)}};
    const ApiClient at{patient.port()};
    for (const Case& c : cases) {
        pool().execute(
            "UPDATE app_user SET failed_attempts = 0, first_failure_at = NULL, locked_until = NULL WHERE id = $1",
            {anna});
        std::vector<Answer> answers(ATTEMPTS);
        std::atomic<int> running{ATTEMPTS};
        std::vector<std::thread> threads;
        for (int i = 0; i < ATTEMPTS; ++i) {
            threads.emplace_back([&, i] {
                // A sign-in answered too late fails the case; thrown out of the thread, it would end
                // the whole program.
                try {
                    answers[static_cast<std::size_t>(i)] = at.post(
                        "/v1/auth/sign-in", {{"store_code", shop.code}, {"identifier", "anna"}, {"password", c.secret}});
                } catch (const std::exception& e) {
                    ADD_FAILURE() << c.secret << ": sign-in " << i << ": " << e.what();
                }
                --running;
            });
        }
        int asked = 0;
        while (running > 0) {
            const Answer guarded = at.get("/v1/stores/AB/dashboard", owner);
            EXPECT_EQ(guarded.status, 200) << c.secret << ": " << guarded.body;
            ++asked;
        }
        for (auto& t : threads) t.join();
        EXPECT_GT(asked, 0);

        const auto answered = [&](int status, std::string_view message) {
            return std::count_if(answers.begin(), answers.end(), [&](const Answer& a) {
                return a.status == status && (message.empty() || a.message() == message);
            });
        };
        EXPECT_EQ(answered(200, ""), c.signed_in) << c.secret;
        EXPECT_EQ(answered(400, "that username and password do not match"), c.mismatched) << c.secret;
        EXPECT_EQ(answered(400, locked), ATTEMPTS - c.signed_in - c.mismatched) << c.secret;
        EXPECT_EQ(pool().query_one("SELECT failed_attempts FROM app_user WHERE id = $1", {anna}).get<std::int32_t>(0),
                  c.failures)
            << c.secret;
    }
    EXPECT_EQ(count(pool(), "SELECT count(*) FROM session WHERE user_id = $1", {anna}), ATTEMPTS);
    EXPECT_EQ(shop.audit_count("auth.failed"), 4);
    EXPECT_EQ(shop.audit_count("auth.locked_out"), 1);
}

// Sixty sign-ins with unknown identifiers at once, each paying its dummy check: they take the
// few password-check threads in turn, and a signed-in till's bill is answered meanwhile, long
// before the crowd is through, rather than behind it.
TEST_F(SignInHttp, ACrowdOfUnknownSignInsLeavesTheTillsTheirBills) {
    pool().execute(
        "INSERT INTO item (id, tenant_id, sku, name, tax_class_id, uom) SELECT $1, $2, 'TEA-1', 'Tea', "
        "(SELECT id FROM tax_class WHERE tenant_id = $2 LIMIT 1), 'each'",
        {Uuid::v7(), shop.tenant_id});
    const std::string owner = sign_in(shop, "marie", "sunrise2024");
    const auto post_bill = [&] {
        return post("/v1/bills",
                    nlohmann::json::parse(::tarvenel::json::write(sales::bill_of({sales::line("TEA-1")})).dump()),
                    owner);
    };
    ASSERT_EQ(post_bill().status, 200);

    constexpr int CROWD = 60;
    std::vector<Answer> answers(CROWD);
    std::atomic<int> answered{0};
    std::vector<std::thread> crowd;
    for (int i = 0; i < CROWD; ++i) {
        crowd.emplace_back([&, i] {
            answers[static_cast<std::size_t>(i)] =
                post("/v1/auth/sign-in", {{"store_code", shop.code},
                                          {"identifier", "nobody-" + std::to_string(i)},
                                          {"password", "guess-" + std::to_string(i)}});
            ++answered;
        });
    }
    while (answered == 0) std::this_thread::yield();

    const int before = answered;
    const auto started = std::chrono::steady_clock::now();
    const Answer bill = post_bill();
    const auto took = std::chrono::steady_clock::now() - started;
    const int meanwhile = answered - before;
    for (auto& t : crowd) t.join();

    EXPECT_EQ(bill.status, 200) << bill.body;
    EXPECT_LT(meanwhile, CROWD / 2) << "the bill waited behind the sign-ins";
    // Far above what it takes on a machine however busy; the crowd's own run took seconds.
    EXPECT_LT(took, std::chrono::seconds(5));
    for (const Answer& a : answers) {
        const bool refused = a.status == 400 && a.message() == "that username and password do not match";
        const bool crowded = a.status == 503 && a.message() == "too many sign-ins at once \u2014 try again";
        EXPECT_TRUE(refused || crowded) << a.status << " " << a.body;
    }
}

}  // namespace
}  // namespace tarvenel::test::identity
