// Customers against a real database: what is stored from a body, the duplicate-code answers, the
// retire toggle, and the list with its search and figures.

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "parties/customers.hpp"
#include "party_seed.hpp"
#include "shop.hpp"

namespace tarvenel::store::parties {
namespace {

using test::parties::at;
using test::parties::insert_document;
using test::parties::party_shop;
using test::parties::PartyShop;

// Runs the customer functions on a real database and then checks what they stored, either with
// plain SQL or through the list they return. Since the fixture is built anew for each test, every
// test calls party_shop for its own shop, and all later calls take their pool, store code and
// tenant id from it. Customers go in through add_customer, so their text passes through the same
// trimming and checks as any other body. Creating and listing are addressed by store code, while
// changing and toggling are addressed by tenant id and customer id. The figures also need
// documents, which insert_document writes directly.
class CustomersPg : public ::testing::Test {
  protected:
    PartyShop s = party_shop();
    db::Pool& pool() { return s.shop.pool; }
    const std::string& code() const { return s.shop.code; }

    // The texts are handed over untrimmed, so a test can pass padded ones on purpose. NVTR is used
    // because it needs no TAN, which lets a body with only a name and a code pass validation.
    Uuid add(std::string name, std::string customer_code, std::optional<std::string> phone = std::nullopt) {
        SaveCustomer body;
        body.name = std::move(name);
        body.code = std::move(customer_code);
        body.buyer_type = "NVTR";
        body.phone = std::move(phone);
        return add_customer(pool(), std::nullopt, code(), body);
    }
    // Keeps the order in which load_customers returns the rows, so comparing with a vector checks
    // the sorting as well as the selection.
    std::vector<std::string> names(PartyListQuery q = {}) {
        std::vector<std::string> out;
        for (const auto& row : load_customers(pool(), code(), q)) out.push_back(row.name);
        return out;
    }
    // The leading false leaves retired customers out of the search.
    std::vector<std::string> search(std::string q) { return names({false, std::move(q)}); }
};

using test::api_error;

TEST_F(CustomersPg, CreateStoresTheBodyTrimmedWithBlanksAsNull) {
    SaveCustomer body;
    body.code = "  C-001 ";
    // The name starts with a no-break space, which a trim limited to ASCII blanks would leave in
    // place.
    body.name = "\u00a0Anjali Traders ";
    body.buyer_type = "NVTR";
    body.tan = " T2001 ";
    body.phone = "   ";
    body.email = "";
    body.address = "  ";
    body.credit_limit_minor = 50000;
    const Uuid id = add_customer(pool(), std::nullopt, code(), body);
    EXPECT_EQ(id.version(), 7);
    // The values are read by position, so the indexes below must follow the order of the SELECT
    // list.
    auto row = pool().query_one(
        "SELECT code, name, buyer_type, tan, brn, nic, phone, email, address, credit_limit_minor, active, tenant_id "
        "FROM customer WHERE id = $1",
        {id});
    EXPECT_EQ(row.get<std::string>(0), "C-001");
    EXPECT_EQ(row.get<std::string>(1), "Anjali Traders");
    EXPECT_EQ(row.get<std::string>(2), "NVTR");
    EXPECT_EQ(row.get<std::optional<std::string>>(3), "T2001");
    // Columns 4 to 7 are brn, nic, phone and email. The first two were never set, and the phone
    // held only blanks, yet they end up alike as NULL.
    for (int col : {4, 5, 6, 7}) EXPECT_TRUE(row.is_null(col)) << col;
    EXPECT_EQ(row.get<std::string>(8), "");
    EXPECT_EQ(row.get<std::int64_t>(9), 50000);
    EXPECT_TRUE(row.get<bool>(10));
    EXPECT_EQ(row.get<Uuid>(11), s.shop.tenant_id);
}

TEST_F(CustomersPg, RefusalsOfCreateAndUpdate) {
    // Stored as C1 after trimming. The tab and the blank around the code of dup therefore still
    // lead to a collision with it.
    const Uuid first = add("Anjali", " C1 ");
    const Uuid second = add("Bala", "C2");
    // The same code in another case is another code.
    add("Chen", "c1");

    SaveCustomer dup;
    dup.name = "Dup";
    dup.code = "\tC1 ";
    dup.buyer_type = "NVTR";
    auto e = api_error([&] { add_customer(pool(), std::nullopt, code(), dup); });
    EXPECT_EQ(e.kind(), ApiError::Kind::bad_request);
    EXPECT_EQ(e.text(), "a customer with the code C1 already exists");

    // The second customer holds C2 and asks for C1, which the first one holds. The update has its
    // own message, which does not name the code.
    e = api_error([&] { change_customer(pool(), s.shop.tenant_id, second, dup); });
    EXPECT_EQ(e.text(), "another customer already has that code");

    // An unknown store is reported before a faulty body, an unknown id after it.
    SaveCustomer faulty;
    faulty.name = " ";
    faulty.code = "X";
    faulty.buyer_type = "NVTR";
    e = api_error([&] { add_customer(pool(), std::nullopt, "Q9Q", faulty); });
    EXPECT_EQ(e.kind(), ApiError::Kind::not_found);
    EXPECT_EQ(e.text(), "store 'Q9Q' not found");
    const Uuid unknown = Uuid::v7();
    EXPECT_EQ(api_error([&] { change_customer(pool(), s.shop.tenant_id, unknown, faulty); }).text(),
              "a customer needs a name");
    // This body is valid but carries the taken code C1. The unknown id is what gets reported, not
    // the duplicate.
    EXPECT_EQ(api_error([&] { change_customer(pool(), s.shop.tenant_id, unknown, dup); }).text(),
              "customer '" + unknown.str() + "' not found");

    // A negative limit passes validation and is refused by the table: a database failure.
    dup.code = "C9";
    // The code was moved to the unused C9 first. With C1 the duplicate answer could come instead
    // of the failure expected here.
    dup.credit_limit_minor = -1;
    EXPECT_THROW(add_customer(pool(), std::nullopt, code(), dup), db::DbError);
    EXPECT_THROW(change_customer(pool(), s.shop.tenant_id, first, dup), db::DbError);
    // Anjali, Bala and Chen make three, so none of the refused creates left a row behind.
    EXPECT_EQ(
        pool().query_one("SELECT count(*) FROM customer WHERE tenant_id = $1", {s.shop.tenant_id}).get<int64_t>(0), 3);
}

TEST_F(CustomersPg, UpdateRewritesEveryFieldButTheFlag) {
    const Uuid id = add("Anjali", "C1", "5123 4567");
    // Retired before the update, so that a rewrite which set the flag back to true would show up
    // in the last check.
    toggle_customer(pool(), s.shop.tenant_id, id);
    // The body has no phone although the stored customer has one. The update replaces the whole
    // record rather than merging, so the old number must turn into NULL.
    SaveCustomer body;
    body.code = "C1B";
    body.name = " Anjali Ltd ";
    body.buyer_type = "VATR";
    body.tan = "T77";
    body.brn = " C0700 ";
    body.address = " Port Louis ";
    body.credit_limit_minor = 900;
    change_customer(pool(), s.shop.tenant_id, id, body);
    auto row = pool().query_one(
        "SELECT code, name, buyer_type, tan, brn, phone, address, credit_limit_minor, active FROM customer WHERE id = "
        "$1",
        {id});
    EXPECT_EQ(row.get<std::string>(0), "C1B");
    EXPECT_EQ(row.get<std::string>(1), "Anjali Ltd");
    EXPECT_EQ(row.get<std::string>(2), "VATR");
    EXPECT_EQ(row.get<std::optional<std::string>>(3), "T77");
    EXPECT_EQ(row.get<std::optional<std::string>>(4), "C0700");
    EXPECT_TRUE(row.is_null(5));
    EXPECT_EQ(row.get<std::string>(6), "Port Louis");
    EXPECT_EQ(row.get<std::int64_t>(7), 900);
    EXPECT_FALSE(row.get<bool>(8));
}

TEST_F(CustomersPg, RetireTogglesAndTheListPutsRetiredLast) {
    add("Zara", "C1");
    const Uuid bala = add("Bala", "C2");
    add("Meena", "C3");
    // The return value is the state after the toggle: false once retired, true once brought back.
    EXPECT_FALSE(toggle_customer(pool(), s.shop.tenant_id, bala));
    EXPECT_EQ(names(), (std::vector<std::string>{"Meena", "Zara"}));
    // Bala would come first by name, but being retired places it after both active customers.
    EXPECT_EQ(names({true, std::nullopt}), (std::vector<std::string>{"Meena", "Zara", "Bala"}));
    EXPECT_TRUE(toggle_customer(pool(), s.shop.tenant_id, bala));
    EXPECT_EQ(names(), (std::vector<std::string>{"Bala", "Meena", "Zara"}));
    const Uuid unknown = Uuid::v7();
    EXPECT_EQ(api_error([&] { toggle_customer(pool(), s.shop.tenant_id, unknown); }).text(),
              "customer '" + unknown.str() + "' not found");
    EXPECT_EQ(api_error([&] { load_customers(pool(), "Q9Q", {}); }).text(), "store 'Q9Q' not found");
}

TEST_F(CustomersPg, SearchFoldsTypedAndStoredTextAlike) {
    add("Café Lumière", "CAFE1", "+230 5123 4567");
    add("Łukasz Đorđević", "PL-7");
    add("İlker Öztürk", "TR-1");
    add("Bala", "B_1");
    // Another tenant's customers never show.
    const std::string other = test::parties::other_tenant_store(s.shop);
    // This name would match the search for cafe and would raise the counts of four below to five
    // if the list crossed tenants.
    SaveCustomer theirs;
    theirs.name = "Café Other";
    theirs.code = "X";
    theirs.buyer_type = "NVTR";
    add_customer(pool(), std::nullopt, other, theirs);

    EXPECT_EQ(search("cafe"), (std::vector<std::string>{"Café Lumière"}));
    // The code CAFE1 also contains cafe, so the search above can match on either column. This one
    // can match only the name, and it needs trimming, case folding and accent folding together.
    EXPECT_EQ(search("  LUMIÈRE "), (std::vector<std::string>{"Café Lumière"}));
    // Letters that the server's own table leaves alone but the database's dictionary folds.
    EXPECT_EQ(search("lukasz"), (std::vector<std::string>{"Łukasz Đorđević"}));
    EXPECT_EQ(search("Łukasz"), (std::vector<std::string>{"Łukasz Đorđević"}));
    EXPECT_EQ(search("đorđ"), (std::vector<std::string>{"Łukasz Đorđević"}));
    EXPECT_EQ(search("İlker"), (std::vector<std::string>{"İlker Öztürk"}));
    // Nothing in the name contains this text. The match comes from the code PL-7, compared without
    // regard to case.
    EXPECT_EQ(search("pl-"), (std::vector<std::string>{"Łukasz Đorđević"}));
    // The phone is compared as stored.
    EXPECT_EQ(search("5123"), (std::vector<std::string>{"Café Lumière"}));
    // Blank is no search; % and _ are wildcards.
    EXPECT_EQ(search("   ").size(), 4u);
    EXPECT_EQ(search("%").size(), 4u);
    // The underscore matches any single character, here the underscore that the code B_1 really
    // contains.
    EXPECT_EQ(search("b_1"), (std::vector<std::string>{"Bala"}));
    EXPECT_TRUE(search("nobody").empty());
}

TEST_F(CustomersPg, FiguresCountInvoicesAndBillsOfSupplyOnly) {
    const Uuid id = add("Anjali", "C1");
    add("Bala", "C2");
    const Uuid store = s.shop.store_id;
    insert_document(pool(), store, id, "tax_invoice", "AB01-26-000001", at("2026-03-01T10:00:00Z"), {{"cash", 1000}});
    // The quarter of a second must survive the round trip, because last_seen is compared with this
    // exact instant.
    insert_document(pool(), store, id, "bill_of_supply", "AB01-26-000002", at("2026-03-04T09:30:00.25Z"),
                    {{"card", 1000}});
    // The credit note and the training document are dated after both bills, so last_seen would
    // move if either of them counted.
    insert_document(pool(), store, id, "credit_note", "AB01-26-000003", at("2026-03-05T10:00:00Z"), {{"cash", 300}});
    insert_document(pool(), store, id, "training", "AB01-26-000004", at("2026-03-06T10:00:00Z"), {{"cash", 70}});
    const auto rows = load_customers(pool(), code(), {});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "Anjali");
    EXPECT_EQ(rows[0].bills, 2);
    // 1000 in cash plus 1000 by card. The credit note's 300 is not taken off and the training
    // document's 70 is not added.
    EXPECT_EQ(rows[0].spent_minor, 2000);
    EXPECT_EQ(rows[0].last_seen, at("2026-03-04T09:30:00.25Z"));
    // A customer without documents keeps its row in the list, with zeros and no last_seen.
    EXPECT_EQ(rows[1].bills, 0);
    EXPECT_EQ(rows[1].spent_minor, 0);
    EXPECT_EQ(rows[1].last_seen, std::nullopt);
}

}  // namespace
}  // namespace tarvenel::store::parties
