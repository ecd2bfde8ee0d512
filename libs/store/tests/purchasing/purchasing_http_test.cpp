// The purchasing routes over the real HTTP server: the exact replies with their member order, the
// readers' refusals, the error bodies, and the group that guards them.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api_client.hpp"

namespace tarvenel::store::purchasing {
namespace {

using test::Answer;

// Sends requests through the real server and compares whole reply texts wherever they are fixed,
// so member order and formatting count as much as the values. SetUp adds a tax class, two items
// and a supplier by SQL to the shop of the signed-in base fixture. The first test takes one
// purchase from creation through receipt to a partial return, each step building on the state the
// last one left. The second runs a table of refused requests, then checks who may use the routes
// at all. New ids are taken from the replies and times from the database, since neither can be
// known beforehand.
class PurchasingHttp : public test::SignedInShopTest {
  protected:
    Uuid supplier = Uuid::v7();

    // GoogleTest calls only this override, so the base class's own set-up has to be called
    // explicitly.
    void SetUp() override {
        SignedInShopTest::SetUp();
        const Uuid tax = Uuid::v7();
        pool().execute("INSERT INTO tax_class (id, tenant_id, code) VALUES ($1, $2, 'PT-STD')", {tax, shop.tenant_id});
        // Both items go in with one statement, sharing $1 for the tenant and $2 for the tax class
        // inserted just before.
        pool().execute(
            "INSERT INTO item (id, tenant_id, sku, name, tax_class_id, uom) VALUES "
            "(gen_random_uuid(), $1, 'TEA', 'Ceylon tea', $2, 'each'), "
            "(gen_random_uuid(), $1, 'RICE', 'Rice 5 kg', $2, 'kilogram')",
            {shop.tenant_id, tax});
        pool().execute("INSERT INTO supplier (id, tenant_id, code, name) VALUES ($1, $2, 'S1', 'Café Moulu')",
                       {supplier, shop.tenant_id});
    }
    // The expected numbers further down spell out AB, so they hold only while shop.code is AB.
    std::string stores(std::string_view rest) const { return "/v1/stores/" + shop.code + std::string(rest); }
    // Reads a time the database recorded and formats it as the reply does, which lets whole bodies
    // be compared as text. The query must take one id as $1 and yield a timestamp as its first
    // column, and the id must be a valid UUID, since the parsed value is dereferenced directly.
    std::string instant(std::string_view sql, const std::string& id) {
        return to_rfc3339(pool().query_one(sql, {*Uuid::parse(id)}).get<Instant>(0));
    }
};

TEST_F(PurchasingHttp, APurchaseFromDraftToReturnOnTheWire) {
    // The request also shows what the reader lets through: the unknown member extra is ignored,
    // the blanks around the reference are trimmed, and the TEA line, which has no tax_minor, gets
    // a tax of 0.
    Answer a = post(stores("/purchases"),
                    {{"supplier_id", supplier.str()},
                     {"supplier_ref", " DN-7 "},
                     {"extra", true},
                     {"lines",
                      {{{"sku", "RICE"}, {"qty_milli", 2500}, {"unit_cost_minor", 1999}, {"tax_minor", 750}},
                       {{"sku", "TEA"}, {"qty_milli", 1000}, {"unit_cost_minor", 100}}}}},
                    owner);
    ASSERT_EQ(a.status, 200) << a.body;
    const std::string id = a.json().at("id").get<std::string>();
    EXPECT_EQ(a.body, R"({"id":")" + id + R"(","number":"PO-AB-000001"})");

    const std::string ordered = instant("SELECT ordered_at FROM purchase WHERE id = $1", id);
    // The part that the detail and the list have in common, left without its closing brace: the
    // detail goes on with items, the list entry ends there. The amounts are 2500 * 1999 / 1000 =
    // 4997 and 100, together 5097, and 750 tax brings the gross to 5847.
    const std::string head = R"({"id":")" + id + R"(","number":"PO-AB-000001","supplier_ref":"DN-7","supplier_id":")" +
                             supplier.str() + R"(","supplier_name":"Café Moulu","status":"draft","ordered_at":")" +
                             ordered +
                             R"(","received_at":null,"currency":"MUR","taxable_minor":5097,"tax_minor":750,)"
                             R"("gross_minor":5847,"notes":"","lines":2)";
    a = get("/v1/purchases/" + id, owner);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.body, head + R"(,"items":[)"
                             R"({"line_no":1,"sku":"RICE","description":"Rice 5 kg","qty_milli":2500,"uom":"kilogram",)"
                             R"("unit_cost_minor":1999,"taxable_minor":4997,"tax_minor":750,"total_minor":5747},)"
                             R"({"line_no":2,"sku":"TEA","description":"Ceylon tea","qty_milli":1000,"uom":"each",)"
                             R"("unit_cost_minor":100,"taxable_minor":100,"tax_minor":0,"total_minor":100}]})");
    // CAFE finds Café Moulu because the search ignores case and accents, and the unknown parameter
    // other has no effect.
    EXPECT_EQ(get(stores("/purchases?status=draft&q=CAFE&other=1"), owner).body, "[" + head + "}]");

    a = send("POST", "/v1/purchases/" + id + "/receive", owner);
    EXPECT_EQ(a.body, R"({"already":false,"lines":2,"status":"received"})");
    // Receiving again is not an error: it answers 200 with already true and leaves out the line
    // count.
    a = send("POST", "/v1/purchases/" + id + "/receive", owner);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, R"({"already":true,"status":"received"})");
    const std::string received = instant("SELECT received_at FROM purchase WHERE id = $1", id);

    a = get("/v1/purchases/" + id + "/returnable", owner);
    ASSERT_EQ(a.status, 200) << a.body;
    // Nothing has gone back yet, so returnable_milli equals the received quantity on both lines
    // and fully_returned is false.
    EXPECT_EQ(a.body, R"({"id":")" + id + R"(","number":"PO-AB-000001","supplier_name":"Café Moulu","received_at":")" +
                          received +
                          R"(","currency":"MUR","fully_returned":false,"lines":[)"
                          R"({"line_no":1,"sku":"RICE","description":"Rice 5 kg","uom":"kilogram","qty_milli":2500,)"
                          R"("returned_milli":0,"returnable_milli":2500,"unit_cost_minor":1999,"taxable_minor":4997,)"
                          R"("tax_minor":750,"total_minor":5747},)"
                          R"({"line_no":2,"sku":"TEA","description":"Ceylon tea","uom":"each","qty_milli":1000,)"
                          R"("returned_milli":0,"returnable_milli":1000,"unit_cost_minor":100,"taxable_minor":100,)"
                          R"("tax_minor":0,"total_minor":100}]})");

    // The array form of the body: reason, lines, actor_id.
    a = send("POST", "/v1/purchases/" + id + "/return", owner, R"([" torn bags ", [[1, 1000], [2, 0]], null])");
    ASSERT_EQ(a.status, 200) << a.body;
    const std::string rid = a.json().at("id").get<std::string>();
    const std::string row = R"({"id":")" + rid + R"(","number":"PR-AB-000001","purchase_id":")" + id +
                            R"(","purchase_number":"PO-AB-000001","supplier_name":"Café Moulu","returned_at":")" +
                            instant("SELECT returned_at FROM purchase_return WHERE id = $1", rid) +
                            R"(","reason":"torn bags","currency":"MUR","taxable_minor":1998,"tax_minor":300,)"
                            R"("gross_minor":2298,"raised_by":"Marie Laval","lines":1})";
    EXPECT_EQ(a.body, row);
    // The search also covers the reason, again without regard to case.
    EXPECT_EQ(get(stores("/purchase-returns?q=TORN&limit=5"), owner).body, "[" + row + "]");
    EXPECT_EQ(get(stores("/purchase-returns?q=nothing"), owner).body, "[]");

    // The same route takes an object as its body too. After 1000 of 2500 went back, 1500 remain,
    // so 2000 is refused. The message gives quantities in units rather than thousandths, and a
    // round one without decimals.
    a = post("/v1/purchases/" + id + "/return",
             {{"reason", "again"}, {"lines", {{{"purchase_line_no", 1}, {"qty_milli", 2000}}}}}, owner);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body, R"({"error":"bad_request","message":"Rice 5 kg: only 1.500 of 2.500 can still go back, not 2"})");

    // Cancelling needs a purchase that is still a draft, and the first one has been received, so a
    // second is raised here.
    const std::string other =
        post(stores("/purchases"),
             {{"supplier_id", supplier.str()}, {"lines", {{{"sku", "TEA"}, {"qty_milli", 1}, {"unit_cost_minor", 1}}}}},
             owner)
            .json()
            .at("id")
            .get<std::string>();
    EXPECT_EQ(send("POST", "/v1/purchases/" + other + "/cancel", owner).body, R"({"status":"cancelled"})");
    a = send("POST", "/v1/purchases/" + id + "/cancel", owner);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body, R"({"error":"bad_request","message":"only a draft can be cancelled — received goods are )"
                      R"(corrected with a stock movement"})");
}

TEST_F(PurchasingHttp, RefusalsOnTheWire) {
    const std::string unknown = Uuid::v7().str();
    struct Case {
        std::string name;
        std::string method;
        std::string target;
        std::optional<std::string> body;
        int status;
        std::string reply;  // the whole body, or its start for the readers' plain texts
    };
    const std::string lines = R"("lines":[{"sku":"TEA","qty_milli":1000,"unit_cost_minor":5}])";
    // Refusals by the services come as JSON with error and message, while the readers answer in
    // plain text. A body that is valid JSON but lacks lines gets 422; a path id that is not a
    // UUID, or a query parameter given twice, gets 400. The last row names an unknown purchase and
    // still gets 400 rather than 404, so the empty lines are noticed before a missing purchase is.
    const std::vector<Case> cases = {
        {"no lines", "POST", stores("/purchases"), R"({"supplier_id":")" + supplier.str() + R"(","lines":[]})", 400,
         R"({"error":"bad_request","message":"a purchase needs at least one line"})"},
        {"unknown supplier", "POST", stores("/purchases"), R"({"supplier_id":")" + unknown + R"(",)" + lines + "}", 404,
         R"({"error":"not_found","message":"supplier ')" + unknown + R"(' not found"})"},
        {"negative cost", "POST", stores("/purchases"),
         R"({"supplier_id":")" + supplier.str() + R"(","lines":[{"sku":"TEA","qty_milli":1000,"unit_cost_minor":-5}]})",
         500, R"({"error":"database","message":"the store server could not complete the request"})"},
        {"too large", "POST", stores("/purchases"),
         R"({"supplier_id":")" + supplier.str() +
             R"(","lines":[{"sku":"TEA","qty_milli":9223372036854775807,"unit_cost_minor":9223372036854775807}]})",
         400, R"({"error":"bad_request","message":"line 1 comes to more than a purchase can record"})"},
        {"missing lines", "POST", stores("/purchases"), R"({"supplier_id":")" + supplier.str() + R"("})", 422, ""},
        {"unknown purchase", "GET", "/v1/purchases/" + unknown, std::nullopt, 404,
         R"({"error":"not_found","message":"purchase ')" + unknown + R"(' not found"})"},
        {"not a uuid", "POST", "/v1/purchases/PO-AB-000001/receive", std::nullopt, 400, "Invalid URL: "},
        {"twice given", "GET", stores("/purchase-returns?limit=1&limit=2"), std::nullopt, 400,
         "Failed to deserialize query string: "},
        {"no store", "GET", "/v1/stores/ZZ/purchase-returns", std::nullopt, 404,
         R"({"error":"not_found","message":"store 'ZZ' not found"})"},
        {"nothing to return", "POST", "/v1/purchases/" + unknown + "/return", R"({"reason":"x","lines":[]})", 400,
         R"({"error":"bad_request","message":"nothing to return"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer a = send(c.method, c.target, owner, c.body);
        EXPECT_EQ(a.status, c.status) << a.body;
        // Searching backwards from position 0 tests for a prefix. An empty reply matches whatever
        // body came, so the 422 row checks only the status.
        EXPECT_EQ(a.body.rfind(c.reply, 0), 0u) << a.body;
        // A JSON error is known in full, so for these rows a matching start is not enough.
        if (c.reply.starts_with("{")) {
            EXPECT_EQ(a.body, c.reply);
        }
    }
    // The refused creations must not have left a header behind; the count spans the whole table.
    EXPECT_EQ(test::count(pool(), "SELECT count(*) FROM purchase"), 0);

    // The suppliers group: a cashier has neither managing items nor seeing costs.
    for (const std::string& target : {stores("/purchases"), "/v1/purchases/" + unknown + "/returnable"}) {
        SCOPED_TRACE(target);
        // The returnable path names a purchase that does not exist, yet the answer is 403 or 401
        // and not 404: access is decided before a missing purchase is reported.
        EXPECT_EQ(get(target, cashier).status, 403);
        EXPECT_EQ(get(target, std::nullopt).status, 401);
    }
}

}  // namespace
}  // namespace tarvenel::store::purchasing
