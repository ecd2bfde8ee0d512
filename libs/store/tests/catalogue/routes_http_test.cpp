// The catalogue routes over the real server: the public feeds, and the items group behind its
// session check.

#include <gtest/gtest.h>

#include "api_client.hpp"
#include "catalogue_fixture.hpp"
#include "http_client.hpp"

namespace tarvenel::store::catalogue {
namespace {

using namespace test_support;

// The feed checks send no headers and compare each body with the result of calling the catalogue
// functions directly on the same pool, so the routes may not wrap or reformat what those return.
TEST(CatalogueRoutes, FeedsArePublicAndTheRestNeedsASession) {
    auto shop = demo_shop();
    test::TestHttpServer server(shop.state);
    test::HttpClient client(server.port());

    const auto feed = client.request("GET", "/v1/stores/QBN/catalogue");
    EXPECT_EQ(feed.status, 200);
    EXPECT_EQ(feed.header("Content-Type"), "application/json");
    // The catalogue is built a second time for this comparison. The two texts match only while
    // building an unchanged catalogue twice gives the same bytes, so a build time or an unstable
    // row order in the output would break it.
    EXPECT_EQ(feed.body, write_catalogue(build_catalogue(shop.pool, "QBN")));

    const auto boot = client.request("GET", "/v1/stores/QBN/bootstrap");
    EXPECT_EQ(boot.status, 200);
    EXPECT_EQ(boot.body, load_bootstrap(shop.pool, "QBN"));

    // Store codes match by exact case: QBN exists, yet qbn is a 404, and the message repeats the
    // code as it was asked for.
    const auto missing = client.request("GET", "/v1/stores/qbn/bootstrap");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, R"({"error":"not_found","message":"store 'qbn' not found"})");

    // None of these requests carries a token. The last target names an item and no store, so the
    // session check cannot hang on a store code in the path.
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

// The steps share one session and one database and must stay in this order: the item created as
// NEW1 is priced, blocks its SKU for another item, and is then retired.
TEST(CatalogueRoutes, SignedInBackOffice) {
    auto shop = demo_shop();
    test::TestHttpServer server(shop.state);
    test::HttpClient client(server.port());
    const test::HeaderList json{{"Content-Type", "application/json"}};
    const auto signed_in = client.request("POST", "/v1/auth/sign-in", json,
                                          R"({"store_code":"QBN","identifier":"owner","password":"lagon4821"})");
    ASSERT_EQ(signed_in.status, 200) << signed_in.body;
    const std::string token = nlohmann::json::parse(signed_in.body).at("token").get<std::string>();
    test::HeaderList auth{{"Authorization", "Bearer " + token}};
    // Requests with a JSON body need the content type beside the token; the reads and the retire
    // call send no body and use the token alone.
    test::HeaderList auth_json = auth;
    auth_json.emplace_back("Content-Type", "application/json");

    // The query decodes to the word with a space on each side, and the padding must not spoil the
    // match. The SKU found does not contain the word, so the search looks at more than the SKU.
    const auto listed = client.request("GET", "/v1/stores/QBN/items?q=%20sugar%20", auth);
    ASSERT_EQ(listed.status, 200) << listed.body;
    const auto items = nlohmann::ordered_json::parse(listed.body);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["sku"], "SUG1KG");
    // The parsed list is const, so indexing cannot add a missing key: the field has to be present
    // and null when no later price is set.
    EXPECT_TRUE(items[0]["next_price_minor"].is_null());
    // The flag does not take 1 as a value; it is refused rather than ignored or read as true.
    EXPECT_EQ(client.request("GET", "/v1/stores/QBN/items?include_inactive=1", auth).status, 400);

    const auto created =
        client.request("POST", "/v1/stores/QBN/items", auth_json,
                       R"({"sku":"NEW1","name":"New","tax_class":"VATSTD","uom":"each","unit_price_minor":1000})");
    ASSERT_EQ(created.status, 200) << created.body;
    const auto id = nlohmann::json::parse(created.body).at("id").get<std::string>();
    EXPECT_EQ(created.body, R"({"id":")" + id + R"(","sku":"NEW1"})");

    // The offset is turned into UTC in the answer: 08:00 at +04:00 comes back as 04:00Z.
    const auto priced = client.request("POST", "/v1/items/" + id + "/price", auth_json,
                                       R"({"unit_price_minor":1200,"effective_from":"2030-01-01T08:00:00+04:00"})");
    EXPECT_EQ(priced.body,
              R"({"effective_from":"2030-01-01T04:00:00Z","item_id":")" + id + R"(","unit_price_minor":1200})");
    const auto history = client.request("GET", "/v1/items/" + id + "/price-history", auth);
    const auto entries = nlohmann::ordered_json::parse(history.body);
    // Creation already wrote a first price of 1000, so setting 1200 makes two entries, with the
    // later start first.
    ASSERT_EQ(entries.size(), 2u);
    // Parsing as ordered_json keeps the keys as they were sent, so this also pins their order;
    // plain json would sort them.
    EXPECT_EQ(entries[0].dump(),
              R"({"currency":"MUR","unit_price_minor":1200,"valid_from":"2030-01-01T04:00:00Z","valid_to":null})");

    // Another item given a SKU in use is refused as a creation would be, and keeps its own.
    const auto sugar = items[0]["id"].get<std::string>();
    const auto taken =
        client.request("PUT", "/v1/items/" + sugar, auth_json,
                       R"({"sku":"NEW1","name":"Sugar","tax_class":"VATSTD","uom":"each","unit_price_minor":1000})");
    EXPECT_EQ(taken.status, 400);
    EXPECT_EQ(taken.body, R"({"error":"bad_request","message":"SKU 'NEW1' is already in use"})");
    EXPECT_EQ(nlohmann::json::parse(client.request("GET", "/v1/stores/QBN/items?q=sugar", auth).body)[0]["sku"],
              "SUG1KG");

    const auto retired = client.request("POST", "/v1/items/" + id + "/retire", auth);
    EXPECT_EQ(retired.body, R"({"active":false,"id":")" + id + R"("})");
    // The body leaves out tax_class, which is answered as a tax class that was not found, 404, and
    // not as a malformed request. The SKU is the item's own.
    const auto bad = client.request("PUT", "/v1/items/" + id, auth_json,
                                    R"({"sku":"NEW1","name":"New","uom":"each","unit_price_minor":1000})");
    EXPECT_EQ(bad.status, 404);
    EXPECT_EQ(bad.body, R"({"error":"not_found","message":"tax class '' not found"})");
}

class CategoryRace : public test::SignedInShopTest {};

// Identical creations racing on one category code: one is made, the others answer what a creation
// made after it answers.
TEST_F(CategoryRace, CreationsRacingOnOneCodeAnswerAsTheSequentialOne) {
    const std::string path = "/v1/stores/" + shop.code + "/categories";
    const nlohmann::json body = {{"code", "DRINKS"}, {"name", "Drinks"}};
    const auto answers = test::at_once(10, [&] { return post(path, body, owner); });
    // Sent once the race has its answers, when the category surely exists. Its refusal is the
    // pattern for the losers: of ten answers, one is a 200 and nine look like this one.
    const test::Answer after = post(path, body, owner);
    EXPECT_EQ(after.status, 400);
    EXPECT_EQ(after.message(), "a category coded DRINKS already exists");
    test::expect_one_winner(answers, 200, after);
}

}  // namespace
}  // namespace tarvenel::store::catalogue
