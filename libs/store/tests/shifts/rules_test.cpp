// The drawer's arithmetic and the movement rule, as pure functions.

#include <gtest/gtest.h>

#include <limits>

#include "shifts/shifts.hpp"

namespace tarvenel::store::shifts {
namespace {

using money::Currency;
using money::Money;

constexpr Currency MUR = Currency::MUR;
constexpr Currency INR = Currency::INR;
// The largest amount a signed 64-bit count of minor units can hold; one more has to be reported as
// an overflow.
constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();

Money mur(std::int64_t minor) { return Money{minor, MUR}; }

// Builds the movement through the real rule, so the amount must be positive or this throws. The
// fixed reason satisfies the kinds that need one, and the time is left at its default because the
// drawer's sums do not depend on it.
CashMovement movement(CashMovementKind kind, std::int64_t minor, Currency currency = MUR) {
    return new_cash_movement(kind, minor, currency, std::string("float top-up"), Instant{});
}

// The expected cash is the float plus cash sales plus paid in, less refunds, paid out and safe
// drops; the variance is the declared cash less the expected. For the short drawer: 1000 + 2500 +
// 200 - 300 - 150 - 1000 = 2250, and 2200 - 2250 = -50.
TEST(ReconcileDrawer, ExpectedCashCountsTheFloatCashTakenAndTheMovements) {
    using enum CashMovementKind;
    // The fields up to `declared` are the input and the rest the expected result, in minor units
    // of MUR.
    struct Case {
        std::string label;
        std::int64_t float_minor;
        std::vector<TenderTotal> tenders;
        std::int64_t refunded_cash;
        std::vector<CashMovement> movements;
        std::int64_t declared;
        std::int64_t cash_sales, paid_in, paid_out, safe_drops, expected, variance;
    };
    // A tender's amount is already the total of its method: 3 cash tenders of 2500 add 2500, not
    // 7500. The method is compared exactly, so "Cash" adds nothing. Neither side is held at zero:
    // refunds of 400 against sales of 100 expect -300, and a count of -20 against 500 is a
    // variance of -520.
    const std::vector<Case> cases = {
        {"nothing happened", 5000, {}, 0, {}, 5000, 0, 0, 0, 0, 5000, 0},
        {"a short drawer",
         1000,
         {{"card", 2, mur(9000)}, {"cash", 3, mur(2500)}},
         300,
         {movement(paid_in, 200), movement(paid_out, 150), movement(safe_drop, 1000)},
         2200,
         2500,
         200,
         150,
         1000,
         2250,
         -50},
        {"an over drawer",
         1000,
         {{"cash", 3, mur(2500)}},
         300,
         {movement(paid_in, 200), movement(paid_out, 150), movement(safe_drop, 1000)},
         2300,
         2500,
         200,
         150,
         1000,
         2250,
         50},
        {"only tenders of exactly 'cash' are cash",
         0,
         {{"Cash", 1, mur(700)}, {"card", 1, mur(300)}},
         0,
         {},
         0,
         0,
         0,
         0,
         0,
         0,
         0},
        {"movements of one kind add up",
         100,
         {},
         0,
         {movement(safe_drop, 40), movement(safe_drop, 50), movement(paid_in, 5), movement(paid_in, 7)},
         0,
         0,
         12,
         0,
         90,
         22,
         -22},
        {"refunds larger than the takings", 0, {{"cash", 1, mur(100)}}, 400, {}, -300, 100, 0, 0, 0, -300, 0},
        {"a negative count", 500, {}, 0, {}, -20, 0, 0, 0, 0, 500, -520},
    };
    for (const auto& c : cases) {
        ShiftActivity activity;
        activity.tenders = c.tenders;
        activity.refunded_cash = mur(c.refunded_cash);
        activity.discounts = mur(12345);  // never part of the drawer
        const auto r = reconcile_drawer(c.float_minor, MUR, activity, c.movements, mur(c.declared));
        EXPECT_EQ(r.opening_float, mur(c.float_minor)) << c.label;
        EXPECT_EQ(r.cash_sales, mur(c.cash_sales)) << c.label;
        EXPECT_EQ(r.refunded_cash, mur(c.refunded_cash)) << c.label;
        EXPECT_EQ(r.paid_in, mur(c.paid_in)) << c.label;
        EXPECT_EQ(r.paid_out, mur(c.paid_out)) << c.label;
        EXPECT_EQ(r.safe_drops, mur(c.safe_drops)) << c.label;
        EXPECT_EQ(r.expected, mur(c.expected)) << c.label;
        EXPECT_EQ(r.declared, mur(c.declared)) << c.label;
        EXPECT_EQ(r.variance, mur(c.variance)) << c.label;
    }
}

// Every refusal is a ShiftError that wraps the money error's text. Where an amount meets the
// running total the message names the shift's currency first; the declared count is the exception,
// since the total is subtracted from it, and reads "INR vs MUR".
TEST(ReconcileDrawer, RefusesOverflowAndForeignCurrenciesNamingTheShiftsFirst) {
    using enum CashMovementKind;
    // The refunds are set to zero in the shift's own currency, so that the tender is the one part
    // of this activity that can fail.
    auto cash = [](Money m) {
        ShiftActivity a;
        a.refunded_cash = mur(0);
        a.tenders = {{"cash", 1, m}};
        return a;
    };
    ShiftActivity quiet;
    quiet.refunded_cash = mur(0);
    ShiftActivity inr_refunds = quiet;
    inr_refunds.refunded_cash = Money{1, INR};
    struct Case {
        std::string label;
        std::int64_t float_minor;
        ShiftActivity activity;
        std::vector<CashMovement> movements;
        Money declared;
        std::string error;
    };
    // The sums pass the range by little: MAX - 10 + 11 is MAX + 1, and so are the two paid ins. At
    // the lower end -MAX - 10 falls below the smallest value. A count of zero in another currency
    // is still refused, so the currency is checked whatever the amount. In the last case several
    // parts are wrong, and "MUR vs INR" shows that a step before the count failed.
    const std::vector<Case> cases = {
        {"float near the maximum plus a sale", MAX - 10, cash(mur(11)), {}, mur(0), "money error: monetary overflow"},
        {"paid ins beyond the range",
         0,
         quiet,
         {movement(paid_in, MAX), movement(paid_in, 1)},
         mur(0),
         "money error: monetary overflow"},
        {"a count far below the expected cash", 10, quiet, {}, mur(-MAX), "money error: monetary overflow"},
        {"a movement in another currency",
         0,
         quiet,
         {movement(paid_in, 5, INR)},
         mur(0),
         "money error: currency mismatch: MUR vs INR"},
        {"cash sales in another currency",
         0,
         cash(Money{5, INR}),
         {},
         mur(0),
         "money error: currency mismatch: MUR vs INR"},
        {"refunds in another currency", 0, inr_refunds, {}, mur(0), "money error: currency mismatch: MUR vs INR"},
        {"a count in another currency", 0, quiet, {}, Money{0, INR}, "money error: currency mismatch: INR vs MUR"},
        {"the first failing step decides",
         MAX,
         cash(Money{5, INR}),
         {movement(paid_in, 1, INR)},
         Money{0, INR},
         "money error: currency mismatch: MUR vs INR"},
    };
    for (const auto& c : cases) {
        // ADD_FAILURE is reached only when the call returns. It does not throw, so the loop goes
        // on to the next case; an exception of another type leaves the test.
        try {
            reconcile_drawer(c.float_minor, MUR, c.activity, c.movements, c.declared);
            ADD_FAILURE() << c.label << ": no error";
        } catch (const ShiftError& e) {
            EXPECT_EQ(e.variant(), ShiftError::Variant::arithmetic) << c.label;
            EXPECT_EQ(std::string(e.what()), c.error) << c.label;
        }
    }
}

// The amount is checked before the reason: a paid out of 0 without a reason gets the message about
// the amount. A paid in may go without a reason or have an empty one.
TEST(NewCashMovement, NeedsAPositiveAmountAndAReasonForWhatLeavesTheDrawer) {
    using enum CashMovementKind;
    struct Case {
        CashMovementKind kind;
        std::int64_t amount;
        std::optional<std::string> reason;
        std::string error;  // empty: accepted
    };
    // A reason of white space counts as none, and that includes Unicode spaces such as the
    // no-break and the ideographic space, not just blanks and tabs. A reason that is accepted is
    // kept as given, with its outer spaces.
    const std::vector<Case> cases = {
        {paid_in, 1, std::nullopt, ""},
        {paid_in, 1, std::string(""), ""},
        {paid_in, 0, std::string("x"), "a cash movement must be a positive amount"},
        {paid_out, 0, std::nullopt, "a cash movement must be a positive amount"},
        {safe_drop, -5, std::nullopt, "a cash movement must be a positive amount"},
        {paid_out, 500, std::nullopt, "a paid out requires a reason"},
        {paid_out, 500, std::string("   "), "a paid out requires a reason"},
        {paid_out, 500, std::string("\t"), "a paid out requires a reason"},
        {safe_drop, 500, std::string("\u00a0\u3000\u0085\u2028"), "a safe drop requires a reason"},
        {safe_drop, 500, std::string(" to the safe "), ""},
        {paid_out, MAX, std::string("x"), ""},
    };
    // A fixed time other than the default, so the comparison below shows that the movement keeps
    // the time it was given.
    const Instant at = Instant{std::chrono::seconds{1'700'000'000}};
    for (const auto& c : cases) {
        const std::string label = fmt::format("{} {} {}", cash_movement_code(c.kind), c.amount, c.reason.value_or("-"));
        try {
            const CashMovement m = new_cash_movement(c.kind, c.amount, MUR, c.reason, at);
            // Reached when the movement was accepted, so it fails if a refusal was expected. The
            // handler below compares the message with the empty string in the opposite case, so
            // neither mistake passes unnoticed.
            EXPECT_EQ(c.error, "") << label;
            EXPECT_EQ(m.kind, c.kind) << label;
            EXPECT_EQ(m.amount, mur(c.amount)) << label;
            EXPECT_EQ(m.reason, c.reason) << label;
            EXPECT_EQ(m.occurred_at, at) << label;
        } catch (const ShiftError& e) {
            EXPECT_EQ(std::string(e.what()), c.error) << label;
        }
    }
    // Codes are matched exactly, capitals included, and an unknown one gives nullopt and no
    // exception.
    EXPECT_EQ(find_cash_movement_kind("Paid_Out"), std::nullopt);
    EXPECT_EQ(find_cash_movement_kind("safe_drop"), safe_drop);
}

}  // namespace
}  // namespace tarvenel::store::shifts
