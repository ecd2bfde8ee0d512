// The catalogue routes over the real server: the public feeds, and the items group behind its
// session check.

#include <gtest/gtest.h>

#include "catalogue_fixture.hpp"
#include "http_client.hpp"

namespace tarvenel::store::catalogue {
namespace {

using namespace test_support;

TEST(CatalogueRoutes, FeedsArePublicAndTheRestNeedsASession) {
    auto shop = demo_shop();
    test::TestHttpServer server(shop.state);
    test::HttpClient client(server.port());

    const auto feed = client.request("GET", "/v1/stores/QBN/catalogue");
    EXPECT_EQ(feed.status, 200);
    EXPECT_EQ(feed.header("Content-Type"), "application/json");
    EXPECT_EQ(feed.body, write_catalogue(build_catalogue(shop.pool, "QBN")));

    const auto boot = client.request("GET", "/v1/stores/QBN/bootstrap");
    EXPECT_EQ(boot.status, 200);
    EXPECT_EQ(boot.body, load_bootstrap(shop.pool, "QBN"));

    const auto missing = client.request("GET", "/v1/stores/qbn/bootstrap");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, R"({"error":"not_found","message":"store 'qbn' not found"})");

    for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/v1/stores/QBN/items"},
             {"GET", "/v1/stores/QBN/tax-classes"},
             {"GET", "/v1/stores/QBN/categories"},
             {"GET", "/v1/stores/QBN/promotions"},
             {"GET", "/v1/items/00000000-0000-7000-8000-000000001001/price-history"},
         }) {
        EXPECT_EQ(client.request(method, target).status, 401) << target;
    }
}

}  // namespace
}  // namespace tarvenel::store::catalogue
