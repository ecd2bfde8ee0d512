// A store named by its code is looked up within the signed-in person's tenant: another tenant's
// owner, made by SQL beside the shop, finds the shop's store as unknown on every route that names
// it, and answers exactly what a code that no store has answers.

#include <gtest/gtest.h>

#include "api_client.hpp"
#include "core/store_scope.hpp"

namespace tarvenel::test {
namespace {

class OtherTenant : public SignedInShopTest {
  protected:
    void SetUp() override {
        SignedInShopTest::SetUp();
        const Answer customer = post(path("/customers"), {{"code", "C1"}, {"name", "Anjali Traders"}}, owner);
        ASSERT_EQ(customer.status, 200) << customer.body;
        shop.add_item({.sku = "TEA"});
        const Answer received = post("/v1/stock/movements",
                                     {{"store_code", shop.code},
                                      {"movements",
                                       {{{"sku", "TEA"},
                                         {"kind", "goods_receipt"},
                                         {"qty_milli", 4000},
                                         {"uom", "each"},
                                         {"unit_cost_minor", 250}}}}},
                                     owner);
        ASSERT_EQ(received.status, 200) << received.body;

        other_tenant = shop.add_tenant();
        shop.add_store("ZZ", "UTC", other_tenant);
        const Uuid role = Uuid::v7();
        pool().execute(
            "INSERT INTO role (id, tenant_id, code, name, is_system) VALUES ($1, $2, 'owner', 'Owner', true)",
            {role, other_tenant});
        for (const char* grant : {"manage_items", "manage_prices", "view_cost", "view_reports", "manage_store"}) {
            pool().execute("INSERT INTO role_permission (role_id, permission) VALUES ($1, $2)", {role, grant});
        }
        const Uuid intruder = shop.add_user({.login = "intruder", .name = "Other Owner", .tenant = other_tenant});
        pool().execute("UPDATE app_user SET role_id = $1 WHERE id = $2", {role, intruder});
        intruder_token = api.sign_in("ZZ", "intruder", "2580");
    }

    std::string path(std::string_view rest) const { return "/v1/stores/" + shop.code + std::string(rest); }

    std::string intruder_token;
    Uuid other_tenant;
};

TEST_F(OtherTenant, FindsTheShopsStoreUnknownOnTheRoutesThatNameIt) {
    const struct {
        const char* route;  // after /v1/stores/{code}
    } cases[] = {{"/customers"}, {"/stock"}, {"/reorder"}, {"/shrinkage"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        const Answer own = get(path(c.route), owner);
        const Answer across = get(path(c.route), intruder_token);
        const Answer unknown = get(std::string("/v1/stores/QQ") + c.route, intruder_token);
        EXPECT_EQ(own.status, 200);
        // The unknown store's answer, with its code where it names one.
        std::string expected = unknown.body;
        if (const auto at = expected.find("'QQ'"); at != std::string::npos) expected.replace(at, 4, "'AB'");
        EXPECT_EQ(across.status, unknown.status);
        EXPECT_EQ(across.body, expected);
    }
    // The shop's customer and its stock stay out of the other tenant's sight.
    EXPECT_NE(get(path("/customers"), owner).body.find("Anjali Traders"), std::string::npos);
    EXPECT_EQ(get(path("/customers"), intruder_token).body,
              R"({"error":"not_found","message":"store 'AB' not found"})");
    EXPECT_NE(get(path("/stock"), owner).body.find("TEA"), std::string::npos);
    EXPECT_EQ(get(path("/stock"), intruder_token).body, "[]");

    // A write names the store in its body: the other tenant's owner records nothing in the shop's.
    const auto events = [&] {
        return count(pool(), "SELECT count(*) FROM audit_event WHERE tenant_id = $1", {shop.tenant_id});
    };
    const int64_t before = events();
    const Answer across = post("/v1/audit", {{"store_code", shop.code}, {"action", "shift.closed"}}, intruder_token);
    const Answer unknown = post("/v1/audit", {{"store_code", "QQ"}, {"action", "shift.closed"}}, intruder_token);
    EXPECT_EQ(across.status, 404);
    EXPECT_EQ(across.body, R"({"error":"not_found","message":"store 'AB' not found"})");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(events(), before);
    EXPECT_EQ(post("/v1/audit", {{"store_code", shop.code}, {"action", "shift.closed"}}, owner).status, 200);
}

TEST_F(OtherTenant, ScopeOfACodeWithinATenant) {
    auto& db = pool();
    const auto mine = store::find_store_scope(db, shop.code, shop.tenant_id);
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->store_id, shop.store_id);
    EXPECT_EQ(mine->base_currency, "MUR");
    EXPECT_EQ(mine->jurisdiction, "MU");
    EXPECT_FALSE(store::find_store_scope(db, shop.code, other_tenant));
    EXPECT_EQ(store::find_store_scope(db, shop.code)->store_id, shop.store_id);  // a public route
    EXPECT_EQ(store::find_store_scope(db, "ZZ", other_tenant)->tenant_id, other_tenant);
    EXPECT_EQ(api_error([&] { store::store_scope(db, "ZZ", shop.tenant_id); }).text(), "store 'ZZ' not found");
}

}  // namespace
}  // namespace tarvenel::test
