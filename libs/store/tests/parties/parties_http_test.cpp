// The parties' routes over the real HTTP server: exact replies with their member order and
// statuses, the readers' refusals, and the groups that guard the customer and supplier routes.

#include <gtest/gtest.h>

#include "api_client.hpp"

namespace tarvenel::store::parties {
namespace {

using test::Answer;

// Sends requests as a signed-in cashier, owner or cost viewer and compares status codes and, in
// many places, the whole reply text. Comparing raw text rather than parsed JSON pins the order of
// the members and the difference between a null and a missing key. Each test creates its customer
// or supplier first, takes the id from the reply and builds the later paths from it. Creating,
// listing and paying go through the store's path, while updating, retiring and reading an account
// go through the party's own path. The order of requests matters, since later replies depend on
// what earlier ones stored.
class PartiesHttp : public test::SignedInShopTest {
  protected:
    // The argument must begin with a slash and may carry a query string, as it is appended
    // unchanged.
    std::string stores(std::string_view rest) const { return "/v1/stores/" + shop.code + std::string(rest); }
};

TEST_F(PartiesHttp, CustomerRoutesAnswerOnTheWire) {
    // The null phone is accepted and listed as null below, and the padded code comes back as C1.
    Answer a = post(stores("/customers"),
                    {{"code", " C1 "},
                     {"name", "Anjali"},
                     {"buyer_type", "VATR"},
                     {"tan", "T1"},
                     {"phone", nullptr},
                     {"credit_limit_minor", 50000}},
                    cashier);
    ASSERT_EQ(a.status, 200) << a.body;
    const std::string id = a.json().at("id").get<std::string>();
    EXPECT_EQ(a.body, R"({"id":")" + id + R"("})");

    a = get(stores("/customers?q=anj"), cashier);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, R"([{"id":")" + id +
                          R"(","code":"C1","name":"Anjali","buyer_type":"VATR","tan":"T1","brn":null,"nic":null,)"
                          R"("phone":null,"email":null,"address":"","credit_limit_minor":50000,"active":true,)"
                          R"("bills":0,"spent_minor":0,"last_seen":null}])");

    // The stored customer already has the TAN T1, but an update is judged on its own body alone.
    // Leaving the TAN out while asking for VATR is therefore refused.
    a = put("/v1/customers/" + id, {{"code", "C1"}, {"name", "Anjali Ltd"}, {"buyer_type", "VATR"}}, cashier);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body, R"({"error":"bad_request","message":"a VAT-registered customer must have a TAN — the invoice )"
                      R"(carries it"})");
    // Leaving buyer_type out is allowed and gives a type that needs no TAN. An explicit null for
    // the same key is refused with 422 further down.
    a = put("/v1/customers/" + id, {{"code", "C1"}, {"name", "Anjali Ltd"}}, cashier);
    EXPECT_EQ(a.body, R"({"id":")" + id + R"("})");
    a = send("POST", "/v1/customers/" + id + "/retire", cashier);
    EXPECT_EQ(a.body, R"({"active":false})");
    EXPECT_EQ(get(stores("/customers"), cashier).body, "[]");
    EXPECT_EQ(get(stores("/customers?include_inactive=true"), cashier).json().size(), 1u);

    // The readers refuse before the handler runs.
    EXPECT_EQ(post(stores("/customers"), {{"code", nullptr}, {"name", "X"}}, cashier).status, 422);
    EXPECT_EQ(post(stores("/customers"), {{"code", "X"}, {"name", "X"}, {"buyer_type", nullptr}}, cashier).status, 422);
    EXPECT_EQ(get(stores("/customers?include_inactive=yes"), cashier).status, 400);
    // Only the start of the message is fixed here; the rest is left open and printed if the check
    // fails.
    a = send("POST", "/v1/customers/not-a-uuid/retire", cashier);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body.rfind("Invalid URL: ", 0), 0u) << a.body;
    // Both texts are blank as well, yet the unknown store decides the answer, as the handler looks
    // it up before it validates the body.
    a = post("/v1/stores/Q9Q/customers", {{"code", ""}, {"name", ""}}, cashier);
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.body, R"({"error":"not_found","message":"store 'Q9Q' not found"})");
    EXPECT_EQ(get(stores("/customers"), "nonsense").status, 401);
}

TEST_F(PartiesHttp, CustomerPaymentAnswers201WithTheStatement) {
    const std::string id =
        post(stores("/customers"), {{"code", "C1"}, {"name", "Anjali"}}, cashier).json().at("id").get<std::string>();
    // The reference is padded to show that it is trimmed to R-1. The purchase_id is accepted, but
    // nothing in the reply mentions it.
    Answer a = post(stores("/customers/" + id + "/payments"),
                    {{"amount_minor", 1500}, {"method", "card"}, {"reference", " R-1 "}, {"purchase_id", id}}, cashier);
    ASSERT_EQ(a.status, 201) << a.body;
    // The request sends no time for the payment, so it is read from the reply and put back into
    // the expected text.
    const auto at = a.json().at("entries").at(0).at("at").get<std::string>();
    // A payment of 1500 is an entry of -1500 and lowers the balance to -1500, while paid_minor
    // states it as a positive total.
    EXPECT_EQ(a.body, R"({"id":")" + id +
                          R"(","name":"Anjali","currency":"MUR","balance_minor":-1500,"credit_limit_minor":0,)"
                          R"("charged_minor":0,"credited_minor":0,"paid_minor":1500,"entries":[{"at":")" +
                          at +
                          R"(","kind":"payment","reference":"R-1","amount_minor":-1500,"method":"card",)"
                          R"("actor":"Priya Ramdin"}]})");
    EXPECT_EQ(at.back(), 'Z');
    Answer account = get("/v1/customers/" + id + "/account", cashier);
    EXPECT_EQ(account.status, 200);
    EXPECT_EQ(account.body, a.body);

    // Amount and method are both wrong, and the message shows that the amount is checked first.
    a = post(stores("/customers/" + id + "/payments"), {{"amount_minor", 0}, {"method", "gold"}}, cashier);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.message(), "a payment must be more than nothing");
    // A missing amount is refused by the reader with 422, unlike the zero above, which can be read
    // and fails the rule with 400.
    EXPECT_EQ(post(stores("/customers/" + id + "/payments"), {{"method", "cash"}}, cashier).status, 422);
    EXPECT_EQ(get("/v1/customers/" + Uuid::v7().str() + "/account", cashier).status, 404);

    // A payment whose statement cannot be summed answers 500 and stays unrecorded, so the retry
    // that follows records it once, or fails again.
    pool().execute(
        "INSERT INTO customer_payment (id, tenant_id, store_id, customer_id, amount_minor, currency, method) "
        "VALUES ($1, $2, $3, $4, 9223372036854775807, 'MUR', 'bank')",
        {Uuid::v7(), shop.tenant_id, shop.store_id, *Uuid::parse(id)});
    // The inserted row holds the largest signed 64-bit amount. Together with the 1500 paid
    // earlier, the paid total no longer fits, so each attempt fails while its statement is being
    // built.
    for (int attempt = 0; attempt < 2; ++attempt) {
        a = post(stores("/customers/" + id + "/payments"), {{"amount_minor", 1}, {"method", "cash"}}, cashier);
        EXPECT_EQ(a.status, 500);
        EXPECT_EQ(a.body, R"({"error":"database","message":"the store server could not complete the request"})");
    }
    // The two rows are the payment of 1500 and the one inserted directly. Both attempts of 1 were
    // rolled back.
    EXPECT_EQ(pool()
                  .query_one("SELECT count(*) FROM customer_payment WHERE customer_id = $1", {*Uuid::parse(id)})
                  .get<int64_t>(0),
              2);
}

TEST_F(PartiesHttp, SupplierRoutesNeedManageItemsOrViewCost) {
    // The role holds view_cost and nothing else, so what it may do below rests on that one
    // permission. Role and user must exist before the sign-in.
    shop.add_role("costs", "Costs", {"view_cost"});
    shop.add_user({"ravi", "Ravi Costs", std::nullopt, std::string("costs")});
    const std::string costs = sign_in(shop, "ravi");

    // The negative payment terms are not refused; the list below shows them as 0.
    const nlohmann::json body = {{"code", "S1"}, {"name", "Bolt Supplies"}, {"payment_terms_days", -5}};
    Answer a = post(stores("/suppliers"), body, cashier);
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(get(stores("/suppliers"), cashier).status, 403);

    a = post(stores("/suppliers"), body, costs);
    ASSERT_EQ(a.status, 200) << a.body;
    const std::string id = a.json().at("id").get<std::string>();
    a = get(stores("/suppliers"), costs);
    EXPECT_EQ(a.body, R"([{"id":")" + id +
                          R"(","code":"S1","name":"Bolt Supplies","brn":null,"tan":null,"phone":null,"email":null,)"
                          R"("address":"","payment_terms_days":0,"active":true,"purchases":0,"bought_minor":0,)"
                          R"("last_delivery":null}])");
    EXPECT_EQ(put("/v1/suppliers/" + id, {{"code", "S1"}, {"name", "Bolt"}, {"payment_terms_days", 30}}, costs).body,
              R"({"id":")" + id + R"("})");
    // 1LL << 31 is 2147483648, one more than a signed 32-bit integer can hold, so the reader
    // refuses it.
    EXPECT_EQ(
        put("/v1/suppliers/" + id, {{"code", "S1"}, {"name", "Bolt"}, {"payment_terms_days", 1LL << 31}}, costs).status,
        422);
    EXPECT_EQ(send("POST", "/v1/suppliers/" + id + "/retire", costs).body, R"({"active":false})");
    // The owner passes the same guard, and this second toggle makes the supplier active again.
    EXPECT_EQ(send("POST", "/v1/suppliers/" + id + "/retire", owner).body, R"({"active":true})");

    a = post(stores("/suppliers/" + id + "/payments"), {{"amount_minor", 900}, {"method", "bank"}}, costs);
    ASSERT_EQ(a.status, 201) << a.body;
    // A supplier has no credit limit, and its statement leaves the key out instead of sending
    // null.
    EXPECT_EQ(a.json().contains("credit_limit_minor"), false);
    EXPECT_EQ(a.json().at("balance_minor"), -900);
    EXPECT_EQ(get("/v1/suppliers/" + id + "/account", costs).body, a.body);
    EXPECT_EQ(get("/v1/suppliers/" + id + "/account", cashier).status, 403);
}

}  // namespace
}  // namespace tarvenel::store::parties
