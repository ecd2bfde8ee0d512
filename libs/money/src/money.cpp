/*
 * Implements currency-aware amounts and checked minor-unit arithmetic on top of the pricing
 * functions. A pricing call writes its result to an out parameter and returns a status; run and
 * checked turn that pair into a plain value or a thrown MoneyError. Adding, subtracting and
 * ordering two amounts first require one currency, and results keep the currency of the amount
 * they were called on.
 */
#include "tarvenel/money/money.hpp"

#include <fmt/format.h>

#include <limits>
#include <numeric>

#include "tarvenel/pricing/arithmetic.hpp"

namespace tarvenel::money {

namespace {

void require_same(const Money& a, const Money& b) {
    if (a.currency != b.currency) throw MoneyError::currency_mismatch(a.currency, b.currency);
}

// The rounding and the checks are the pricing engine's, so amounts here round exactly as the till's.
std::int64_t checked(pricing::Status status, std::int64_t value) {
    switch (status) {
        case pricing::Status::ok:
            return value;
        case pricing::Status::division_by_zero:
            throw MoneyError::division_by_zero();
        case pricing::Status::allocation_without_weight:
            throw MoneyError::allocation_without_weight();
        // A status without a case of its own is reported as overflow.
        default:
            throw MoneyError::overflow();
    }
}

// Supplies the out parameter, and hands its value back only when the operation reports ok.
template <class Operation>
std::int64_t run(Operation operation) {
    std::int64_t out = 0;
    const pricing::Status status = operation(out);
    return checked(status, out);
}

}  // namespace

MoneyError::MoneyError(Kind kind, const std::string& text, Currency left, Currency right)
    : std::runtime_error(text), kind_(kind), left_(left), right_(right) {}

MoneyError MoneyError::currency_mismatch(Currency left, Currency right) {
    return MoneyError(Kind::currency_mismatch, fmt::format("currency mismatch: {} vs {}", left, right), left, right);
}

// The empty braces value-initialise both currencies to ordinal 0, which is INR.
MoneyError MoneyError::overflow() { return MoneyError(Kind::overflow, "monetary overflow", {}, {}); }

MoneyError MoneyError::division_by_zero() { return MoneyError(Kind::division_by_zero, "division by zero", {}, {}); }

MoneyError MoneyError::allocation_without_weight() {
    return MoneyError(Kind::allocation_without_weight, "cannot allocate across weights summing to zero", {}, {});
}

std::int64_t checked_add(std::int64_t a, std::int64_t b) {
    return run([&](std::int64_t& out) { return pricing::checked_add(a, b, out); });
}

std::int64_t checked_sub(std::int64_t a, std::int64_t b) {
    return run([&](std::int64_t& out) { return pricing::checked_sub(a, b, out); });
}

std::int64_t checked_mul(std::int64_t a, std::int64_t b) {
    return run([&](std::int64_t& out) { return pricing::checked_mul(a, b, out); });
}

std::int64_t checked_neg(std::int64_t a) {
    return run([&](std::int64_t& out) { return pricing::checked_neg(a, out); });
}

std::int64_t checked_sum(std::span<const std::int64_t> values) {
    // Every partial sum is checked from left to right, so {max, 1, -5} throws although its total
    // would fit.
    return std::accumulate(values.begin(), values.end(), std::int64_t{0}, checked_add);
}

// Widening selects the 128-bit overload; passing minor as it is would call this function again.
std::string format_minor(std::int64_t minor) { return format_minor(Int128{minor}); }

std::string format_minor(Int128 minor) {
    // On the unsigned magnitude, so that the most negative figure does not overflow on negation;
    // the sign is written apart, since the units of -0.05 are a bare 0.
    __extension__ typedef unsigned __int128 UInt128;
    const bool negative = minor < 0;
    UInt128 rest = negative ? UInt128{0} - static_cast<UInt128>(minor) : static_cast<UInt128>(minor);
    const auto cents = static_cast<unsigned>(rest % 100);
    rest /= 100;
    std::string units;
    // The body runs at least once so that 5 gives "0.05" with a unit digit. Digits come out lowest
    // first and are therefore inserted at the front.
    do {
        units.insert(units.begin(), static_cast<char>('0' + static_cast<int>(rest % 10)));
        rest /= 10;
    } while (rest != 0);
    return fmt::format("{}{}.{:02}", negative ? "-" : "", units, cents);
}

Money Money::add(const Money& other) const {
    require_same(*this, other);
    return Money{checked_add(minor, other.minor), currency};
}

Money Money::sub(const Money& other) const {
    require_same(*this, other);
    return Money{checked_sub(minor, other.minor), currency};
}

Money Money::negate() const { return Money{checked_neg(minor), currency}; }

Money Money::mul(std::int64_t factor) const { return Money{checked_mul(minor, factor), currency}; }

Money Money::mul_milli(std::int64_t quantity_milli) const {
    // 199 at 2345 thousandths is 466.655 and becomes 467.
    return Money{run([&](std::int64_t& out) { return pricing::qty_price(minor, quantity_milli, out); }), currency};
}

Money Money::mul_bps(std::int64_t rate_bps) const {
    // 12345 at 1800 basis points is 2222.1 and becomes 2222.
    return Money{run([&](std::int64_t& out) { return pricing::bps_share(minor, rate_bps, out); }), currency};
}

Money Money::div(std::int64_t divisor) const {
    // -10 by 4 is -2.5 and becomes -3, away from zero.
    return Money{run([&](std::int64_t& out) { return pricing::round_div(minor, divisor, out); }), currency};
}

std::vector<Money> Money::allocate(std::span<const std::int64_t> weights) const {
    // The count is narrowed to 32 bits for the call below; a longer span would lose weights in the
    // cast.
    if (weights.size() > std::numeric_limits<std::uint32_t>::max()) throw MoneyError::overflow();
    std::vector<std::int64_t> shares(weights.size());
    // Called only for its throw, so the value passed is a dummy 0; the result is in shares, one
    // per weight and in the same order. An empty span ends here as allocation_without_weight.
    checked(pricing::allocate(minor, weights.data(), shares.data(), static_cast<std::uint32_t>(weights.size())), 0);
    std::vector<Money> parts;
    parts.reserve(shares.size());
    for (const std::int64_t share : shares) parts.push_back(Money{share, currency});
    return parts;
}

// Written out because a defaulted comparison would use the currency as a second key instead of
// throwing.
std::strong_ordering operator<=>(const Money& a, const Money& b) {
    require_same(a, b);
    return a.minor <=> b.minor;
}

}  // namespace tarvenel::money
