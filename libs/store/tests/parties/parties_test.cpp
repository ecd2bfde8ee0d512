// The parties' rules that need no database: customer validation, the credit rule and its
// amounts, payment checks and cleaning, and how a statement is sorted and totalled.

#include <gtest/gtest.h>

#include <limits>

#include "core/error.hpp"
#include "parties/accounts.hpp"
#include "parties/credit.hpp"
#include "parties/customers.hpp"

namespace tarvenel::store::parties {
namespace {

// Calls the validation, credit, payment and statement functions directly with values built in
// memory. Most rules are written as tables of cases, each pairing an input with the expected
// message, and refusal turns a thrown error into text so that passing and failing cases share one
// comparison. The statement tests build entries with a helper, pass them to finish_statement and
// inspect the order, the totals and the written JSON. MAX, the largest signed 64-bit value, drives
// the overflow cases in both the credit rule and the statement totals.
constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();

// The message of the bad_request that `f` throws, or "" when it throws none.
template <class F>
std::string refusal(F&& f) {
    try {
        f();
    } catch (const ApiError& e) {
        // A wrong kind is reported without stopping, and the text is still returned, so the
        // caller's comparison runs too. An exception of another type is not caught and fails the
        // test.
        EXPECT_EQ(e.kind(), ApiError::Kind::bad_request) << e.text();
        return e.text();
    }
    return "";
}

SaveCustomer customer(std::string name, std::string code, std::string buyer_type,
                      std::optional<std::string> tan = std::nullopt) {
    SaveCustomer c;
    c.name = std::move(name);
    c.code = std::move(code);
    c.buyer_type = std::move(buyer_type);
    c.tan = std::move(tan);
    return c;
}

TEST(ValidateCustomer, FirstFaultInOrder) {
    const std::string no_tan = "a VAT-registered customer must have a TAN — the invoice carries it";
    const std::string bad_type = "buyer type must be VATR (VAT registered) or NVTR";
    struct Case {
        SaveCustomer body;
        std::string message;
    };
    // The fourth case has a bad name, code and type at once, and only the name is reported. The
    // TAN may be padded, but the buyer type must match exactly: lower case or a trailing blank is
    // refused.
    const std::vector<Case> cases = {
        {customer("Anjali", "C1", "NVTR"), ""},
        {customer("Anjali", "C1", "NVTR", "T123"), ""},
        {customer("Anjali", "C1", "VATR", " T123 "), ""},
        {customer(" \u00a0", " ", "bogus"), "a customer needs a name"},
        {customer("Anjali", "\t", "VATR"), "a customer needs a code"},
        {customer("Anjali", "C1", "VATR"), no_tan},
        {customer("Anjali", "C1", "VATR", ""), no_tan},
        {customer("Anjali", "C1", "VATR", "  \u3000"), no_tan},
        {customer("Anjali", "C1", "vatr", "T1"), bad_type},
        {customer("Anjali", "C1", "NVTR ", "T1"), bad_type},
        {customer("Anjali", "C1", "", "T1"), bad_type},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal([&] { validate_customer(c.body); }), c.message) << c.body.name << "/" << c.body.buyer_type;
    }
}

TEST(CreditRule, OwedAboveTheLimitIsRefused) {
    struct Case {
        std::int64_t balance, limit, on_account;
        std::string message;
    };
    // The limit itself may be reached: 0 + 50000 against 50000 passes, and one more is refused. A
    // negative balance is credit that is used up first, so -5000 + 5001 leaves 1 owed, written as
    // 0.01.
    const std::vector<Case> cases = {
        {0, 50000, 50000, ""},
        {0, 50000, 50001, "Anjali would owe 500.01 against a limit of 500.00"},
        {12000, 50000, 40000, "Anjali would owe 520.00 against a limit of 500.00"},
        {0, 0, 1, "Anjali would owe 0.01 against a limit of 0.00"},
        {-5000, 0, 5000, ""},
        {-5000, 0, 5001, "Anjali would owe 0.01 against a limit of 0.00"},
        {0, 100, 101, "Anjali would owe 1.01 against a limit of 1.00"},
        // An owed beyond 64 bits is over any limit, and written whole.
        {MAX, MAX, 1, "Anjali would owe 92233720368547758.08 against a limit of 92233720368547758.07"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal([&] {
                      // The braces take name, limit, balance, whereas Case lists the balance
                      // before the limit. Swapping the two would still compile.
                      check_credit_limit({"Anjali", c.limit, c.balance}, c.on_account);
                  }),
                  c.message)
            << c.balance << " + " << c.on_account << " vs " << c.limit;
    }
}

TEST(PaymentChecks, AmountThenMethod) {
    struct Case {
        std::int64_t amount;
        std::string method;
        std::string message;
    };
    // Zero with a bogus method reports the amount, so that check runs first. Methods are compared
    // exactly, without folding case or trimming, and account is refused here although it is a
    // valid tender on a document.
    const std::vector<Case> cases = {
        {1, "cash", ""},
        {5, "cheque", ""},
        {0, "bogus", "a payment must be more than nothing"},
        {-10, "cash", "a payment must be more than nothing"},
        {10, "Cash", "'Cash' is not a payment method (cash, card, bank, cheque, other)"},
        {10, "BANK", "'BANK' is not a payment method (cash, card, bank, cheque, other)"},
        {10, "cheque ", "'cheque ' is not a payment method (cash, card, bank, cheque, other)"},
        {10, "account", "'account' is not a payment method (cash, card, bank, cheque, other)"},
    };
    for (const auto& c : cases) {
        Payment p;
        p.amount_minor = c.amount;
        p.method = c.method;
        EXPECT_EQ(refusal([&] { check_payment_amount(p); }), c.message) << c.amount << " " << c.method;
    }
}

TEST(PaymentChecks, ReferenceAndNoteAreTrimmedAndCutAt120Characters) {
    EXPECT_EQ(clean_payment_text(std::nullopt), std::nullopt);
    // Text made only of blanks, the no-break space included, becomes no value at all rather than
    // an empty one.
    EXPECT_EQ(clean_payment_text(" \u00a0\t"), std::nullopt);
    EXPECT_EQ(clean_payment_text("  CHQ 0042 "), "CHQ 0042");
    EXPECT_EQ(clean_payment_text(std::string(130, 'n')), std::string(120, 'n'));
    // Characters, not bytes: 130 two-byte letters keep 120 of them whole.
    std::string accents;
    for (int i = 0; i < 130; ++i) accents += "é";
    // Each é takes two bytes in UTF-8, so 120 of them fill 240 bytes. A cut at 120 bytes would
    // keep only 60.
    EXPECT_EQ(clean_payment_text(accents), accents.substr(0, 240));
    // The cut text is not trimmed again.
    EXPECT_EQ(clean_payment_text(std::string(119, 'a') + " b"), std::string(119, 'a') + " ");
}

// The time text must be valid, because the parsed result is dereferenced unchecked. The last three
// members are optional and stay unset.
StatementEntry entry(std::string at, std::string kind, std::int64_t amount, std::string reference = "") {
    return {*parse_rfc3339(at), std::move(kind), std::move(reference), amount,
            std::nullopt,       std::nullopt,    std::nullopt};
}

TEST(FinishStatement, NewestFirstAndEqualTimesKeepTheirOrder) {
    // The entries are passed out of order. Tender and payment share one instant, so only a stable
    // sort keeps them as given, and the entry called earlier is a single microsecond older.
    const auto s = finish_statement(Uuid::v7(), "Anjali", "MUR", 0,
                                    {entry("2026-03-01T10:00:00Z", "invoice", 5000, "first"),
                                     entry("2026-03-05T10:00:00Z", "invoice", 100, "fifth"),
                                     entry("2026-03-03T10:00:00.000001Z", "credit_note", -1000, "tender"),
                                     entry("2026-03-03T10:00:00.000001Z", "payment", -2000, "payment"),
                                     entry("2026-03-03T10:00:00Z", "payment", -300, "earlier")});
    std::vector<std::string> order;
    for (const auto& e : s.entries) order.push_back(e.reference);
    EXPECT_EQ(order, (std::vector<std::string>{"fifth", "tender", "payment", "earlier", "first"}));
    // Charged is 5000 + 100, credited 1000 and paid 2000 + 300. The last two are positive totals
    // of negative entries, and the balance is 5100 - 1000 - 2300 = 1800.
    EXPECT_EQ(s.charged_minor, 5100);
    EXPECT_EQ(s.credited_minor, 1000);
    EXPECT_EQ(s.paid_minor, 2300);
    EXPECT_EQ(s.balance_minor, 1800);
    EXPECT_EQ(s.credit_limit_minor, 0);
}

TEST(FinishStatement, ATotalBeyond64BitsIsADatabaseFailure) {
    // True only for an ApiError of the database kind. An ApiError of another kind counts as false,
    // just like no error at all.
    const auto fails = [](std::vector<StatementEntry> entries) {
        try {
            finish_statement(Uuid::v7(), "X", "MUR", std::nullopt, std::move(entries));
        } catch (const ApiError& e) {
            return e.kind() == ApiError::Kind::database;
        }
        return false;
    };
    const std::string t = "2026-03-01T10:00:00Z";
    EXPECT_TRUE(fails({entry(t, "invoice", MAX), entry(t, "invoice", 1)}));
    // The plain sum of these entries, -MAX - 1, would still fit in 64 bits. The paid total is its
    // positive counterpart, MAX + 1, and that does not.
    EXPECT_TRUE(fails({entry(t, "payment", -MAX), entry(t, "payment", -1)}));
    EXPECT_TRUE(fails({entry(t, "credit_note", -MAX), entry(t, "credit_note", -MAX)}));
    // Each total fits, the balance does not.
    EXPECT_TRUE(fails({entry(t, "credit_note", -MAX), entry(t, "payment", -MAX)}));
    // Both totals sit exactly at the maximum and the balance is 0, so large amounts alone are no
    // failure.
    EXPECT_FALSE(fails({entry(t, "invoice", MAX), entry(t, "payment", -MAX)}));
}

TEST(WriteStatement, OptionalKeysAreLeftOutNotNull) {
    // The purchase has no method or actor and the payment has both, so one statement shows the
    // keys left out and written. The older purchase is passed first but must be written last.
    auto s = finish_statement(
        Uuid::v7(), "Bolt Supplies", "MUR", std::nullopt,
        {entry("2026-03-01T10:00:00.5Z", "purchase", 11800, "PO-AB-000001"),
         {*parse_rfc3339("2026-03-02T10:00:00Z"), "payment", "", -100, "cash", std::nullopt, "Marie Laval"}});
    // 11800 - 100 gives the balance of 11700. Half a second is written with three digits as .500,
    // while a whole second gets no fraction.
    EXPECT_EQ(write_account_statement(s).dump(),
              R"({"id":")" + s.id.str() +
                  R"(","name":"Bolt Supplies","currency":"MUR","balance_minor":11700,"charged_minor":11800,)"
                  R"("credited_minor":0,"paid_minor":100,"entries":[)"
                  R"({"at":"2026-03-02T10:00:00Z","kind":"payment","reference":"","amount_minor":-100,)"
                  R"("method":"cash","actor":"Marie Laval"},)"
                  R"({"at":"2026-03-01T10:00:00.500Z","kind":"purchase","reference":"PO-AB-000001",)"
                  R"("amount_minor":11800}]})");
    // A limit of 0 is still a limit: the key appears right after the balance, unlike above, where
    // no limit was set.
    s.credit_limit_minor = 0;
    EXPECT_NE(write_account_statement(s).dump().find(R"("balance_minor":11700,"credit_limit_minor":0,)"),
              std::string::npos);
}

}  // namespace
}  // namespace tarvenel::store::parties
