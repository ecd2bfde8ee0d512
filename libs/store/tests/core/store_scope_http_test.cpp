// A store named by its code is looked up within the signed-in person's tenant: another tenant's
// owner, made by SQL beside the shop, finds the shop's store as unknown on every route that names
// it, and answers exactly what a code that no store has answers.

#include <gtest/gtest.h>

#include "core/store_scope.hpp"
#include "other_tenant.hpp"

namespace tarvenel::test {
namespace {

// Sends requests as the shop's owner and as the other tenant's owner, and repeats the latter's
// requests with the code QQ. The QQ answer serves as the model: its code is swapped for the
// shop's, and the answer about the real store must then match it in status and body. Row counts
// taken before and after the foreign requests show that they wrote nothing. The last test skips
// HTTP and calls the scope lookup itself, with the right tenant, the wrong tenant and no tenant.
TEST_F(OtherTenant, FindsTheShopsStoreUnknownOnTheRoutesThatNameIt) {
    const struct {
        const char* route;  // after /v1/stores/{code}
    } cases[] = {{"/customers"}, {"/stock"}, {"/reorder"}, {"/shrinkage"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        // The owner's 200 shows that the route works for this store, so a refusal to the other
        // tenant comes from who is asking and not from a broken path.
        const Answer own = get(path(c.route), owner);
        const Answer across = get(path(c.route), intruder_token);
        const Answer unknown = get(std::string("/v1/stores/QQ") + c.route, intruder_token);
        EXPECT_EQ(own.status, 200);
        // The unknown store's answer, with its code where it names one.
        std::string expected = unknown.body;
        // Only a body that quotes the code is rewritten: "store 'QQ' not found" becomes "store
        // 'AB' not found". A body that doesn't mention the code, such as an empty list, is
        // compared as it is. The literal AB has to be the shop's code.
        if (const auto at = expected.find("'QQ'"); at != std::string::npos) expected.replace(at, 4, "'AB'");
        EXPECT_EQ(across.status, unknown.status);
        EXPECT_EQ(across.body, expected);
    }
    // The shop's customer and its stock stay out of the other tenant's sight.
    EXPECT_NE(get(path("/customers"), owner).body.find("Anjali Traders"), std::string::npos);
    // Pins the text as well, since the loop above shows only that two answers agree, not what they
    // say.
    EXPECT_EQ(get(path("/customers"), intruder_token).body,
              R"({"error":"not_found","message":"store 'AB' not found"})");
    EXPECT_NE(get(path("/stock"), owner).body.find("TEA"), std::string::npos);
    // This route answers a store it can't find with an empty list rather than an error, which is
    // why the loop compares with the QQ answer instead of expecting a fixed status. The owner's
    // list just above contains TEA, so the emptiness here means something.
    EXPECT_EQ(get(path("/stock"), intruder_token).body, "[]");

    // A write names the store in its body: the other tenant's owner records nothing in the shop's.
    const auto events = [&] {
        // Counts under the shop's tenant only, so an event recorded for the other tenant would not
        // disturb the comparison.
        return count(pool(), "SELECT count(*) FROM audit_event WHERE tenant_id = $1", {shop.tenant_id});
    };
    const int64_t before = events();
    const Answer across = post("/v1/audit", {{"store_code", shop.code}, {"action", "shift.closed"}}, intruder_token);
    const Answer unknown = post("/v1/audit", {{"store_code", "QQ"}, {"action", "shift.closed"}}, intruder_token);
    EXPECT_EQ(across.status, 404);
    EXPECT_EQ(across.body, R"({"error":"not_found","message":"store 'AB' not found"})");
    EXPECT_EQ(unknown.status, 404);
    // Compared before the owner's own post below, which is accepted and could add an event of its
    // own.
    EXPECT_EQ(events(), before);
    // The same body passes for the owner, so the 404 above was not caused by a malformed request.
    EXPECT_EQ(post("/v1/audit", {{"store_code", shop.code}, {"action", "shift.closed"}}, owner).status, 200);
}

// Each family of routes that names a store by its code, in the path or in the body: the other
// tenant's owner gets what a code that no store has gets, and changes nothing in the shop.
TEST_F(OtherTenant, EveryRouteFamilyAnswersTheShopsStoreAsUnknown) {
    // The store code is left as a placeholder that survives serialisation; it is filled in later
    // in the dumped text, so one body serves both codes.
    auto bill = test::sales::bill_of({test::sales::line("TEA")});
    bill.store_code = "{store}";
    // The bill's number begins with its store's code, which the unknown store's number replaces.
    ASSERT_EQ(bill_number.rfind(shop.code, 0), 0u) << bill_number;
    // Cuts the code off the front and puts the placeholder there. With the code AB, a number AB7
    // would become {store}7, and then AB7 or QQ7 when asked. The assertion above guards this cut.
    const std::string bill_of_store = "/v1/bills/{store}" + bill_number.substr(shop.code.size());
    const struct {
        const char* family;
        const char* method;
        std::string target;  // "{store}" stands for the store's code
        std::optional<nlohmann::json> body = std::nullopt;
        // Every POST and PUT case sets this to 0, because a write by the owner could change the
        // row count that is compared after the loop.
        int owner_status = 200;  // what the shop's owner gets; 0: not asked
    } cases[] = {
        {"bills", "POST", "/v1/bills", nlohmann::json::parse(json::write(bill).dump()), 0},
        {"bill", "GET", bill_of_store},
        {"bill returnable", "GET", bill_of_store + "/returnable"},
        {"bill fiscalise", "POST", bill_of_store + "/fiscalise", std::nullopt, 0},
        {"approval", "POST", "/v1/auth/elevate",
         nlohmann::json{{"store_code", "{store}"},
                        {"actor_id", Uuid::v7().str()},
                        {"approver_identifier", "marie"},
                        {"approver_pin", "sunrise2024"},
                        {"permission", "void_line"},
                        {"reason", "x"}},
         0},
        {"till series", "GET", "/v1/tills/{store}/01/series?fiscal_year=26"},
        {"shifts", "POST", "/v1/shifts",
         nlohmann::json{
             {"store_code", "{store}"}, {"till_code", "01"}, {"cashier_name", "X"}, {"opening_float_minor", 0}},
         0},
        {"open shift", "GET", "/v1/tills/{store}/01/open-shift", std::nullopt, 0},
        {"users", "GET", "/v1/stores/{store}/users"},
        {"user creation", "POST", "/v1/stores/{store}/users",
         nlohmann::json{{"display_name", "Spy"}, {"username", "spy"}, {"role_code", "cashier"}, {"pin", "4826"}}, 0},
        {"roles", "GET", "/v1/stores/{store}/roles"},
        {"dashboard", "GET", "/v1/stores/{store}/dashboard"},
        {"documents", "GET", "/v1/stores/{store}/documents"},
        {"lanes", "GET", "/v1/stores/{store}/lanes"},
        {"audit", "GET", "/v1/stores/{store}/audit"},
        {"ledger", "GET", "/v1/stores/{store}/ledger?direction=expense"},
        {"ledger categories", "GET", "/v1/stores/{store}/ledger/categories?direction=expense"},
        {"ledger summary", "GET", "/v1/stores/{store}/ledger/summary?direction=expense"},
        {"backups", "GET", "/v1/stores/{store}/backups"},
        {"backup take", "POST", "/v1/stores/{store}/backups", std::nullopt, 0},
        {"items", "GET", "/v1/stores/{store}/items"},
        {"categories", "GET", "/v1/stores/{store}/categories"},
        {"category creation", "POST", "/v1/stores/{store}/categories", nlohmann::json{{"code", "SPY"}, {"name", "Spy"}},
         0},
        {"promotions", "GET", "/v1/stores/{store}/promotions"},
        {"suppliers", "GET", "/v1/stores/{store}/suppliers"},
        {"purchases", "GET", "/v1/stores/{store}/purchases"},
        {"purchase returns", "GET", "/v1/stores/{store}/purchase-returns"},
        {"item movements", "GET", "/v1/stores/{store}/stock/TEA/movements"},
        {"tax classes", "GET", "/v1/stores/{store}/tax-classes"},
        {"vat report", "GET", "/v1/stores/{store}/reports/vat"},
        {"top items", "GET", "/v1/stores/{store}/reports/top-items"},
        {"sales report", "GET", "/v1/stores/{store}/reports/sales"},
        {"payments report", "GET", "/v1/stores/{store}/reports/payments"},
        {"purchases report", "GET", "/v1/stores/{store}/reports/purchases"},
        {"printers", "GET", "/v1/stores/{store}/printers"},
        {"print log", "GET", "/v1/stores/{store}/print-log"},
        {"drive status", "GET", "/v1/stores/{store}/backups/drive"},
        {"fiscal transmissions", "GET", "/v1/stores/{store}/fiscal/transmissions"},
        {"tills", "GET", "/v1/stores/{store}/tills"},
        {"numbering", "GET", "/v1/stores/{store}/numbering"},
        {"bill numbering", "PUT", "/v1/stores/{store}/numbering/invoice",
         nlohmann::json{{"prefix", "ZZ"}, {"digits", 5}}, 0},
        {"fiscal settings", "GET", "/v1/stores/{store}/fiscal"},
    };
    // Replaces every placeholder, 7 characters each, in a path or in dumped JSON. The search
    // restarts from the beginning each time, so it ends only because the code does not itself
    // contain the placeholder.
    const auto for_store = [](std::string text, const std::string& code) {
        for (std::size_t at; (at = text.find("{store}")) != std::string::npos;) text.replace(at, 7, code);
        return text;
    };
    // The case is a generic parameter because its struct has no name. Only the code and the token
    // differ between the calls for one case, so a difference in the answers comes from one of
    // those two.
    const auto ask = [&](const auto& c, const std::string& code, const Token& token) {
        return api.send(c.method, for_store(c.target, code), token,
                        c.body ? std::optional<std::string>(for_store(c.body->dump(), code)) : std::nullopt);
    };
    // Adds everything up into one number. Bills, shifts, users and categories are counted across
    // all tenants, so a row written under either one shows. The store term rises if the numbering
    // case manages to set its prefix ZZ, and audit events count for the shop's tenant only.
    const auto shop_rows = [&] {
        return count(pool(),
                     "SELECT (SELECT count(*) FROM sale_document) + (SELECT count(*) FROM shift) + "
                     "(SELECT count(*) FROM app_user) + (SELECT count(*) FROM item_category) + "
                     "(SELECT count(*) FROM store WHERE invoice_prefix = 'ZZ') + "
                     "(SELECT count(*) FROM audit_event WHERE tenant_id = $1)",
                     {shop.tenant_id});
    };
    const int64_t before = shop_rows();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        const Answer across = ask(c, shop.code, intruder_token);
        const Answer unknown = ask(c, "QQ", intruder_token);
        std::string expected = unknown.body;
        // Replaces each QQ, quoted or not, since an answer may carry the code inside a bill number
        // as well as alone.
        for (std::size_t at; (at = expected.find("QQ")) != std::string::npos;) expected.replace(at, 2, shop.code);
        EXPECT_EQ(across.status, unknown.status) << across.body;
        EXPECT_EQ(across.body, expected);
        // Where the owner is asked, the expected status shows that the case's path is a working
        // one, so that two equal refusals are not just two wrong addresses.
        if (c.owner_status != 0) {
            const Answer own = ask(c, shop.code, owner);
            EXPECT_EQ(own.status, c.owner_status) << own.body;
        }
    }
    // Checked once after all the cases, so a failure here says that some case wrote to the shop
    // but not which one.
    EXPECT_EQ(shop_rows(), before);
}

TEST_F(OtherTenant, ScopeOfACodeWithinATenant) {
    auto& db = pool();
    const auto mine = store::find_store_scope(db, shop.code, shop.tenant_id);
    // Stops the test here if nothing was found, since the lines below dereference the result.
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->store_id, shop.store_id);
    EXPECT_EQ(mine->base_currency, "MUR");
    EXPECT_EQ(mine->jurisdiction, "MU");
    EXPECT_FALSE(store::find_store_scope(db, shop.code, other_tenant));
    // Without a tenant the lookup goes by the code alone and still finds the shop's store.
    EXPECT_EQ(store::find_store_scope(db, shop.code, std::nullopt)->store_id, shop.store_id);  // a public route
    // The other tenant does find its own store ZZ, so the empty result for the shop's code above
    // is due to the tenant and not to a lookup that never succeeds for it.
    EXPECT_EQ(store::find_store_scope(db, "ZZ", other_tenant)->tenant_id, other_tenant);
    // The throwing variant reports the code that was asked for, although a store ZZ does exist
    // under the other tenant.
    EXPECT_EQ(api_error([&] { store::store_scope(db, "ZZ", shop.tenant_id); }).text(), "store 'ZZ' not found");
}

}  // namespace
}  // namespace tarvenel::test
