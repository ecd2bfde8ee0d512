#include "tarvenel/money/money.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>

namespace tarvenel::money {

namespace {

__extension__ typedef __int128 Wide;

void require_same(const Money& a, const Money& b) {
    if (a.currency != b.currency) throw MoneyError::currency_mismatch(a.currency, b.currency);
}

std::int64_t narrow(Wide value) {
    std::int64_t out;
    // Adding zero into a narrower type is the builtin's way of asking whether the value fits.
    if (__builtin_add_overflow(value, 0, &out)) throw MoneyError::overflow();
    return out;
}

Wide magnitude(Wide v) { return v < 0 ? -v : v; }

// numerator / denominator rounded half away from zero; denominator is not zero.
Wide div_round(Wide numerator, Wide denominator) {
    Wide quotient = numerator / denominator;
    const Wide remainder = numerator % denominator;
    if (remainder != 0 && magnitude(remainder) >= magnitude(denominator) - magnitude(remainder)) {
        quotient += ((numerator < 0) == (denominator < 0)) ? 1 : -1;
    }
    return quotient;
}

// Floor division for a positive denominator.
Wide div_floor(Wide numerator, Wide denominator, Wide& remainder) {
    Wide quotient = numerator / denominator;
    remainder = numerator % denominator;
    if (remainder < 0) {
        quotient -= 1;
        remainder += denominator;
    }
    return quotient;
}

Money scaled(const Money& m, std::int64_t factor, std::int64_t scale) {
    Wide product;
    (void)__builtin_mul_overflow(m.minor, factor, &product);  // cannot overflow 128 bits
    return Money{narrow(div_round(product, scale)), m.currency};
}

}  // namespace

MoneyError::MoneyError(Kind kind, const std::string& text, Currency left, Currency right)
    : std::runtime_error(text), kind_(kind), left_(left), right_(right) {}

MoneyError MoneyError::currency_mismatch(Currency left, Currency right) {
    return MoneyError(Kind::currency_mismatch, fmt::format("currency mismatch: {} vs {}", left, right), left, right);
}

MoneyError MoneyError::overflow() { return MoneyError(Kind::overflow, "monetary overflow", {}, {}); }

MoneyError MoneyError::division_by_zero() { return MoneyError(Kind::division_by_zero, "division by zero", {}, {}); }

MoneyError MoneyError::allocation_without_weight() {
    return MoneyError(Kind::allocation_without_weight, "cannot allocate across weights summing to zero", {}, {});
}

std::int64_t checked_add(std::int64_t a, std::int64_t b) {
    std::int64_t out;
    if (__builtin_add_overflow(a, b, &out)) throw MoneyError::overflow();
    return out;
}

std::int64_t checked_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out;
    if (__builtin_sub_overflow(a, b, &out)) throw MoneyError::overflow();
    return out;
}

std::int64_t checked_mul(std::int64_t a, std::int64_t b) {
    std::int64_t out;
    if (__builtin_mul_overflow(a, b, &out)) throw MoneyError::overflow();
    return out;
}

std::int64_t checked_neg(std::int64_t a) { return checked_sub(0, a); }

std::int64_t checked_sum(std::span<const std::int64_t> values) {
    return std::accumulate(values.begin(), values.end(), std::int64_t{0}, checked_add);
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

Money Money::mul_milli(std::int64_t quantity_milli) const { return scaled(*this, quantity_milli, 1000); }

Money Money::mul_bps(std::int64_t rate_bps) const { return scaled(*this, rate_bps, 10000); }

Money Money::div(std::int64_t divisor) const {
    if (divisor == 0) throw MoneyError::division_by_zero();
    // INT64_MIN / -1 is the one quotient that does not fit.
    return Money{narrow(div_round(minor, divisor)), currency};
}

std::vector<Money> Money::allocate(std::span<const std::int64_t> weights) const {
    Wide total = 0;
    for (const std::int64_t w : weights) total += w;
    if (total == 0) throw MoneyError::allocation_without_weight();

    // Work on a non-negative amount over a positive total so that floor shares and their
    // remainders mean the same thing for every sign; undo both at the end.
    const Wide amount = magnitude(minor);
    const Wide weight_sign = total < 0 ? -1 : 1;
    total *= weight_sign;

    std::vector<Wide> shares(weights.size());
    std::vector<Wide> remainders(weights.size());
    Wide allotted = 0;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        shares[i] = div_floor(amount * (weights[i] * weight_sign), total, remainders[i]);
        allotted += shares[i];
    }

    // The floors fall short of the amount by fewer units than there are parts.
    std::vector<std::size_t> order(weights.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return remainders[a] > remainders[b]; });
    for (Wide left = amount - allotted, k = 0; left > 0; --left, ++k) shares[order[static_cast<std::size_t>(k)]] += 1;

    std::vector<Money> parts;
    parts.reserve(weights.size());
    for (const Wide share : shares) parts.push_back(Money{narrow(minor < 0 ? -share : share), currency});
    return parts;
}

std::strong_ordering operator<=>(const Money& a, const Money& b) {
    require_same(a, b);
    return a.minor <=> b.minor;
}

}  // namespace tarvenel::money
