// Suppliers against a real database: what is stored from a body, the one validation message, the
// duplicate answers, the toggle, and the list with its search and figures from received purchases.

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "parties/suppliers.hpp"
#include "party_seed.hpp"
#include "shop.hpp"

namespace tarvenel::store::parties {
namespace {

using test::parties::at;
using test::parties::insert_purchase;
using test::parties::party_shop;
using test::parties::PartyShop;

// Exercises the supplier functions against a seeded shop and checks the stored row, the listed
// names and figures, or the text of the refusal. A call expected to fail is wrapped in a lambda
// whose ApiError is turned into a plain string, so one comparison covers both the fact of the
// refusal and its wording. Adding and listing find the store by its code, while changing and
// toggling take the tenant's id and the supplier's id.
template <class F>
std::string refusal(F&& f) {
    try {
        f();
    } catch (const ApiError& e) {
        return e.text();
    }
    // Reached when the call succeeds, so a missing refusal shows as an empty string in the
    // comparison. An exception of another type is not caught here and fails the test.
    return "";
}

SaveSupplier supplier(std::string name, std::string code, std::int32_t terms = 0) {
    SaveSupplier body;
    body.name = std::move(name);
    body.code = std::move(code);
    body.payment_terms_days = terms;
    return body;
}

// GoogleTest builds a new fixture object for each test, so party_shop runs again every time and a
// code such as S1 can be reused without meeting another test's row.
class SuppliersPg : public ::testing::Test {
  protected:
    PartyShop s = party_shop();
    db::Pool& pool() { return s.shop.pool; }
    const std::string& code() const { return s.shop.code; }
    Uuid add(std::string name, std::string supplier_code, std::optional<std::string> phone = std::nullopt) {
        SaveSupplier body = supplier(std::move(name), std::move(supplier_code));
        body.phone = std::move(phone);
        return add_supplier(pool(), std::nullopt, code(), body);
    }
    // Keeps the order load_suppliers gives, so comparing the result checks sorting as well as
    // filtering.
    std::vector<std::string> names(PartyListQuery q = {}) {
        std::vector<std::string> out;
        for (const auto& row : load_suppliers(pool(), std::nullopt, code(), q)) out.push_back(row.name);
        return out;
    }
};

TEST_F(SuppliersPg, CreateAndUpdateStoreTheBodyTrimmedWithTermsNeverNegative) {
    SaveSupplier body = supplier(" Bolt Supplies ", " S1 ", -5);
    body.tan = " VAT123 ";
    body.phone = " ";
    body.address = " Riche Terre ";
    const Uuid id = add_supplier(pool(), std::nullopt, code(), body);
    // Queries again on each call, so the second use sees the row as the toggle and the change left
    // it.
    const auto read = [&] {
        return pool().query_one(
            "SELECT code, name, brn, tan, phone, email, address, payment_terms_days, active FROM supplier "
            "WHERE id = $1",
            {id});
    };
    auto row = read();
    EXPECT_EQ(row.get<std::string>(0), "S1");
    EXPECT_EQ(row.get<std::string>(1), "Bolt Supplies");
    EXPECT_TRUE(row.is_null(2));
    EXPECT_EQ(row.get<std::optional<std::string>>(3), "VAT123");
    EXPECT_TRUE(row.is_null(4));
    EXPECT_TRUE(row.is_null(5));
    EXPECT_EQ(row.get<std::string>(6), "Riche Terre");
    EXPECT_EQ(row.get<int32_t>(7), 0);

    // A new supplier starts active and the toggle answers the new state, hence false. The change
    // that follows must leave that state alone, which the last check of this test confirms.
    EXPECT_FALSE(toggle_supplier(pool(), s.shop.tenant_id, id));
    change_supplier(pool(), s.shop.tenant_id, id, supplier("Bolt Ltd", "S1B", 30));
    row = read();
    EXPECT_EQ(row.get<std::string>(0), "S1B");
    EXPECT_EQ(row.get<int32_t>(7), 30);
    EXPECT_FALSE(row.get<bool>(8));
}

TEST_F(SuppliersPg, Refusals) {
    const std::string needs = "a supplier needs a code and a name";
    // A blank code, a blank name and both empty. The change uses an id no supplier has, yet gets
    // the validation message, so the body is judged before the supplier is looked up.
    for (const auto& [name, c] : {std::pair{"Bolt", " "}, {" ", "S1"}, {"", ""}}) {
        EXPECT_EQ(refusal([&] { add_supplier(pool(), std::nullopt, code(), supplier(name, c)); }), needs);
        EXPECT_EQ(refusal([&] { change_supplier(pool(), s.shop.tenant_id, Uuid::v7(), supplier(name, c)); }), needs);
    }
    add("Bolt", "S1");
    // Accepted beside S1: codes that differ only in case are different codes.
    const Uuid second = add("Nut", "s1");
    // The code is trimmed before the duplicate check, so two leading spaces do not get past it,
    // and the message shows the trimmed form.
    EXPECT_EQ(refusal([&] { add_supplier(pool(), std::nullopt, code(), supplier("Again", "  S1")); }),
              "a supplier with the code S1 already exists");
    EXPECT_EQ(refusal([&] { change_supplier(pool(), s.shop.tenant_id, second, supplier("Nut", "S1")); }),
              "another supplier already has that code");
    const Uuid unknown = Uuid::v7();
    EXPECT_EQ(refusal([&] { change_supplier(pool(), s.shop.tenant_id, unknown, supplier("X", "X")); }),
              "supplier '" + unknown.str() + "' not found");
    EXPECT_EQ(refusal([&] { toggle_supplier(pool(), s.shop.tenant_id, unknown); }),
              "supplier '" + unknown.str() + "' not found");
    // Name and code are blank too, so this answer shows that the store is looked up before the
    // body is validated.
    EXPECT_EQ(refusal([&] { add_supplier(pool(), std::nullopt, "Q9Q", supplier(" ", " ")); }), "store 'Q9Q' not found");
}

TEST_F(SuppliersPg, ListSearchesNameAndCodeFoldedButNotThePhone) {
    add("Żabka Import", "PL1", "+230 5999 1234");
    const Uuid retired = add("Atelier Ébène", "MU-9");
    add("Zenith", "Z1");
    toggle_supplier(pool(), s.shop.tenant_id, retired);
    // The retired supplier is left out by default. Żabka comes after Zenith, so sorting does not
    // use the folded form the search uses, where zabka would come first.
    EXPECT_EQ(names(), (std::vector<std::string>{"Zenith", "Żabka Import"}));
    // With retired suppliers included, they follow the active ones: Atelier is last although its
    // name starts with A.
    EXPECT_EQ(names({true, std::nullopt}), (std::vector<std::string>{"Zenith", "Żabka Import", "Atelier Ébène"}));
    EXPECT_EQ(names({true, "EBENE"}), (std::vector<std::string>{"Atelier Ébène"}));
    EXPECT_EQ(names({false, "zabka"}), (std::vector<std::string>{"Żabka Import"}));
    // The search text is trimmed, and pl1 finds the code PL1 whatever the case.
    EXPECT_EQ(names({false, " pl1 "}), (std::vector<std::string>{"Żabka Import"}));
    EXPECT_TRUE(names({false, "5999"}).empty());
}

TEST_F(SuppliersPg, FiguresComeFromReceivedPurchasesOnly) {
    const Uuid id = add("Bolt", "S1");
    // Of the three purchases only this one counts, giving 1 and 5000 rather than 3 and 6600. Its
    // milliseconds must survive into last_delivery.
    insert_purchase(pool(), s.shop.store_id, id, "PO-A-000001", "received", 5000, at("2026-03-02T08:00:00.123Z"));
    insert_purchase(pool(), s.shop.store_id, id, "PO-A-000002", "draft", 700, at("2026-03-02T08:00:00Z"));
    insert_purchase(pool(), s.shop.store_id, id, "PO-A-000003", "cancelled", 900, at("2026-03-02T08:00:00Z"));
    add("Nut", "S2");
    const auto rows = load_suppliers(pool(), std::nullopt, code(), {});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].purchases, 1);
    EXPECT_EQ(rows[0].bought_minor, 5000);
    EXPECT_EQ(rows[0].last_delivery, at("2026-03-02T08:00:00.123Z"));
    // A supplier without purchases is still listed, with zero figures and no delivery date.
    EXPECT_EQ(rows[1].purchases, 0);
    EXPECT_EQ(rows[1].bought_minor, 0);
    EXPECT_EQ(rows[1].last_delivery, std::nullopt);
}

}  // namespace
}  // namespace tarvenel::store::parties
