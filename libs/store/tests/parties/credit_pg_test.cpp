// The credit check against a real database: the balance rule, the lock that puts two bills of one
// customer one after the other, and a lock weak enough that a bill naming the customer never waits.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>
#include <thread>

#include "core/error.hpp"
#include "parties/accounts.hpp"
#include "parties/credit.hpp"
#include "parties/customers.hpp"
#include "party_seed.hpp"
#include "shop.hpp"

namespace tarvenel::store::parties {
namespace {

using test::someone_waits_for_a_lock;
using test::parties::at;
using test::parties::insert_document;
using test::parties::insert_tender;
using test::parties::party_shop;
using test::parties::PartyShop;

class CreditPg : public ::testing::Test {
  protected:
    PartyShop s = party_shop();
    db::Pool& pool() { return s.shop.pool; }
    int next_number = 0;

    Uuid customer(std::int64_t limit, std::string name = "Anjali") {
        SaveCustomer body;
        body.name = std::move(name);
        body.code = "C" + std::to_string(++next_number);
        body.buyer_type = "NVTR";
        body.credit_limit_minor = limit;
        return add_customer(pool(), std::nullopt, s.shop.code, body);
    }
    std::string number() { return "AB01-26-" + std::to_string(100000 + ++next_number); }
    Uuid document(db::Executor& db, const Uuid& customer_id, std::string_view kind,
                  std::initializer_list<test::parties::Tender> tenders) {
        return insert_document(db, s.shop.store_id, customer_id, kind, number(), at("2026-03-01T10:00:00Z"), tenders);
    }
    void pay(const Uuid& customer_id, std::int64_t amount) {
        Payment p;
        p.amount_minor = amount;
        p.method = "cash";
        add_customer_payment(pool(), s.session, s.shop.code, customer_id, p);
    }
    CustomerCredit credit(const Uuid& customer_id) {
        auto tx = pool().begin();
        return customer_credit(tx, customer_id);
    }
};

TEST_F(CreditPg, BalanceIsAccountTendersWithCreditNotesNegativeLessPayments) {
    const Uuid id = customer(50000);
    const Uuid other = customer(0, "Bala");
    auto c = credit(id);
    EXPECT_EQ(c.name, "Anjali");
    EXPECT_EQ(c.credit_limit_minor, 50000);
    EXPECT_EQ(c.balance_minor, 0);

    document(pool(), id, "tax_invoice", {{"account", 30000}, {"cash", 2000}});
    document(pool(), id, "credit_note", {{"account", 10000}});
    document(pool(), other, "tax_invoice", {{"account", 999}});
    document(pool(), id, "tax_invoice", {{"card", 7777}});
    EXPECT_EQ(credit(id).balance_minor, 20000);

    pay(id, 20000);
    EXPECT_EQ(credit(id).balance_minor, 0);
    pay(id, 5000);
    EXPECT_EQ(credit(id).balance_minor, -5000);
    // In credit by 5000: with the limit 0 a bill of 5000 on account still passes.
    EXPECT_NO_THROW(check_credit_limit({"Bala", 0, -5000}, 5000));

    // Every other kind of document counts as it stands, debit notes, bills of supply and training.
    document(pool(), id, "debit_note", {{"account", 100}});
    document(pool(), id, "bill_of_supply", {{"account", 20}});
    document(pool(), id, "training", {{"account", 3}});
    EXPECT_EQ(credit(id).balance_minor, -4877);
    // The statement sums by the same rule.
    EXPECT_EQ(customer_statement(pool(), s.shop.tenant_id, id).balance_minor, -4877);
    EXPECT_EQ(credit(other).balance_minor, 999);
}

TEST_F(CreditPg, SeesTheCallersOwnDocumentAndRefusesAnUnknownCustomer) {
    const Uuid id = customer(100);
    auto tx = pool().begin();
    document(tx, id, "tax_invoice", {{"account", 60}});
    EXPECT_EQ(customer_credit(tx, id).balance_minor, 60);
    const Uuid unknown = Uuid::v7();
    try {
        customer_credit(tx, unknown);
        ADD_FAILURE() << "no error";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.kind(), ApiError::Kind::not_found);
        EXPECT_EQ(e.text(), "customer '" + unknown.str() + "' not found");
    }
}

TEST_F(CreditPg, ABalanceBeyondBigintIsADatabaseFailure) {
    const Uuid id = customer(0);
    const auto max = std::numeric_limits<std::int64_t>::max();
    document(pool(), id, "tax_invoice", {{"account", max}});
    document(pool(), id, "tax_invoice", {{"account", 1}});
    auto tx = pool().begin();
    EXPECT_THROW(customer_credit(tx, id), db::DbError);
}

// Two bills on account for one customer at two tills, each within the limit alone, not together:
// the second to reach the check waits for the first and then sees its tender.
TEST_F(CreditPg, TwoConcurrentBillsOfOneCustomerCannotBothPassTheLimit) {
    const Uuid id = customer(50000);
    auto first = pool().begin();
    const Uuid first_doc = document(first, id, "tax_invoice", {});
    check_credit_limit(customer_credit(first, id), 30000);

    db::Pool shared = pool();
    auto second = std::async(std::launch::async, [&, shared]() mutable -> std::string {
        auto tx = shared.begin();
        const Uuid doc = document(tx, id, "tax_invoice", {});
        try {
            check_credit_limit(customer_credit(tx, id), 30000);
        } catch (const ApiError& e) {
            return e.text();
        }
        insert_tender(tx, doc, "account", 30000);
        tx.commit();
        return "passed";
    });
    ASSERT_TRUE(someone_waits_for_a_lock(pool()));
    insert_tender(first, first_doc, "account", 30000);
    first.commit();
    EXPECT_EQ(second.get(), "Anjali would owe 600.00 against a limit of 500.00");
    EXPECT_EQ(credit(id).balance_minor, 30000);
}

// The check's lock leaves room for the key-share lock of a document naming the customer, so a
// second bill of the customer can write its document while the first holds the check.
TEST_F(CreditPg, TheCheckDoesNotHoldUpADocumentNamingTheCustomer) {
    const Uuid id = customer(50000);
    auto first = pool().begin();
    customer_credit(first, id);
    auto second = pool().begin();
    second.execute("SET LOCAL lock_timeout = '2s'");
    EXPECT_NO_THROW(document(second, id, "tax_invoice", {{"account", 10}}));
    second.commit();
    first.commit();
}

}  // namespace
}  // namespace tarvenel::store::parties
