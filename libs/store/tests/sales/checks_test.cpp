// The checks a bill passes before the database is touched: each case breaks one rule of an
// otherwise sound bill (or two, to show which one is answered first).

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "bill_builders.hpp"
#include "core/error.hpp"
#include "sales/bills.hpp"

namespace tarvenel::test::sales {
namespace {

using store::ApiError;
using store::sales::check_bill;
using Kind = ApiError::Kind;

template <class F>
ApiError api_error(F&& f) {
    try {
        f();
    } catch (const ApiError& e) {
        return e;
    }
    ADD_FAILURE() << "no ApiError was thrown";
    return ApiError::tooling("no error");
}

// Adding even 1 to this leaves the 64-bit range; the cases about wrapping sums are built on it.
constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();

// Two lines: 1000 + 150 = 1150 and 2000 + 300 = 2300; payable 3450, paid in cash.
BillSubmission sound() { return bill_of({line("A"), line("B", 1000, 2000)}); }

struct Case {
    std::string name;
    // Applied after bill_of has summed the totals, which are not worked out again. A change to a
    // line can therefore leave the bill's totals wrong as well.
    std::function<void(BillSubmission&)> change;
    Kind kind;
    std::string message;  // empty: the bill passes
};

class BillChecks : public ::testing::TestWithParam<Case> {};

TEST_P(BillChecks, AnswerTheFirstBrokenRule) {
    BillSubmission bill = sound();
    GetParam().change(bill);
    // Cases that must pass end here, so the kind they give in the table is never read.
    if (GetParam().message.empty()) {
        EXPECT_NO_THROW(check_bill(bill));
        return;
    }
    const ApiError e = api_error([&] { check_bill(bill); });
    EXPECT_EQ(e.kind(), GetParam().kind);
    EXPECT_EQ(e.text(), GetParam().message);
}

const Case CASES[] = {
    {"sound", [](BillSubmission&) {}, Kind::bad_request, ""},
    {"no_lines", [](BillSubmission& b) { b.lines.clear(); }, Kind::bad_request, "a bill needs at least one line"},
    {"line_gross",
     [](BillSubmission& b) {
         b.lines[1].taxable_minor = 100;
         b.lines[1].tax_minor = 15;
         b.lines[1].gross_minor = 116;
     },
     Kind::unbalanced, "line 2: taxable 100 + tax 15 != gross 116"},
    {"line_components",
     [](BillSubmission& b) {
         b.lines[0].taxes.push_back({"LEVY", 100, 10});
     },
     Kind::unbalanced, "line 1: tax components sum to 160 but line tax is 150"},
    // Components that wrap in 64 bits back onto the line's tax must not pass.
    {"components_past_64_bits",
     [](BillSubmission& b) {
         // Twice MAX plus 152 is 2^64 + 150, which wraps to exactly 150, the line's tax. The
         // message has to show the true sum, so the addition needs more than 64 bits.
         b.lines[0].taxes = {{"VAT", 1500, MAX}, {"LEVY", 100, MAX}, {"CESS", 100, 152}};
     },
     Kind::unbalanced, "line 1: tax components sum to 18446744073709551766 but line tax is 150"},
    {"taxable_before_tax",
     [](BillSubmission& b) {
         // Taxable and tax are both off by 1; the taxable total is the one answered first.
         b.taxable_minor += 1;
         b.tax_minor += 1;
     },
     Kind::unbalanced, "lines taxable to 3000 but the bill says 3001"},
    {"tax_total", [](BillSubmission& b) { b.tax_minor = 440; }, Kind::unbalanced,
     "lines tax to 450 but the bill says 440"},
    {"gross_total", [](BillSubmission& b) { b.gross_minor = 1; }, Kind::unbalanced,
     "lines gross to 3450 but the bill says 1"},
    {"round_off", [](BillSubmission& b) { b.round_off_minor = -5; }, Kind::unbalanced,
     "gross 3450 + round off -5 != payable 3450"},
    // A payable that matches only once the sum wraps must not pass.
    {"round_off_past_64_bits",
     [](BillSubmission& b) {
         // 3450 + MAX wraps to the lowest 64-bit value plus 3449, the payable set below. In 64
         // bits the two sides would look equal.
         b.round_off_minor = MAX;
         b.payable_minor = std::numeric_limits<std::int64_t>::min() + 3449;
     },
     Kind::unbalanced, "gross 3450 + round off 9223372036854775807 != payable -9223372036854772359"},
    {"negative_tender_before_payable",
     [](BillSubmission& b) {
         b.tenders.push_back({.method = "card", .amount_minor = -1, .currency = "MUR"});
         // 3450 - 3451 = -1 keeps the totals balanced, so the checks after them are reached.
         // Tender and payable are both negative, and the tender is answered first.
         b.round_off_minor = -3451;
         b.payable_minor = -1;
     },
     Kind::bad_request, "tender 2: the amount cannot be negative"},
    {"negative_payable_of_a_credit_note",
     [](BillSubmission& b) {
         b.kind = "credit_note";
         b.reverses_number = "AB01-26-000001";
         // 3450 - 3460 = -10 balances, and the note names its original, so the negative payable is
         // all that is left to refuse. Being a credit note does not excuse it.
         b.round_off_minor = -3460;
         b.payable_minor = -10;
         b.tenders.clear();
     },
     Kind::bad_request, "payable -10 is below zero; a refund is a credit note"},
    {"proforma_with_zero_tender",
     [](BillSubmission& b) {
         b.kind = "proforma";
         // Having a tender at all is what is refused, even one of 0.
         b.tenders[0].amount_minor = 0;
     },
     Kind::bad_request, "a proforma is a quotation and cannot carry a tender"},
    // Nothing after the totals applies to a proforma without tenders.
    {"proforma_without_tender",
     [](BillSubmission& b) {
         b.kind = "proforma";
         b.tenders.clear();
         b.reverses_number.reset();
     },
     Kind::bad_request, ""},
    {"short_tender",
     [](BillSubmission& b) {
         // 600 + 2849 = 3449, one short of 3450: the tenders are summed before they are compared
         // with the payable.
         b.tenders = {{.method = "cash", .amount_minor = 600, .currency = "MUR"},
                      {.method = "card", .amount_minor = 2849, .currency = "MUR"}};
     },
     Kind::unbalanced, "tendered 3449 is less than payable 3450"},
    {"change_is_not_checked", [](BillSubmission& b) { b.tenders[0].amount_minor = 5000; }, Kind::bad_request, ""},
    {"training_is_held_to_the_tender",
     [](BillSubmission& b) {
         // Unlike a proforma, a training bill without tenders is refused as short.
         b.kind = "training";
         b.tenders.clear();
     },
     Kind::unbalanced, "tendered 0 is less than payable 3450"},
    {"debit_note_unnamed", [](BillSubmission& b) { b.kind = "debit_note"; }, Kind::bad_request,
     "a debit note must name the document it corrects"},
    {"credit_note_unnamed", [](BillSubmission& b) { b.kind = "credit_note"; }, Kind::bad_request,
     "a credit note must name the document it reverses"},
    {"card_number_13_digits", [](BillSubmission& b) { b.tenders[0].masked = "x4111111111111y"; }, Kind::bad_request,
     "tender 'masked' looks like a full card number and was refused"},
    {"masked_12_digits", [](BillSubmission& b) { b.tenders[0].masked = "411111111111"; }, Kind::bad_request, ""},
    {"masked_6_stars_4", [](BillSubmission& b) { b.tenders[0].masked = "411111******1111"; }, Kind::bad_request, ""},
    {"masked_groups", [](BillSubmission& b) { b.tenders[0].masked = "4111 1111 1111 1111"; }, Kind::bad_request, ""},
};

// The name of each case becomes part of the test's name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Bills, BillChecks, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return info.param.name; });

TEST(BillTill, ASessionOfATillPostsOnlyForThatTill) {
    // A session without a till may post for any till, here 01. Once it has one, the bill's till
    // must match, and the refusal names the session's till, not the bill's.
    store::Session session;
    const BillSubmission bill = sound();
    EXPECT_NO_THROW(store::sales::check_bill_till(session, bill));
    session.till_code = "01";
    EXPECT_NO_THROW(store::sales::check_bill_till(session, bill));
    session.till_code = "02";
    const ApiError e = api_error([&] { store::sales::check_bill_till(session, bill); });
    EXPECT_EQ(e.status(), 403);
    EXPECT_EQ(e.text(), "this session belongs to till 02");
}

TEST(QuantityText, WholeUnitsAndThousandths) {
    // Quantities are in thousandths. Whole units are written without decimals, anything else with
    // all three, so 500 gives 0.500. For -750 the whole part is 0 and has no sign of its own, so
    // the minus must be written separately.
    const std::pair<std::int64_t, std::string> cases[] = {{1000, "1"},    {-2000, "-2"},   {0, "0"},
                                                          {500, "0.500"}, {1250, "1.250"}, {-750, "-0.750"}};
    for (const auto& [milli, text] : cases) EXPECT_EQ(store::sales::quantity_text(milli), text) << milli;
}

}  // namespace
}  // namespace tarvenel::test::sales
