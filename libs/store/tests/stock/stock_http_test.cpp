// The stock routes over the real HTTP server: the groups' checks, the readers' refusals and the
// exact bodies on the wire (member order, nulls, timestamps).

#include <gtest/gtest.h>

#include "api_client.hpp"

namespace tarvenel::test {
namespace {

// Each test gets its own fixture object, with the shop's accounts and a token ready before SetUp
// adds the items.
class StockHttp : public ShopApiTest {
  protected:
    Uuid owner = shop.add_user({.login = "olive", .name = "Olive", .role = "owner"});
    Uuid cashier = shop.add_user({.login = "anna", .name = "Anna", .role = "cashier"});
    Uuid supervisor = shop.add_user({.login = "sam", .name = "Sam", .role = "supervisor"});
    // Members are initialised in the order they are declared, so this must stay below owner: the
    // sign-in needs olive's account to exist.
    std::string token = sign_in(shop, "olive");

    void SetUp() override {
        // The id is kept because both items refer to this tax class, which has to be inserted
        // before them.
        const Uuid tax = Uuid::v7();
        pool().execute("INSERT INTO tax_class (id, tenant_id, code) VALUES ($1, $2, 'VAT15')", {tax, shop.tenant_id});
        for (auto [sku, name] : {std::pair{"TEA", "Tea"}, std::pair{"RICE", "Rice"}}) {
            // Both items have a reorder level of 10000 and no reorder quantity, which the expected
            // suggestions of the reorder test rely on.
            pool().execute(
                "INSERT INTO item (id, tenant_id, sku, name, tax_class_id, uom, reorder_level_milli) "
                "VALUES ($1, $2, $3, $4, $5, 'kilogram', 10000)",
                {Uuid::v7(), shop.tenant_id, sku, name, tax});
        }
    }
    std::string path(std::string_view rest) const { return fmt::format("/v1/stores/{}{}", shop.code, rest); }
};

// The steps build on each other. TEA goes 4000 in, 500 damaged, so 3500, and is then counted at
// 3000; RICE is sold without any receipt and ends at -1500. A changed quantity here alters the
// expected bodies further down.
TEST_F(StockHttp, RecordsAndReadsBackOnTheWire) {
    // The null actor_id, the left-out optional members and the unknown member "extra" must all be
    // accepted.
    Answer a = post("/v1/stock/movements",
                    {{"store_code", shop.code},
                     {"actor_id", nullptr},
                     {"movements",
                      {{{"sku", "TEA"},
                        {"kind", "goods_receipt"},
                        {"qty_milli", 4000},
                        {"uom", "kilogram"},
                        {"unit_cost_minor", 250},
                        {"reference", "GRN-1"}},
                       {{"sku", "TEA"},
                        {"kind", "damage"},
                        {"qty_milli", 500},
                        {"uom", "kilogram"},
                        {"reason", "torn bag"},
                        {"negative", false},
                        {"extra", 1}},
                       {{"sku", "RICE"}, {"kind", "sale"}, {"qty_milli", 1500}, {"uom", "kilogram"}}}}},
                    token);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.body, R"({"recorded":3})");

    // The blanks around the reference are trimmed before it is stored and answered. The count of
    // 3000 against 3500 on hand gives a delta of -500, hence one adjusted line.
    a = post(path("/stocktake"), {{"reference", " S-1 "}, {"counts", {{{"sku", "TEA"}, {"counted_milli", 3000}}}}},
             token);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.body,
              R"({"reference":"S-1","adjusted":1,"unchanged":0,"lines":[{"sku":"TEA","name":"Tea","uom":"kilogram",)"
              R"("before_milli":3500,"counted_milli":3000,"delta_milli":-500}]})");

    // The times are set while the test runs, so the expected text is built from the newest stored
    // movement of each sku.
    auto last_at = [&](std::string_view sku) {
        return to_rfc3339(
            pool()
                .query_one("SELECT max(m.occurred_at) FROM stock_movement m JOIN item i ON i.id = m.item_id "
                           "WHERE i.tenant_id = $1 AND i.sku = $2",
                           {shop.tenant_id, sku})
                .get<Instant>(0));
    };
    // An unknown query parameter is ignored, not refused.
    a = get(path("/stock?ignored=1"), token);
    ASSERT_EQ(a.status, 200) << a.body;
    // Doubled braces are literal braces to fmt. TEA is worth 3000 / 1000 * 250 = 750; RICE was
    // never received, so its average cost and value are 0 even with a negative balance.
    EXPECT_EQ(a.body, fmt::format(R"([{{"average_cost_minor":0,"last_movement_at":"{0}","name":"Rice",)"
                                  R"("on_hand_milli":-1500,"sku":"RICE","uom":"kilogram","value_minor":0}},)"
                                  R"({{"average_cost_minor":250,"last_movement_at":"{1}","name":"Tea",)"
                                  R"("on_hand_milli":3000,"sku":"TEA","uom":"kilogram","value_minor":750}}])",
                                  last_at("RICE"), last_at("TEA")));

    // TEA has three movements, so the limit of 2 drops the goods receipt. The newest comes first,
    // and on_hand_milli still reflects all three.
    a = get(path("/stock/TEA/movements?limit=2"), token);
    ASSERT_EQ(a.status, 200) << a.body;
    auto h = a.json();
    EXPECT_EQ(h["on_hand_milli"], 3000);
    ASSERT_EQ(h["movements"].size(), 2u);
    // The time is copied from the answer itself, so this checks its place in the body but not its
    // value. The quantity is unsigned, with the direction in delta_milli, and the reason is made
    // from the stocktake's reference.
    EXPECT_EQ(h["movements"][0].dump(),
              fmt::format(R"({{"actor":"Olive","balance_milli":3000,"delta_milli":-500,"kind":"stocktake_adjustment",)"
                          R"("occurred_at":"{}","qty_milli":500,"reason":"Stocktake S-1","reference":"S-1",)"
                          R"("unit_cost_minor":null,"uom":"kilogram"}})",
                          h["movements"][0]["occurred_at"].get<std::string>()));
    EXPECT_EQ(h["movements"][1]["kind"], "damage");
    EXPECT_EQ(h["movements"][1]["balance_milli"], 3500);
    // Comparing the whole key list makes an added or missing member fail the test.
    std::vector<std::string> keys;
    for (const auto& [k, v] : h.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"movements", "name", "on_hand_milli", "sku", "uom"}));

    a = get(path("/reorder"), token);
    ASSERT_EQ(a.status, 200) << a.body;
    // Both suggestions equal twice the reorder level less the stock on hand: 20000 + 1500 = 21500
    // for RICE and 20000 - 3000 = 17000 for TEA. The last cost is null although TEA was received
    // at 250; no supplier is set up here.
    EXPECT_EQ(a.body, R"([{"sku":"RICE","name":"Rice","uom":"kilogram","on_hand_milli":-1500,)"
                      R"("reorder_level_milli":10000,"suggest_milli":21500,"supplier_id":null,"supplier_name":null,)"
                      R"("last_cost_minor":null},{"sku":"TEA","name":"Tea","uom":"kilogram","on_hand_milli":3000,)"
                      R"("reorder_level_milli":10000,"suggest_milli":17000,"supplier_id":null,"supplier_name":null,)"
                      R"("last_cost_minor":null}])");

    a = get(path("/shrinkage"), token);
    ASSERT_EQ(a.status, 200) << a.body;
    // Only the damage counts as shrinkage. The stocktake also took 500 off TEA, so including it
    // would show up as a second entry or a larger sum.
    EXPECT_EQ(a.body, R"([{"kind":"damage","movements":1,"qty_milli":500}])");
    // An unknown store code gives an empty list with these two routes, not an error.
    EXPECT_EQ(get("/v1/stores/zz/shrinkage", token).body, "[]");
    EXPECT_EQ(get("/v1/stores/zz/stock", token).body, "[]");
}

// No request here may leave a movement behind, which the last check confirms.
TEST_F(StockHttp, RefusalsAndGroups) {
    // The writer's and the routes' own refusals come as error bodies.
    Answer a = post("/v1/stock/movements", {{"store_code", shop.code}, {"movements", nlohmann::json::array()}}, token);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body, R"({"error":"bad_request","message":"no movements submitted"})");
    // This kind ends in a 500 with a general message that does not tell the caller which value was
    // at fault.
    a = post("/v1/stock/movements",
             {{"store_code", shop.code},
              {"movements", {{{"sku", "TEA"}, {"kind", "breakage"}, {"qty_milli", 1}, {"uom", "kilogram"}}}}},
             token);
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.message(), "the store server could not complete the request");
    // Unlike an unknown store in the lists, an unknown sku in the path is a 404.
    a = get(path("/stock/GHOST/movements"), token);
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.message(), "item 'GHOST' not found");

    // The readers refuse before the handler runs.
    EXPECT_EQ(post("/v1/stock/movements", {{"store_code", shop.code}}, token).status, 422);
    EXPECT_EQ(post(path("/stocktake"), {{"reference", "R"}, {"counts", {{{"sku", "TEA"}}}}}, token).status, 422);
    // Query values that are not whole numbers give 400, while unreadable bodies give 422.
    EXPECT_EQ(get(path("/stock?limit=ten"), token).status, 400);
    EXPECT_EQ(get(path("/stock/TEA/movements?limit=1.5"), token).status, 400);

    // Items routes need manage_items or manage_prices; shrinkage needs view_cost.
    EXPECT_EQ(send("GET", path("/stock"), std::nullopt).status, 401);
    const std::string anna = sign_in(shop, "anna"), sam = sign_in(shop, "sam");
    for (const auto& t : {anna, sam}) {
        EXPECT_EQ(get(path("/stock"), t).status, 403);
        EXPECT_EQ(get(path("/reorder"), t).status, 403);
        EXPECT_EQ(get(path("/shrinkage"), t).status, 403);
        EXPECT_EQ(post(path("/stocktake"), {{"reference", "R"}, {"counts", nlohmann::json::array()}}, t).status, 403);
    }
    // Counts the whole tenant, so a row left by the failed "breakage" request would be noticed
    // too.
    EXPECT_EQ(
        pool().query_one("SELECT count(*) FROM stock_movement WHERE tenant_id = $1", {shop.tenant_id}).get<int64_t>(0),
        0);
}

}  // namespace
}  // namespace tarvenel::test
