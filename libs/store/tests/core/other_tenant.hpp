#pragma once
// A second tenant made by SQL beside the shop, with a store "ZZ", an owner role holding every
// back-office permission and its owner "intruder" signed in; the shop has a customer, an item in
// stock, a supplier with a purchase and a bill of its own. For the checks that what one tenant
// names (a store by its code, a record by its id) stays out of another's reach.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "../sales/bill_builders.hpp"
#include "api_client.hpp"

namespace tarvenel::test {

class OtherTenant : public SignedInShopTest {
  protected:
    void SetUp() override {
        SignedInShopTest::SetUp();
        const Answer customer = post(path("/customers"), {{"code", "C1"}, {"name", "Anjali Traders"}}, owner);
        ASSERT_EQ(customer.status, 200) << customer.body;
        customer_id = customer.json().at("id").get<std::string>();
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
        // A purchase and a bill, which the shop's own listings and lookups show.
        const Answer supplier = post(path("/suppliers"), {{"code", "S1"}, {"name", "Moulin Traders"}}, owner);
        ASSERT_EQ(supplier.status, 200) << supplier.body;
        supplier_id = supplier.json().at("id").get<std::string>();
        const Answer purchase = post(path("/purchases"),
                                     {{"supplier_id", supplier_id},
                                      {"lines", {{{"sku", "TEA"}, {"qty_milli", 1000}, {"unit_cost_minor", 250}}}}},
                                     owner);
        ASSERT_EQ(purchase.status, 200) << purchase.body;
        purchase_id = purchase.json().at("id").get<std::string>();
        const Answer bill =
            post("/v1/bills", nlohmann::json::parse(json::write(sales::bill_of({sales::line("TEA")})).dump()), owner);
        ASSERT_EQ(bill.status, 200) << bill.body;
        bill_number = bill.json().at("number").get<std::string>();

        other_tenant = shop.add_tenant();
        shop.add_store("ZZ", "UTC", other_tenant);
        const Uuid& role = intruder_role;
        pool().execute(
            "INSERT INTO role (id, tenant_id, code, name, is_system) VALUES ($1, $2, 'owner', 'Owner', true)",
            {role, other_tenant});
        for (const char* grant : {"sell", "run_shift", "manage_items", "manage_prices", "view_cost", "view_reports",
                                  "export_data", "manage_users", "manage_store"}) {
            pool().execute("INSERT INTO role_permission (role_id, permission) VALUES ($1, $2)", {role, grant});
        }
        const Uuid intruder = shop.add_user({.login = "intruder", .name = "Other Owner", .tenant = other_tenant});
        pool().execute("UPDATE app_user SET role_id = $1 WHERE id = $2", {role, intruder});
        intruder_token = api.sign_in("ZZ", "intruder", "2580");
    }

    std::string path(std::string_view rest) const { return "/v1/stores/" + shop.code + std::string(rest); }

    std::string intruder_token;
    Uuid other_tenant;
    Uuid intruder_role = Uuid::v7();
    std::string bill_number;
    std::string customer_id;
    std::string supplier_id;
    std::string purchase_id;  // a draft
};

}  // namespace tarvenel::test
