// Account statements and payments against a real database: the entries and totals of customer and
// supplier accounts, the checks of a payment in their order, and a payment that records nothing
// when its statement cannot be built.

#include <gtest/gtest.h>

#include <limits>

#include "core/error.hpp"
#include "parties/accounts.hpp"
#include "parties/customers.hpp"
#include "parties/suppliers.hpp"
#include "party_seed.hpp"
#include "shop.hpp"

namespace tarvenel::store::parties {
namespace {

using test::parties::at;
using test::parties::insert_document;
using test::parties::insert_purchase;
using test::parties::insert_purchase_return;
using test::parties::party_shop;
using test::parties::PartyShop;

// One stored payment of this size fits a 64-bit column, but adding any further payment takes the
// total out of range. The overflow cases below rest on that.
constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();

using test::api_error;

// Reference, note and purchase_id keep their defaults, so a test sets just the ones it is about.
Payment payment(std::int64_t amount, std::string method = "cash") {
    Payment p;
    p.amount_minor = amount;
    p.method = std::move(method);
    return p;
}

// An entry as "kind reference amount", with method, note and actor when present.
std::vector<std::string> lines(const AccountStatement& s) {
    // The lines keep the order of the entries, so comparing the whole vector checks the sorting of
    // a statement as well as its content.
    std::vector<std::string> out;
    for (const auto& e : s.entries) {
        // An empty reference still leaves its two separators, which is why expected lines such as
        // "payment  -200 [cash]" have a double space.
        std::string line = e.kind + " " + e.reference + " " + std::to_string(e.amount_minor);
        // An absent value leaves no gap, so a bracket is told apart by its text and not by its
        // place: "[Priya Ramdin]" can come first on a line without method and note.
        for (const auto& extra : {e.method, e.note, e.actor}) {
            if (extra) line += " [" + *extra + "]";
        }
        out.push_back(line);
    }
    return out;
}

// GoogleTest builds a new fixture object for each test, so each one calls party_shop() again and
// works on the shop it returns.
class AccountsPg : public ::testing::Test {
  protected:
    PartyShop s = party_shop();
    db::Pool& pool() { return s.shop.pool; }
    const std::string& code() const { return s.shop.code; }

    Uuid customer(const std::string& store_code, std::string name = "Anjali") {
        SaveCustomer body;
        body.name = std::move(name);
        // The last 12 hex digits of a version 7 UUID come from its random part. The leading digits
        // hold the time and could be the same for two customers made in one millisecond.
        body.code = "C" + Uuid::v7().str().substr(24);
        body.buyer_type = "NVTR";
        body.credit_limit_minor = 25000;
        // The store is chosen by its code alone, with no session given, so the same helper can
        // also put a customer in another tenant's store.
        return add_customer(pool(), std::nullopt, store_code, body);
    }
    Uuid supplier(const std::string& store_code, std::string name = "Bolt Supplies") {
        SaveSupplier body;
        body.name = std::move(name);
        body.code = "S" + Uuid::v7().str().substr(24);
        return add_supplier(pool(), std::nullopt, store_code, body);
    }
    // A table name cannot be a bound parameter, so it is joined into the SQL; callers pass
    // literals. The tenant condition keeps rows of other tenants out of the count.
    std::int64_t count(std::string_view table) {
        return pool()
            .query_one("SELECT count(*) FROM " + std::string(table) + " WHERE tenant_id = $1", {s.shop.tenant_id})
            .get<int64_t>(0);
    }
};

TEST_F(AccountsPg, CustomerStatementEntriesAndTotals) {
    const Uuid id = customer(code());
    const Uuid store = s.shop.store_id;
    // Of the 7000 paid, only the 5000 put on account is owed. The cash part must appear neither in
    // the entries nor in the totals.
    insert_document(pool(), store, id, "tax_invoice", "AB01-26-000001", at("2026-03-01T09:00:00Z"),
                    {{"account", 5000}, {"cash", 2000}}, 7000, s.cashier);
    // The tender is stored as a positive 1000 and the statement turns its sign, giving -1000. No
    // cashier is passed here, so the expected line has no actor.
    insert_document(pool(), store, id, "credit_note", "AB01-26-000002", at("2026-03-05T09:00:00Z"),
                    {{"account", 1000}});
    // Dated before the credit note though inserted after it, so a statement in insertion order
    // would fail the comparison below.
    insert_document(pool(), store, id, "debit_note", "AB01-26-000003", at("2026-03-03T09:00:00Z"), {{"account", 40}});
    // Two account tenders on one document give two entries with the same number, and both count as
    // charged.
    insert_document(pool(), store, id, "training", "AB01-26-000004", at("2026-03-02T09:00:00Z"),
                    {{"account", 1}, {"account", 2}});
    // A payment at the instant of the credit note comes after it.
    pool().execute(
        "INSERT INTO customer_payment (id, tenant_id, store_id, customer_id, amount_minor, currency, method, "
        "reference, note, actor_id, received_at) VALUES ($1, $2, $3, $4, 300, 'MUR', 'bank', 'TRF-9', 'March', $5, $6)",
        {Uuid::v7(), s.shop.tenant_id, store, id, s.cashier, at("2026-03-05T09:00:00Z")});

    const auto st = customer_statement(pool(), s.shop.tenant_id, id);
    EXPECT_EQ(st.id, id);
    EXPECT_EQ(st.name, "Anjali");
    EXPECT_EQ(st.currency, "MUR");
    EXPECT_EQ(st.credit_limit_minor, 25000);
    // Newest first. The entries carry signs, while the credited and paid totals checked below are
    // positive amounts.
    EXPECT_EQ(lines(st), (std::vector<std::string>{
                             "credit_note AB01-26-000002 -1000",
                             "payment TRF-9 -300 [bank] [March] [Priya Ramdin]",
                             "debit_note AB01-26-000003 40",
                             "training AB01-26-000004 1",
                             "training AB01-26-000004 2",
                             "invoice AB01-26-000001 5000 [Priya Ramdin]",
                         }));
    // Charged is 5000 + 40 + 1 + 2 = 5043; the balance is charged less credited less paid, 5043 -
    // 1000 - 300 = 3743.
    EXPECT_EQ(st.charged_minor, 5043);
    EXPECT_EQ(st.credited_minor, 1000);
    EXPECT_EQ(st.paid_minor, 300);
    EXPECT_EQ(st.balance_minor, 3743);

    // A customer with no activity still gets a statement, with the credit limit filled in and zero
    // totals; only an unknown id is an error.
    const auto empty = customer_statement(pool(), s.shop.tenant_id, customer(code(), "Bala"));
    EXPECT_TRUE(empty.entries.empty());
    EXPECT_EQ(empty.credit_limit_minor, 25000);
    EXPECT_EQ(empty.balance_minor + empty.charged_minor + empty.credited_minor + empty.paid_minor, 0);
    const Uuid unknown = Uuid::v7();
    EXPECT_EQ(api_error([&] { customer_statement(pool(), s.shop.tenant_id, unknown); }).text(),
              "customer '" + unknown.str() + "' not found");
}

TEST_F(AccountsPg, CustomerPaymentIsRecordedAndAnsweredWithTheStatement) {
    const Uuid id = customer(code());
    toggle_customer(pool(), s.shop.tenant_id, id);  // a retired customer may still pay
    Payment p = payment(2500, "cheque");
    // Blanks and a no-break space only: this counts as no reference, so the column must be null
    // and not an empty string.
    p.reference = "  \u00a0 ";
    // Trimming has to come before the cut to 120 characters. Cutting first would keep the two
    // leading blanks and leave just 118 letters.
    p.note = "  " + std::string(130, 'n') + " ";
    // This id belongs to no purchase, yet the payment goes through: the customer side does not
    // check it, while the supplier side refuses such an id.
    p.purchase_id = Uuid::v7();
    const auto st = add_customer_payment(pool(), s.session, code(), id, p);
    EXPECT_EQ(lines(st),
              (std::vector<std::string>{"payment  -2500 [cheque] [" + std::string(120, 'n') + "] [Priya Ramdin]"}));
    EXPECT_EQ(st.paid_minor, 2500);
    // With nothing charged, a payment takes the balance below zero: the store owes the customer.
    EXPECT_EQ(st.balance_minor, -2500);
    auto row = pool().query_one(
        "SELECT tenant_id, store_id, amount_minor, currency, method, reference, note, actor_id FROM customer_payment "
        "WHERE customer_id = $1",
        {id});
    EXPECT_EQ(row.get<Uuid>(0), s.shop.tenant_id);
    EXPECT_EQ(row.get<Uuid>(1), s.shop.store_id);
    EXPECT_EQ(row.get<std::int64_t>(2), 2500);
    EXPECT_EQ(row.get<std::string>(3), "MUR");
    EXPECT_EQ(row.get<std::string>(4), "cheque");
    EXPECT_TRUE(row.is_null(5));
    EXPECT_EQ(row.get<std::string>(6), std::string(120, 'n'));
    EXPECT_EQ(row.get<Uuid>(7), s.cashier);
}

TEST_F(AccountsPg, PaymentChecksComeInTheirOrder) {
    const Uuid id = customer(code());
    const std::string other = test::parties::other_tenant_store(s.shop);
    const Uuid theirs = customer(other);
    // The store is unknown, the amount is zero and the method is wrong, all in one call; the text
    // that comes back shows which check runs first.
    EXPECT_EQ(api_error([&] { add_customer_payment(pool(), s.session, "Q9Q", id, payment(0, "gold")); }).text(),
              "store 'Q9Q' not found");
    // Here the customer is unknown too, so this also proves that the amount is checked before the
    // method and before the customer.
    EXPECT_EQ(
        api_error([&] { add_customer_payment(pool(), s.session, code(), Uuid::v7(), payment(0, "gold")); }).text(),
        "a payment must be more than nothing");
    // Methods are matched with their case, so "Cash" is refused although "cash" is in the list.
    EXPECT_EQ(api_error([&] { add_customer_payment(pool(), s.session, code(), id, payment(5, "Cash")); }).text(),
              "'Cash' is not a payment method (cash, card, bank, cheque, other)");
    // A customer of another tenant is not found, although the store is.
    EXPECT_EQ(api_error([&] { add_customer_payment(pool(), s.session, code(), theirs, payment(5)); }).text(),
              "customer '" + theirs.str() + "' not found");
    EXPECT_EQ(count("customer_payment"), 0);
}

// The statement is read before the commit: when it cannot be built the payment is not kept, so a
// client that sees the error and tries again pays once.
TEST_F(AccountsPg, APaymentWhoseStatementFailsLeavesNoPayment) {
    const Uuid id = customer(code());
    // Inserted directly, because the row has to exist before the call under test. Its total alone
    // still fits; the payment of 1 then makes it MAX + 1.
    pool().execute(
        "INSERT INTO customer_payment (id, tenant_id, store_id, customer_id, amount_minor, currency, method) "
        "VALUES ($1, $2, $3, $4, $5, 'MUR', 'bank')",
        {Uuid::v7(), s.shop.tenant_id, s.shop.store_id, id, MAX});
    // A total past 64 bits is the staff's to mend: a refusal with a text for them.
    const auto e = api_error([&] { add_customer_payment(pool(), s.session, code(), id, payment(1)); });
    EXPECT_EQ(e.kind(), ApiError::Kind::bad_request);
    EXPECT_EQ(e.status(), 400);
    EXPECT_EQ(e.text(),
              "the account's totals would pass the largest amount the store can keep: check the amount; nothing was "
              "recorded");
    // The one row is the seeded payment; the refused one was rolled back.
    EXPECT_EQ(count("customer_payment"), 1);

    // A statement whose query itself fails: a credit note's amount that cannot be negated.
    const Uuid other = customer(code(), "Bala");
    const Uuid note = insert_document(pool(), s.shop.store_id, other, "credit_note", "AB01-26-000009",
                                      at("2026-03-01T09:00:00Z"), {});
    // The smallest 64-bit value has no positive counterpart, so turning the credit note's sign
    // overflows inside the database. That surfaces as a DbError, not as the refusal text above.
    test::parties::insert_tender(pool(), note, "account", std::numeric_limits<std::int64_t>::min());
    EXPECT_THROW(add_customer_payment(pool(), s.session, code(), other, payment(1)), db::DbError);
    // Still the first customer's seeded row alone, so the payment of 1 for this customer was
    // undone as well.
    EXPECT_EQ(count("customer_payment"), 1);

    const Uuid sup = supplier(code());
    pool().execute(
        "INSERT INTO supplier_payment (id, tenant_id, store_id, supplier_id, amount_minor, currency, method) "
        "VALUES ($1, $2, $3, $4, $5, 'MUR', 'bank')",
        {Uuid::v7(), s.shop.tenant_id, s.shop.store_id, sup, MAX});
    EXPECT_EQ(api_error([&] { add_supplier_payment(pool(), s.session, code(), sup, payment(1)); }).kind(),
              ApiError::Kind::bad_request);
    EXPECT_EQ(count("supplier_payment"), 1);
}

TEST_F(AccountsPg, SupplierStatementEntriesAndTotals) {
    const Uuid id = supplier(code());
    const Uuid store = s.shop.store_id;
    const Uuid received =
        insert_purchase(pool(), store, id, "PO-A-000001", "received", 11800, at("2026-03-02T08:00:00Z"));
    // Neither a draft nor a cancelled purchase is owed, so 700 and 900 must be missing from the
    // entries and from the charged total.
    insert_purchase(pool(), store, id, "PO-A-000002", "draft", 700, at("2026-03-02T08:00:00Z"));
    insert_purchase(pool(), store, id, "PO-A-000003", "cancelled", 900, at("2026-03-02T08:00:00Z"));
    insert_purchase_return(pool(), received, "PR-A-000001", 1180, at("2026-03-04T08:00:00Z"));
    // At the instant of the receipt, and a second later.
    for (const auto& [paid_at, amount] : {std::pair{"2026-03-02T08:00:00Z", 100}, {"2026-03-02T08:00:01Z", 200}}) {
        // The amounts in the list are plain ints, so each is widened to 64 bits before it is
        // bound.
        pool().execute(
            "INSERT INTO supplier_payment (id, tenant_id, store_id, supplier_id, amount_minor, currency, method, "
            "paid_at) VALUES ($1, $2, $3, $4, $5, 'MUR', 'cash', $6)",
            {Uuid::v7(), s.shop.tenant_id, store, id, std::int64_t{amount}, at(paid_at)});
    }
    const auto st = supplier_statement(pool(), s.shop.tenant_id, id);
    EXPECT_EQ(st.name, "Bolt Supplies");
    // A supplier account has no credit limit, which is reported as absent and not as zero.
    EXPECT_EQ(st.credit_limit_minor, std::nullopt);
    // Newest first again: the payment made at the instant of the receipt is listed below the
    // purchase, the one a second later above it.
    EXPECT_EQ(lines(st), (std::vector<std::string>{
                             "purchase_return PR-A-000001 -1180",
                             "payment  -200 [cash]",
                             "purchase PO-A-000001 11800",
                             "payment  -100 [cash]",
                         }));
    EXPECT_EQ(st.entries[2].at, at("2026-03-02T08:00:00Z"));
    EXPECT_EQ(st.charged_minor, 11800);
    EXPECT_EQ(st.credited_minor, 1180);
    EXPECT_EQ(st.paid_minor, 300);
    // 11800 charged - 1180 returned - 300 paid = 10320 still owed to the supplier.
    EXPECT_EQ(st.balance_minor, 10320);

    const auto empty = supplier_statement(pool(), s.shop.tenant_id, supplier(code(), "Other"));
    EXPECT_TRUE(empty.entries.empty());
    EXPECT_EQ(empty.balance_minor, 0);
    const Uuid unknown = Uuid::v7();
    EXPECT_EQ(api_error([&] { supplier_statement(pool(), s.shop.tenant_id, unknown); }).text(),
              "supplier '" + unknown.str() + "' not found");
}

TEST_F(AccountsPg, SupplierPaymentNamesOnlyAPurchaseOfThatSupplier) {
    const Uuid id = supplier(code());
    const Uuid rival = supplier(code(), "Rival");
    const Uuid store = s.shop.store_id;
    const Uuid cancelled =
        insert_purchase(pool(), store, id, "PO-A-000001", "cancelled", 500, at("2026-03-02T08:00:00Z"));
    const Uuid rivals =
        insert_purchase(pool(), store, rival, "PO-A-000002", "received", 500, at("2026-03-02T08:00:00Z"));

    // A rival's purchase and an id that does not exist get the same answer.
    for (const Uuid& wrong : {rivals, Uuid::v7()}) {
        Payment p = payment(100);
        p.purchase_id = wrong;
        EXPECT_EQ(api_error([&] { add_supplier_payment(pool(), s.session, code(), id, p); }).text(),
                  "that purchase is not from this supplier");
    }
    const std::string other = test::parties::other_tenant_store(s.shop);
    EXPECT_EQ(api_error([&] { add_supplier_payment(pool(), s.session, code(), supplier(other), payment(5)); }).kind(),
              ApiError::Kind::not_found);
    EXPECT_EQ(count("supplier_payment"), 0);

    Payment p = payment(400, "bank");
    // A cancelled purchase is accepted, since the check asks whose purchase it is and not what
    // state it is in.
    p.purchase_id = cancelled;
    // The outer blanks are trimmed and the inner one stays, giving "TRF 1".
    p.reference = " TRF 1 ";
    const auto st = add_supplier_payment(pool(), s.session, code(), id, p);
    EXPECT_EQ(lines(st), (std::vector<std::string>{"payment TRF 1 -400 [bank] [Priya Ramdin]"}));
    // Statement lines do not show the purchase, so the link is read back from the table.
    EXPECT_EQ(pool().query_one("SELECT purchase_id FROM supplier_payment WHERE supplier_id = $1", {id}).get<Uuid>(0),
              cancelled);
}

}  // namespace
}  // namespace tarvenel::store::parties
