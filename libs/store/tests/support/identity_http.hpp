#pragma once
// The identity routes over real sockets: one database and one API server per suite, and the
// requests the tests send (JSON bodies, bearer tokens).

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "http_client.hpp"
#include "identity_seed.hpp"
#include "pg_fixture.hpp"

namespace tarvenel::test::identity {

struct Answer {
    int status = 0;
    std::string body;
    nlohmann::ordered_json json() const { return nlohmann::ordered_json::parse(body); }
    // The message of a JSON error body.
    std::string message() const { return json().value("message", ""); }
};

class IdentityHttp : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        pool_ = TestCluster::get().fresh_database();
        state_ = app_state(*pool_);
        server_ = std::make_unique<TestHttpServer>(*state_);
    }
    static void TearDownTestSuite() {
        // The server task keeps serving until the binary ends; it only loses the suite's pool.
        server_.reset();
        state_.reset();
        pool_.reset();
    }
    static store::db::Pool& pool() { return *pool_; }
    static uint16_t port() { return server_->port(); }

    static Answer send(std::string_view method, std::string_view target, const std::optional<std::string>& token,
                       std::optional<std::string> body = std::nullopt) {
        HeaderList headers;
        if (token) headers.emplace_back("Authorization", "Bearer " + *token);
        if (body) headers.emplace_back("Content-Type", "application/json");
        HttpClient client(port());
        auto r = client.request(method, target, headers, body.value_or(""));
        return {r.status, r.body};
    }
    static Answer post(std::string_view target, const nlohmann::json& body,
                       const std::optional<std::string>& token = std::nullopt) {
        return send("POST", target, token, body.dump());
    }
    static Answer put(std::string_view target, const nlohmann::json& body, const std::string& token) {
        return send("PUT", target, token, body.dump());
    }
    static Answer get(std::string_view target, const std::string& token) { return send("GET", target, token); }

    // Signs in through the route and answers the token; fails the test when it cannot.
    static std::string sign_in(const Shop& shop, const std::string& identifier, const std::string& secret = "2580",
                               std::optional<std::string> till_code = std::nullopt) {
        nlohmann::json body{{"store_code", shop.code}, {"identifier", identifier}, {"password", secret}};
        if (till_code) body["till_code"] = *till_code;
        const Answer a = post("/v1/auth/sign-in", body);
        EXPECT_EQ(a.status, 200) << a.body;
        if (a.status != 200) return "";
        return a.json().at("token").get<std::string>();
    }

  private:
    static inline std::optional<store::db::Pool> pool_;
    static inline std::optional<store::AppState> state_;
    static inline std::unique_ptr<TestHttpServer> server_;
};

}  // namespace tarvenel::test::identity
