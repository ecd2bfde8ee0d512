// A record named by its id (or a bill by its number) is found only within the signed-in person's
// tenant: another tenant's owner, made by SQL beside the shop, who names the shop's records gets
// exactly what an id that no record has gets, and the shop's records stay as they were. Every
// route of the table that takes an id in its path has its case here, so a new one cannot be
// forgotten; the routes that take one in their body are listed beside them.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "api/routes.hpp"
#include "http/router.hpp"
#include "other_tenant.hpp"

namespace tarvenel::test {
namespace {

// Prepares one record of each kind in the shop, plus what the other tenant needs for its own
// requests to be well formed. The test then walks a table of routes and sends each request twice
// with the other tenant's token, once with the shop's key and once with a key that no record has.
// The answers must agree once the key is swapped, and a digest of the shop's data taken around the
// pair must not move. The table is also checked against the program's route list. SetUp has to
// fill the map of keys first, because the cases look their records up in it.
class OtherTenantIds : public OtherTenant {
  protected:
    void SetUp() override {
        OtherTenant::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the code below would go on with a shop that is half built.
        if (HasFatalFailure()) return;
        own["customer"] = customer_id;
        own["supplier"] = supplier_id;
        own["purchase"] = purchase_id;
        own["bill"] = bill_number;
        own["user"] = shop.owner.user_id.str();
        // The item is looked up by its SKU within the shop's tenant, as its id is not at hand like
        // the customer's or the purchase's.
        own["item"] = pool()
                          .query_one("SELECT id FROM item WHERE tenant_id = $1 AND sku = 'TEA'", {shop.tenant_id})
                          .get<Uuid>(0)
                          .str();
        own["category"] = made(post(path("/categories"), {{"code", "TEAS"}, {"name", "Teas"}}, owner));
        own["promotion"] = made(post(
            path("/promotions"),
            {{"code", "TEN"}, {"name", "Ten off"}, {"kind", "percent_off"}, {"scope", "all"}, {"percent_bps", 1000}},
            owner));
        const Answer shift = post(
            "/v1/shifts",
            {{"store_code", shop.code}, {"till_code", "01"}, {"cashier_name", "Marie"}, {"opening_float_minor", 1000}},
            owner);
        // This reply carries its id as shift_id rather than id, so it is checked and read here
        // instead of through made().
        ASSERT_EQ(shift.status, 200) << shift.body;
        own["shift"] = shift.json().at("shift_id").get<std::string>();
        // The entry needs a category of the shop with the same direction, hence expense in both
        // places.
        own["ledger entry"] = made(post(path("/ledger"),
                                        {{"category_id", ledger_category(shop.tenant_id, "expense").str()},
                                         {"direction", "expense"},
                                         {"entry_date", "2026-01-05"},
                                         {"net_minor", 500}},
                                        owner));

        // What the other tenant's owner needs to get as far as the id on the routes that take one
        // in their body: a lane, ledger categories, a supplier and a second person to approve.
        const Uuid other_store =
            pool().query_one("SELECT id FROM store WHERE code = 'ZZ' AND tenant_id = $1", {other_tenant}).get<Uuid>(0);
        // The lane belongs to the other tenant's own store ZZ, the store that the cases put in for
        // {code} and in their bodies.
        pool().execute("INSERT INTO till (id, tenant_id, store_id, code, name) VALUES ($1, $2, $3, '01', 'Lane 1')",
                       {Uuid::v7(), other_tenant, other_store});
        // $3 fills code, name and direction alike, so the first pass adds a category whose code,
        // name and direction are all "expense". The ledger cases need one for each direction:
        // expense with a supplier, income with a customer.
        for (const char* direction : {"expense", "income"}) {
            pool().execute(
                "INSERT INTO ledger_category (id, tenant_id, code, name, direction) VALUES ($1, $2, $3, $3, $3)",
                {Uuid::v7(), other_tenant, direction});
        }
        // Kept in a member because the last case writes this id into its path. The supplier there
        // is the caller's own, which leaves the purchase in the body as the only foreign record.
        other_supplier = Uuid::v7();
        pool().execute("INSERT INTO supplier (id, tenant_id, code, name) VALUES ($1, $2, 'OS', 'Other Supplier')",
                       {other_supplier, other_tenant});
        // The elevate case asks for void_line, so the role must hold that permission for the
        // request to depend on its shift id.
        pool().execute("INSERT INTO role_permission (role_id, permission) VALUES ($1, 'void_line')", {intruder_role});
        const Uuid boss = shop.add_user({.login = "boss", .name = "Other Boss", .tenant = other_tenant});
        // Gives the approver the same role, and with it the permission added above.
        pool().execute("UPDATE app_user SET role_id = $1 WHERE id = $2", {intruder_role, boss});
    }

    // Uses EXPECT because a fatal assertion can't be used in a function that returns a value.
    // After a failed request, a reply without an id makes at() throw, which also fails the test.
    static std::string made(const Answer& answer) {
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.json().at("id").get<std::string>();
    }

    // Ordering by code makes the choice repeatable when a tenant has several categories of one
    // direction. The test calls this for the other tenant too, relying on the rows that SetUp
    // inserted.
    Uuid ledger_category(const Uuid& tenant, std::string_view direction) {
        return pool()
            .query_one("SELECT id FROM ledger_category WHERE tenant_id = $1 AND direction = $2 ORDER BY code LIMIT 1",
                       {tenant, direction})
            .get<Uuid>(0);
    }

    // A digest of the shop's records as they stand and of every row anywhere that points at one.
    std::string shop_state() {
        // Whole rows are cast to text, so a change to any column changes the digest, and each list
        // is sorted so that unchanged rows give the same string. An empty list is NULL, which
        // concat_ws skips. The counts also follow references: a payment stored under the other
        // tenant but pointing at the shop's customer still raises a number. The named sets at the
        // top collect the ids that those references are matched against.
        static constexpr std::string_view SQL = R"(
WITH sh AS (SELECT id FROM shift WHERE tenant_id = $1),
     cu AS (SELECT id FROM customer WHERE tenant_id = $1),
     su AS (SELECT id FROM supplier WHERE tenant_id = $1),
     pu AS (SELECT id FROM purchase WHERE tenant_id = $1)
SELECT md5(concat_ws(' | ',
    (SELECT string_agg(t::text, ',' ORDER BY t.id) FROM customer t WHERE tenant_id = $1),
    (SELECT string_agg(t::text, ',' ORDER BY t.id) FROM supplier t WHERE tenant_id = $1),
    (SELECT string_agg(t::text, ',' ORDER BY t.id) FROM item t WHERE tenant_id = $1),
    (SELECT string_agg(t::text, ',' ORDER BY t.id) FROM item_category t WHERE tenant_id = $1),
    (SELECT string_agg(t::text, ',' ORDER BY t.id) FROM promotion t WHERE tenant_id = $1),
    (SELECT string_agg(t::text, ',' ORDER BY t.id) FROM purchase t WHERE tenant_id = $1),
    (SELECT string_agg(t::text, ',' ORDER BY t.id) FROM shift t WHERE tenant_id = $1),
    (SELECT string_agg(t::text, ',' ORDER BY t.id) FROM ledger_entry t WHERE tenant_id = $1),
    (SELECT string_agg(t::text, ',' ORDER BY t.id) FROM app_user t WHERE tenant_id = $1),
    (SELECT string_agg(e::text, ',' ORDER BY e.id) FROM price_list_entry e
       JOIN price_list l ON l.id = e.price_list_id WHERE l.tenant_id = $1),
    (SELECT string_agg(f::text, ',' ORDER BY f::text) FROM fiscal_entry f
       JOIN sale_document d ON d.id = f.document_id WHERE d.tenant_id = $1),
    (SELECT count(*) FROM cash_movement WHERE shift_id IN (SELECT id FROM sh)),
    (SELECT count(*) FROM stock_movement WHERE tenant_id = $1 OR purchase_id IN (SELECT id FROM pu)),
    (SELECT count(*) FROM customer_payment WHERE customer_id IN (SELECT id FROM cu)),
    (SELECT count(*) FROM supplier_payment WHERE supplier_id IN (SELECT id FROM su)
        OR purchase_id IN (SELECT id FROM pu)),
    (SELECT count(*) FROM purchase_return WHERE purchase_id IN (SELECT id FROM pu)),
    (SELECT count(*) FROM purchase WHERE supplier_id IN (SELECT id FROM su)),
    (SELECT count(*) FROM sale_document WHERE tenant_id = $1 OR shift_id IN (SELECT id FROM sh)
        OR customer_id IN (SELECT id FROM cu)),
    (SELECT count(*) FROM ledger_entry WHERE supplier_id IN (SELECT id FROM su) OR customer_id IN (SELECT id FROM cu)),
    (SELECT count(*) FROM audit_event WHERE tenant_id = $1 OR shift_id IN (SELECT id FROM sh)))))";
        return pool().query_one(SQL, {shop.tenant_id}).get<std::string>(0);
    }

    // The keys are the strings that the cases give as their record, such as "ledger entry". A kind
    // missing here makes at() throw in the test.
    std::map<std::string, std::string> own;  // the shop's records by kind
    Uuid other_supplier;
};

TEST_F(OtherTenantIds, EveryRouteThatNamesARecordAnswersTheShopsAsUnknownAndChangesNothing) {
    // Builds a bill for the other tenant's own store and puts the placeholder into one member
    // only, so the shift and the customer are tried separately. It is set in the JSON after
    // serialisation because the placeholder is not a valid id.
    const auto bill = [](const char* member) {
        auto b = sales::bill_of({sales::line("TEA")});
        b.store_code = "ZZ";
        auto body = nlohmann::json::parse(json::write(b).dump());
        body[member] = "{key}";
        return body;
    };
    const nlohmann::json customer_body = {{"code", "C9"}, {"name", "Spy"}, {"buyer_type", "NVTR"}};
    const nlohmann::json supplier_body = {{"code", "S9"}, {"name", "Spy"}};
    const nlohmann::json payment = {{"amount_minor", 100}, {"method", "cash"}};
    const struct {
        const char* method;
        // Must match the route table letter for letter, placeholders included, or the coverage
        // check below won't recognise the case.
        std::string path;    // as the route table has it; {code} is the other tenant's store
        const char* record;  // the kind of the shop's record put in for {id}, {number} or "{key}"
        std::optional<nlohmann::json> body = std::nullopt;
        // Used only in the trace message, where it tells apart cases that share a method and path,
        // such as the two POSTs to /v1/bills.
        const char* member = nullptr;  // the body's member that takes the id, on a route without one in its path
    } cases[] = {
        {"GET", "/v1/bills/{number}", "bill"},
        {"GET", "/v1/bills/{number}/returnable", "bill"},
        {"POST", "/v1/bills/{number}/fiscalise", "bill"},
        {"POST", "/v1/bills/{number}/fiscal/irn", "bill", nlohmann::json{{"authority_ref", "IRN-SPY"}}},
        {"POST", "/v1/shifts/{id}/movements", "shift", nlohmann::json{{"kind", "paid_in"}, {"amount_minor", 100}}},
        {"GET", "/v1/shifts/{id}/report", "shift"},
        {"POST", "/v1/shifts/{id}/close", "shift", nlohmann::json{{"declared_minor", 0}}},
        {"PUT", "/v1/customers/{id}", "customer", customer_body},
        {"POST", "/v1/customers/{id}/retire", "customer"},
        {"GET", "/v1/customers/{id}/account", "customer"},
        {"POST", "/v1/stores/{code}/customers/{id}/payments", "customer", payment},
        {"PUT", "/v1/items/{id}", "item",
         nlohmann::json{{"sku", "SPY"}, {"name", "Spy"}, {"uom", "each"}, {"unit_price_minor", 100}}},
        {"POST", "/v1/items/{id}/price", "item", nlohmann::json{{"unit_price_minor", 999}}},
        {"GET", "/v1/items/{id}/price-history", "item"},
        {"POST", "/v1/items/{id}/retire", "item"},
        {"PUT", "/v1/categories/{id}", "category", nlohmann::json{{"code", "SPY"}, {"name", "Spy"}}},
        {"POST", "/v1/categories/{id}/retire", "category"},
        {"PUT", "/v1/promotions/{id}", "promotion",
         nlohmann::json{
             {"code", "SPY"}, {"name", "Spy"}, {"kind", "percent_off"}, {"scope", "all"}, {"percent_bps", 9000}}},
        {"POST", "/v1/promotions/{id}/retire", "promotion"},
        {"PUT", "/v1/suppliers/{id}", "supplier", supplier_body},
        {"POST", "/v1/suppliers/{id}/retire", "supplier"},
        {"GET", "/v1/suppliers/{id}/account", "supplier"},
        {"POST", "/v1/stores/{code}/suppliers/{id}/payments", "supplier", payment},
        {"GET", "/v1/purchases/{id}", "purchase"},
        {"POST", "/v1/purchases/{id}/receive", "purchase"},
        {"POST", "/v1/purchases/{id}/cancel", "purchase"},
        {"GET", "/v1/purchases/{id}/returnable", "purchase"},
        {"POST", "/v1/purchases/{id}/return", "purchase",
         nlohmann::json{{"reason", "spy"}, {"lines", {{{"purchase_line_no", 1}, {"qty_milli", 1000}}}}}},
        {"POST", "/v1/ledger/{id}/void", "ledger entry", nlohmann::json{{"reason", "spy"}}},
        {"PUT", "/v1/users/{id}", "user", nlohmann::json{{"display_name", "Spy"}, {"active", false}}},
        {"POST", "/v1/users/{id}/pin", "user", nlohmann::json{{"secret", "1357"}}},
        {"POST", "/v1/users/{id}/unlock", "user", nlohmann::json::object()},
        // Ids in the body.
        {"POST", "/v1/bills", "shift", bill("shift_id"), "shift_id"},
        {"POST", "/v1/bills", "customer", bill("customer_id"), "customer_id"},
        {"POST", "/v1/audit", "shift",
         nlohmann::json{{"store_code", "ZZ"}, {"action", "drawer.no_sale"}, {"reason", "spy"}, {"shift_id", "{key}"}},
         "shift_id"},
        {"POST", "/v1/auth/elevate", "shift",
         nlohmann::json{{"store_code", "ZZ"},
                        {"actor_id", Uuid::v7().str()},
                        {"approver_identifier", "boss"},
                        {"approver_pin", "2580"},
                        {"permission", "void_line"},
                        {"reason", "spy"},
                        {"shift_id", "{key}"}},
         "shift_id"},
        {"POST", "/v1/stores/{code}/purchases", "supplier",
         nlohmann::json{{"supplier_id", "{key}"},
                        {"lines", {{{"sku", "TEA"}, {"qty_milli", 1000}, {"unit_cost_minor", 1}}}}},
         "supplier_id"},
        {"POST", "/v1/stores/{code}/ledger", "supplier",
         nlohmann::json{{"category_id", ledger_category(other_tenant, "expense").str()},
                        {"direction", "expense"},
                        {"entry_date", "2026-01-05"},
                        {"net_minor", 100},
                        {"supplier_id", "{key}"}},
         "supplier_id"},
        {"POST", "/v1/stores/{code}/ledger", "customer",
         nlohmann::json{{"category_id", ledger_category(other_tenant, "income").str()},
                        {"direction", "income"},
                        {"entry_date", "2026-01-05"},
                        {"net_minor", 100},
                        {"customer_id", "{key}"}},
         "customer_id"},
        {"POST", "/v1/stores/{code}/suppliers/" + other_supplier.str() + "/payments", "purchase",
         nlohmann::json{{"amount_minor", 100}, {"method", "cash"}, {"purchase_id", "{key}"}}, "purchase_id"},
    };

    // Every route with an id in its path has a case.
    std::set<std::string> covered;
    // The entries have the form "POST /v1/items/{id}/retire", the same string that is built from
    // each route in the loop below.
    for (const auto& c : cases) covered.insert(std::string(c.method) + " " + c.path);
    for (const auto& route : store::api::api_routes()) {
        const std::string_view p = route.path;
        // Routes that take neither placeholder are skipped, including those that name only a store
        // by {code}. A route added with an id or number in its path fails the check below until it
        // gets a case.
        if (p.find("{id}") == std::string_view::npos && p.find("{number}") == std::string_view::npos) continue;
        EXPECT_TRUE(covered.contains(std::string(store::http::method_name(route.method)) + " " + std::string(p)))
            << "no case for " << store::http::method_name(route.method) << " " << p;
    }

    // Continues after the inserted text, so a replacement that contained the searched string would
    // not be replaced again. The searched string must not be empty, or the loop would keep finding
    // a match.
    const auto replaced = [](std::string text, std::string_view from, std::string_view to) {
        for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
            text.replace(at, from.size(), to);
        }
        return text;
    };
    // The key goes into the path and the body alike, and a placeholder that is absent changes
    // nothing, so one function serves both groups of cases. The store is always the caller's own
    // ZZ, which leaves the record as the only thing foreign in the request.
    const auto ask = [&](const auto& c, const std::string& key) {
        std::string target = replaced(replaced(replaced(c.path, "{code}", "ZZ"), "{id}", key), "{number}", key);
        std::optional<std::string> body;
        if (c.body) body = replaced(c.body->dump(), "{key}", key);
        return api.send(c.method, target, intruder_token, body);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + (c.member ? std::string(" ") + c.member : ""));
        const std::string& mine = own.at(c.record);
        // A bill's number has its own form, so the unknown one is the real number with a 0 added
        // at the end: N becomes N0. The other kinds take a freshly made UUID, which has the right
        // form and belongs to no record.
        const std::string unknown_key = std::string(c.record) == "bill" ? mine + "0" : Uuid::v7().str();
        // Taken anew for each case, so a change is reported under the case that made it and does
        // not fail the ones after it.
        const std::string before = shop_state();
        const Answer across = ask(c, mine);
        const Answer unknown = ask(c, unknown_key);
        // Two server errors could have the same status and body and would then pass the
        // comparisons below.
        EXPECT_NE(across.status, 500) << across.body;
        EXPECT_EQ(across.status, unknown.status) << across.body;
        // An answer that repeats the key it was given differs only in that key, so the unknown one
        // is turned back into the shop's before comparing: a bill's N0 becomes N again.
        EXPECT_EQ(across.body, replaced(unknown.body, unknown_key, mine));
        // The digest is read after both requests, so it covers the one with the unknown key as
        // well.
        EXPECT_EQ(shop_state(), before);
    }

    // The shop's owner still signs in with the secret they had, and the shop's records still answer.
    EXPECT_EQ(api.send("POST", "/v1/auth/sign-in", std::nullopt,
                       nlohmann::json{{"store_code", shop.code}, {"identifier", "marie"}, {"secret", "1357"}}.dump())
                  .status,
              400);
    // The cases tried to set the PIN 1357 and to deactivate this user; the new secret is refused
    // above, and the old one still signs in.
    EXPECT_FALSE(api.sign_in(shop.code, "marie", "sunrise2024").empty());
    // The shift went through a foreign attempt to close it and the purchase through attempts to
    // receive, cancel and return it, and the owner can still read both.
    EXPECT_EQ(get("/v1/shifts/" + own.at("shift") + "/report", owner).status, 200);
    EXPECT_EQ(get("/v1/purchases/" + purchase_id, owner).status, 200);
}

}  // namespace
}  // namespace tarvenel::test
