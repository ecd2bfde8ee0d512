#pragma once
// The client of the HTTP tests that speak to the API: one request per connection (a refused body
// may end the connection it came on), an optional bearer token, a JSON body, and the answer's
// status, headers and body read as JSON. Tests of the transport itself use HttpClient.

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "http_client.hpp"
#include "pg_fixture.hpp"
#include "shop.hpp"

namespace tarvenel::test {

using Token = std::optional<std::string>;

struct Answer {
    int status = 0;
    HeaderList headers;
    std::string body;

    // The first header of that name (ASCII case ignored).
    std::optional<std::string> header(std::string_view name) const;
    nlohmann::ordered_json json() const { return nlohmann::ordered_json::parse(body); }
    // The message of a JSON error body.
    std::string message() const { return json().value("message", ""); }
};

class ApiClient {
  public:
    static constexpr std::string_view JSON = "application/json";

    explicit ApiClient(uint16_t port) : port_(port) {}
    uint16_t port() const { return port_; }

    // A body goes with `content_type` (none when empty); `headers` are added as they stand.
    Answer send(std::string_view method, std::string_view target, const Token& token = std::nullopt,
                const std::optional<std::string>& body = std::nullopt, std::string_view content_type = JSON,
                const HeaderList& headers = {}) const;
    Answer get(std::string_view target, const Token& token = std::nullopt, const HeaderList& headers = {}) const {
        return send("GET", target, token, std::nullopt, JSON, headers);
    }
    Answer post(std::string_view target, const nlohmann::json& body, const Token& token = std::nullopt) const {
        return send("POST", target, token, body.dump());
    }
    Answer put(std::string_view target, const nlohmann::json& body, const Token& token = std::nullopt) const {
        return send("PUT", target, token, body.dump());
    }

    // Signs in through the route and answers the token; fails the test (and answers "") when it
    // cannot.
    std::string sign_in(std::string_view store_code, std::string_view identifier, std::string_view secret,
                        const std::optional<std::string>& till_code = std::nullopt) const;

  private:
    uint16_t port_;
};

// A test of the routes: a fresh shop of its own behind its own server, stopped with the test.
// The accounts added to the shop sign in with "2580" unless they say otherwise.
class ShopApiTest : public ::testing::Test {
  protected:
    Shop shop = fresh_shop();
    TestHttpServer server{shop.state};
    ApiClient api{server.port()};

    store::db::Pool& pool() { return shop.pool; }
    Answer send(std::string_view method, std::string_view target, const Token& token,
                const std::optional<std::string>& body = std::nullopt) const {
        return api.send(method, target, token, body);
    }
    Answer post(std::string_view target, const nlohmann::json& body, const Token& token = std::nullopt) const {
        return api.post(target, body, token);
    }
    Answer put(std::string_view target, const nlohmann::json& body, const Token& token) const {
        return api.put(target, body, token);
    }
    Answer get(std::string_view target, const Token& token) const { return api.get(target, token); }
    std::string sign_in(const Shop& at, std::string_view identifier, std::string_view secret = "2580",
                        const std::optional<std::string>& till_code = std::nullopt) const {
        return api.sign_in(at.code, identifier, secret, till_code);
    }
};

// The same with the shop's owner ("marie") and a cashier ("priya", Priya Ramdin) signed in, for
// the tests that compare what the two may do. A fixture that needs more calls SetUp() first.
class SignedInShopTest : public ShopApiTest {
  protected:
    void SetUp() override {
        shop.add_user({"priya", "Priya Ramdin", std::nullopt, std::string("cashier")});
        owner = sign_in(shop, "marie", "sunrise2024");
        cashier = sign_in(shop, "priya");
    }
    std::string owner;
    std::string cashier;
};

}  // namespace tarvenel::test
