#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "tarvenel/money/currency.hpp"

namespace tarvenel::money {

class MoneyError : public std::runtime_error {
  public:
    enum class Kind : std::uint8_t { currency_mismatch, overflow, division_by_zero, allocation_without_weight };

    static MoneyError currency_mismatch(Currency left, Currency right);
    static MoneyError overflow();
    static MoneyError division_by_zero();
    static MoneyError allocation_without_weight();

    Kind kind() const noexcept { return kind_; }
    // The two currencies of a mismatch, left operand first; INR for the other kinds.
    Currency left() const noexcept { return left_; }
    Currency right() const noexcept { return right_; }

  private:
    MoneyError(Kind kind, const std::string& text, Currency left, Currency right);

    Kind kind_;
    Currency left_;
    Currency right_;
};

// Checked arithmetic on bare minor units (column sums, totals before a currency is attached).
// Each throws MoneyError overflow instead of wrapping.
std::int64_t checked_add(std::int64_t a, std::int64_t b);
std::int64_t checked_sub(std::int64_t a, std::int64_t b);
std::int64_t checked_mul(std::int64_t a, std::int64_t b);
std::int64_t checked_neg(std::int64_t a);
std::int64_t checked_sum(std::span<const std::int64_t> values);

// Minor units written with their two decimals and a leading minus when negative ("-0.05",
// "1234.50"): the one way an amount is written in messages and in the fiscal invoice. The 128-bit
// form writes a sum that has left 64 bits (an owed figure, say) without wrapping.
__extension__ typedef __int128 Int128;
std::string format_minor(std::int64_t minor);
std::string format_minor(Int128 minor);

// An amount in minor units of its currency. Every operation is exact or rounds half away from zero,
// and throws MoneyError rather than wrapping or mixing currencies.
struct Money {
    std::int64_t minor = 0;
    Currency currency = Currency::INR;

    static constexpr Money zero(Currency currency) noexcept { return Money{0, currency}; }

    Money add(const Money& other) const;
    Money sub(const Money& other) const;
    Money negate() const;
    Money mul(std::int64_t factor) const;
    // Price times a quantity in thousandths of a unit.
    Money mul_milli(std::int64_t quantity_milli) const;
    // The share at a rate in basis points (1800 is 18%).
    Money mul_bps(std::int64_t rate_bps) const;
    // Rounds half away from zero; use allocate() where the parts must add up to the whole.
    Money div(std::int64_t divisor) const;

    // Splits the amount in proportion to the weights by largest remainder: the parts always sum to
    // the amount, and a remainder unit goes to the earlier of two equal remainders. A negative
    // amount is split as its magnitude and negated, so the larger parts still come first. Weights
    // may have mixed signs as long as their sum is not zero.
    std::vector<Money> allocate(std::span<const std::int64_t> weights) const;

    bool is_zero() const noexcept { return minor == 0; }
    bool is_negative() const noexcept { return minor < 0; }

    friend Money operator+(const Money& a, const Money& b) { return a.add(b); }
    friend Money operator-(const Money& a, const Money& b) { return a.sub(b); }
    friend Money operator-(const Money& a) { return a.negate(); }
    friend Money operator*(const Money& a, std::int64_t factor) { return a.mul(factor); }
    friend Money operator*(std::int64_t factor, const Money& a) { return a.mul(factor); }
    friend Money operator/(const Money& a, std::int64_t divisor) { return a.div(divisor); }
    Money& operator+=(const Money& other) { return *this = add(other); }
    Money& operator-=(const Money& other) { return *this = sub(other); }

    // Amounts in different currencies are unequal, but ordering them throws currency mismatch.
    friend bool operator==(const Money& a, const Money& b) = default;
    friend std::strong_ordering operator<=>(const Money& a, const Money& b);
};

}  // namespace tarvenel::money
