/*
 * Checks amounts, currency codes and the bare checked functions, with most cases placed at the
 * ends of the 64-bit range or on a rounding tie. Most tests are tables of inputs and expected
 * results walked by one loop, and failures go through expect_error, which compares both kind and
 * text. Allocation is tested twice: against exact expected parts, and by a sweep of amounts that
 * checks the sum and the distance from the exact share.
 */
#include "tarvenel/money/money.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvenel::money {
namespace {

// The range is lopsided: min lies one further from zero than max. Negating min or multiplying or
// dividing it by -1 therefore overflows, while the same on max does not.
constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();

Money inr(std::int64_t minor) { return Money{minor, Currency::INR}; }

// Passes only if run throws a MoneyError with this kind and this exact text. An exception of
// another type is not caught here and fails the calling test.
void expect_error(const std::function<void()>& run, MoneyError::Kind kind, const std::string& text) {
    try {
        run();
        // Reached when nothing was thrown; the failure is recorded and the caller's remaining
        // cases still run.
        ADD_FAILURE() << "expected MoneyError \"" << text << "\"";
    } catch (const MoneyError& e) {
        EXPECT_EQ(e.kind(), kind);
        EXPECT_EQ(std::string(e.what()), text);
    }
}

// -5 and -99 have no whole units, so their sign would be lost if it were taken from the unit part.
// MIN checks the magnitude that has no positive 64-bit counterpart.
TEST(MinorUnitsText, SignedMagnitudeWithTwoDecimals) {
    constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "0.00"},         {5, "0.05"},          {-5, "-0.05"},        {-99, "-0.99"},
        {-100, "-1.00"},     {100, "1.00"},        {1999, "19.99"},      {123456, "1234.56"},
        {-250, "-2.50"},     {1000000000, "10000000.00"},                {MAX, "92233720368547758.07"},
        {MIN, "-92233720368547758.08"},
    };
    for (const auto& [minor, text] : cases) EXPECT_EQ(format_minor(minor), text) << minor;
    // Past 64 bits, as a sum that has left them is reported.
    EXPECT_EQ(format_minor(Int128{MAX} + 1), "92233720368547758.08");
    // Twice MIN is -18446744073709551616, which only the 128-bit overload can take.
    EXPECT_EQ(format_minor(Int128{MIN} * 2), "-184467440737095516.16");
}

TEST(CurrencyTest, CodesRoundTripAndNothingElseParses) {
    const char* codes[] = {"INR", "MUR", "EUR", "USD", "GBP", "ZAR"};
    for (std::size_t i = 0; i < all_currencies.size(); ++i) {
        // Pins ordinal to position, which both lookups rely on; inserting or reordering an
        // enumerator breaks this line.
        EXPECT_EQ(static_cast<std::size_t>(all_currencies[i]), i);
        EXPECT_EQ(to_string(all_currencies[i]), codes[i]);
        EXPECT_EQ(fmt::format("{}", all_currencies[i]), codes[i]);
        EXPECT_EQ(parse_currency(codes[i]), all_currencies[i]);
    }
    // Covers the empty text, wrong case, a space on either side, a code cut short, one too long
    // and one that is not listed.
    for (const char* text : {"", "inr", "Mur", " EUR", "USD ", "GB", "GBPX", "XXX"}) {
        EXPECT_EQ(parse_currency(text), std::nullopt) << text;
    }
    // Width and alignment work because the formatter inherits its parsing from the string_view
    // formatter.
    EXPECT_EQ(fmt::format("[{:>5}]", Currency::ZAR), "[  ZAR]");
}

// Both amounts are 100, so only the currencies can cause the throw, and they differ enough to show
// a swapped left and right.
TEST(MoneyErrorTest, MismatchNamesLeftThenRight) {
    try {
        (void)(Money{100, Currency::MUR} + Money{100, Currency::EUR});
        FAIL() << "expected a mismatch";
    } catch (const MoneyError& e) {
        EXPECT_EQ(e.kind(), MoneyError::Kind::currency_mismatch);
        EXPECT_EQ(e.left(), Currency::MUR);
        EXPECT_EQ(e.right(), Currency::EUR);
        EXPECT_STREQ(e.what(), "currency mismatch: MUR vs EUR");
    }
}

// The scaling rows overshoot by the smallest step: 1001 thousandths and 10001 basis points are
// just over one whole. min at -10000 basis points is -min, one past max. Weights 3 and -3 cancel
// to zero although neither is zero. Weights 2 and -1 sum to 1, so the first share would be twice
// max.
TEST(MoneyErrorTest, EveryFailureHasItsKindAndText) {
    using K = MoneyError::Kind;
    const Money mur{1, Currency::MUR};
    const Money eur{1, Currency::EUR};
    const struct {
        const char* name;
        std::function<void()> run;
        K kind;
        const char* text;
    } cases[] = {
        {"sub across currencies", [&] { (void)(eur - mur); }, K::currency_mismatch, "currency mismatch: EUR vs MUR"},
        {"order across currencies", [&] { (void)(mur < eur); }, K::currency_mismatch, "currency mismatch: MUR vs EUR"},
        {"add past max", [] { (void)(inr(max) + inr(1)); }, K::overflow, "monetary overflow"},
        {"sub past min", [] { (void)(inr(min) - inr(1)); }, K::overflow, "monetary overflow"},
        {"negate min", [] { (void)(-inr(min)); }, K::overflow, "monetary overflow"},
        {"mul past max", [] { (void)(inr(max) * 2); }, K::overflow, "monetary overflow"},
        {"mul min by -1", [] { (void)(inr(min) * -1); }, K::overflow, "monetary overflow"},
        {"div min by -1", [] { (void)(inr(min) / -1); }, K::overflow, "monetary overflow"},
        {"quantity past max", [] { (void)inr(max).mul_milli(1001); }, K::overflow, "monetary overflow"},
        {"rate past max", [] { (void)inr(max).mul_bps(10001); }, K::overflow, "monetary overflow"},
        {"rate past min", [] { (void)inr(min).mul_bps(-10000); }, K::overflow, "monetary overflow"},
        {"div by zero", [] { (void)(inr(5) / 0); }, K::division_by_zero, "division by zero"},
        {"allocate no weights", [] { (void)inr(5).allocate({}); }, K::allocation_without_weight,
         "cannot allocate across weights summing to zero"},
        {"allocate zero weights",
         [] {
             (void)inr(5).allocate(std::vector<std::int64_t>{0, 0});
         },
         K::allocation_without_weight, "cannot allocate across weights summing to zero"},
        {"allocate cancelling weights",
         [] {
             (void)inr(5).allocate(std::vector<std::int64_t>{3, -3});
         },
         K::allocation_without_weight, "cannot allocate across weights summing to zero"},
        {"allocate share past max",
         [] {
             (void)inr(max).allocate(std::vector<std::int64_t>{2, -1});
         },
         K::overflow, "monetary overflow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_error(c.run, c.kind, c.text);
    }
}

// The counterpart of the overflow rows: results that land on or just inside the limits have to
// come back exact.
TEST(MoneyTest, ArithmeticAtTheLimitsDoesNotThrow) {
    EXPECT_EQ(inr(max) + inr(-1), inr(max - 1));
    EXPECT_EQ(inr(min) - inr(-1), inr(min + 1));
    EXPECT_EQ(-inr(max), inr(-max));
    EXPECT_EQ(inr(min) / 1, inr(min));
    EXPECT_EQ(inr(min) * 1, inr(min));
    // The exact product needs more than 64 bits; the result does not.
    EXPECT_EQ(inr(max).mul_milli(1000), inr(max));
    EXPECT_EQ(inr(min).mul_bps(10000), inr(min));
    // Times -1 as a quantity gives -max, which fits, unlike the negation of min.
    EXPECT_EQ(inr(max).mul_milli(-1000), inr(-max));
    Money total = inr(0);
    total += inr(max);
    total -= inr(1);
    EXPECT_EQ(total, inr(max - 1));
}

// Ties go away from zero whatever the signs: 3 at 500 thousandths is 1.5 and gives 2, and -3 gives
// -2. Below a tie the result drops: 3 at 1250 basis points is 0.375 and gives 0. As max is odd,
// max / 2 over max is just under one half and gives 0, while max / 2 + 1 is just over it and gives
// 1.
TEST(MoneyTest, ScalingRoundsHalfAwayFromZero) {
    const struct {
        const char* op;
        std::int64_t minor;
        std::int64_t by;
        std::int64_t expected;
    } cases[] = {
        {"milli", 1000, 1500, 1500},
        {"milli", 3, 500, 2},
        {"milli", -3, 500, -2},
        {"milli", 3, -500, -2},
        {"milli", 1, 499, 0},
        {"milli", 1, 500, 1},
        {"milli", -1, 500, -1},
        {"milli", 199, 2345, 467},
        {"milli", 250, 0, 0},
        {"bps", 1000, 1800, 180},
        {"bps", 5, 1000, 1},
        {"bps", -5, 1000, -1},
        {"bps", 3, 1250, 0},
        {"bps", 12345, 1800, 2222},
        {"bps", 12345, 10000, 12345},
        {"div", 10, 4, 3},
        {"div", -10, 4, -3},
        {"div", 10, -4, -3},
        {"div", -10, -4, 3},
        {"div", 9, 4, 2},
        {"div", 7, 2, 4},
        {"div", min, 2, min / 2},
        {"div", max, -1, -max},
        {"div", max, max, 1},
        {"div", max / 2, max, 0},
        {"div", max / 2 + 1, max, 1},
        {"div", min, max, -1},
        {"div", 1, min, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} by {}", c.op, c.minor, c.by));
        const Money m = inr(c.minor);
        const std::string op = c.op;
        // Any op other than milli or bps runs as a division.
        const Money got = op == "milli" ? m.mul_milli(c.by) : op == "bps" ? m.mul_bps(c.by) : m.div(c.by);
        EXPECT_EQ(got, inr(c.expected));
    }
}

// 101 across 1, 2, 3, 4 has exact shares 10.1, 20.2, 30.3 and 40.4. Rounded down they sum to 100,
// and the missing unit goes to the largest remainder, so the last part is 41. With weights -1 and
// 2 the sum is 1, so one part is negative and the other exceeds the amount, yet they still add up
// to 100.
TEST(MoneyTest, AllocationKeepsTheSumAndGivesRemaindersToTheLargestShares) {
    const struct {
        std::int64_t amount;
        std::vector<std::int64_t> weights;
        std::vector<std::int64_t> expected;
    } cases[] = {
        {100, {1, 1, 1}, {34, 33, 33}},
        {-100, {1, 1, 1}, {-34, -33, -33}},
        {101, {1, 2, 3, 4}, {10, 20, 30, 41}},
        {5, {3, 7}, {2, 3}},  // equal remainders: the earlier part wins
        {1, {1, 1, 1, 1}, {1, 0, 0, 0}},
        {10, {0, 1}, {0, 10}},
        {0, {1, 2}, {0, 0}},
        {7, {5}, {7}},
        {100, {-1, 2}, {-100, 200}},
        {100, {-1, -1}, {50, 50}},
        {max, {1, 1}, {max / 2 + 1, max / 2}},
        {min, {1, 1}, {min / 2, min / 2}},
        {max, {max, max}, {max / 2 + 1, max / 2}},
        {min, {1}, {min}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} across {}", c.amount, fmt::join(c.weights, ",")));
        const auto parts = inr(c.amount).allocate(c.weights);
        std::vector<std::int64_t> minors;
        for (const Money& p : parts) {
            EXPECT_EQ(p.currency, Currency::INR);
            minors.push_back(p.minor);
        }
        EXPECT_EQ(minors, c.expected);
    }
}

// Checks properties instead of fixed results, over several weight sets and amounts of both signs.
TEST(MoneyTest, AllocationPartsStayWithinOneUnitOfTheExactShare) {
    const std::vector<std::vector<std::int64_t>> weight_sets = {
        {1, 1, 1}, {1, 2, 3, 4, 5, 6, 7}, {999, 1}, {1800, 1200, 500, 0, 6500}, {3, 3, 3, 3, 3, 3}};
    for (const auto& weights : weight_sets) {
        const std::int64_t total = checked_sum(weights);
        // Steps of 17 from -1003 pass through 0 and end exactly on 1003.
        for (std::int64_t amount = -1003; amount <= 1003; amount += 17) {
            const auto parts = inr(amount).allocate(weights);
            // An assertion, because the loop below uses the same index for parts and weights.
            ASSERT_EQ(parts.size(), weights.size());
            std::int64_t sum = 0;
            for (std::size_t i = 0; i < parts.size(); ++i) {
                sum += parts[i].minor;
                // |part * total - amount * weight| < total, i.e. the part is within one unit.
                EXPECT_LT(std::abs(parts[i].minor * total - amount * weights[i]), total) << amount << " part " << i;
            }
            EXPECT_EQ(sum, amount);
        }
    }
}

TEST(MoneyTest, EqualityIsPlainButOrderingNeedsOneCurrency) {
    EXPECT_NE((Money{5, Currency::USD}), (Money{5, Currency::GBP}));
    EXPECT_EQ((Money{5, Currency::USD}), (Money{5, Currency::USD}));
    EXPECT_LT(inr(-1), inr(0));
    EXPECT_GE(inr(min), inr(min));
    std::vector<Money> amounts = {inr(3), inr(min), inr(max), inr(0)};
    // Sorting uses the throwing comparison, which works here because all the amounts are in INR.
    std::sort(amounts.begin(), amounts.end());
    EXPECT_EQ(amounts, (std::vector<Money>{inr(min), inr(0), inr(3), inr(max)}));
}

// The rows that fit land exactly on a limit or cancel out, for example -1 - max = min and min / 2
// * 2 = min.
TEST(CheckedMinorTest, ThrowsOnlyWhenTheResultCannotBeHeld) {
    const struct {
        const char* name;
        std::function<std::int64_t()> run;
        std::optional<std::int64_t> expected;  // nullopt: overflow
    } cases[] = {
        {"add fits", [] { return checked_add(max, -max); }, 0},
        {"add past max", [] { return checked_add(max, 1); }, std::nullopt},
        {"add past min", [] { return checked_add(min, -1); }, std::nullopt},
        {"sub fits", [] { return checked_sub(-1, max); }, min},
        {"sub past max", [] { return checked_sub(0, min); }, std::nullopt},
        {"mul fits", [] { return checked_mul(min / 2, 2); }, min},
        {"mul past max", [] { return checked_mul(max / 2 + 1, 2); }, std::nullopt},
        {"mul min by -1", [] { return checked_mul(min, -1); }, std::nullopt},
        {"neg min", [] { return checked_neg(min); }, std::nullopt},
        {"sum fits",
         [] {
             // The running sum reaches max exactly before min brings it to -1.
             return checked_sum(std::vector<std::int64_t>{max - 1, 1, min});
         },
         -1},
        {"sum past max",
         [] {
             // The total would be max - 4, but the running sum passes max at the second value and
             // throws there.
             return checked_sum(std::vector<std::int64_t>{max, 1, -5});
         },
         std::nullopt},
        {"sum empty", [] { return checked_sum({}); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.expected) {
            EXPECT_EQ(c.run(), *c.expected);
        } else {
            // A row without an expected value has to throw, and with the overflow kind.
            expect_error([&] { (void)c.run(); }, MoneyError::Kind::overflow, "monetary overflow");
        }
    }
}

}  // namespace
}  // namespace tarvenel::money
