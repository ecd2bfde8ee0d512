/*
 * Integer arithmetic that reports failure through a returned Status and hands its result back in
 * an out-parameter, so callers must test the status before using the result. The scaled products
 * differ only in their divisor and share one multiply-then-divide path, while the weighted split
 * is delegated to allocate_by with array accessors. No state is kept between calls.
 */
#include "tarvenel/pricing/arithmetic.hpp"

#include "allocate.hpp"
#include "wide.hpp"

namespace tarvenel::pricing {

using detail::Wide;

// The switch has no default, so a value outside the listed cases falls through to "unknown"
// instead of returning null.
const char* status_name(Status status) noexcept {
    switch (status) {
        case Status::ok:
            return "ok";
        case Status::overflow:
            return "overflow";
        case Status::division_by_zero:
            return "division_by_zero";
        case Status::allocation_without_weight:
            return "allocation_without_weight";
        case Status::negative_amount:
            return "negative_amount";
        case Status::rate_mismatch:
            return "rate_mismatch";
        case Status::levy_exceeds_price:
            return "levy_exceeds_price";
        case Status::invalid_promotion:
            return "invalid_promotion";
        case Status::invalid_argument:
            return "invalid_argument";
        case Status::tender_short:
            return "tender_short";
        case Status::over_tendered:
            return "over_tendered";
        case Status::over_return:
            return "over_return";
        case Status::invalid_discount:
            return "invalid_discount";
    }
    return "unknown";
}

Status checked_add(std::int64_t a, std::int64_t b, std::int64_t& out) noexcept { return detail::add_64(a, b, out); }

// The builtin stores the wrapped difference even when it overflows, so out holds a wrong number on
// failure.
Status checked_sub(std::int64_t a, std::int64_t b, std::int64_t& out) noexcept {
    return __builtin_sub_overflow(a, b, &out) ? Status::overflow : Status::ok;
}

Status checked_mul(std::int64_t a, std::int64_t b, std::int64_t& out) noexcept {
    return detail::mul_64(a, b, out) ? Status::ok : Status::overflow;
}

// Overflows only for the lowest 64-bit value, which has no positive counterpart.
Status checked_neg(std::int64_t a, std::int64_t& out) noexcept { return checked_sub(0, a, out); }

// Narrowing matters even here: the lowest 64-bit value divided by -1 does not fit.
Status round_div(std::int64_t numerator, std::int64_t denominator, std::int64_t& out) noexcept {
    if (denominator == 0) return Status::division_by_zero;
    return detail::narrow(detail::div_half_away(numerator, denominator), out);
}

// Widening a before multiplying keeps the product from overflowing 64 bits; only the quotient has
// to fit.
Status detail::mul_div_wide(std::int64_t a, std::int64_t b, std::int64_t d, std::int64_t& out) noexcept {
    if (d == 0) return Status::division_by_zero;
    return narrow(div_half_away(Wide{a} * b, d), out);
}

Status mul_div_round(std::int64_t a, std::int64_t b, std::int64_t denominator, std::int64_t& out) noexcept {
    return detail::mul_div(a, b, denominator, out);
}

// Quantities are in thousandths: 250 at 1500 gives 375.
Status qty_price(std::int64_t unit_minor, std::int64_t qty_milli, std::int64_t& out) noexcept {
    return detail::mul_div(unit_minor, qty_milli, 1000, out);
}

Status bps_share(std::int64_t amount_minor, std::int64_t rate_bps, std::int64_t& out) noexcept {
    return detail::mul_div(amount_minor, rate_bps, 10000, out);
}

// Weights are read again after parts have been written, so the two arrays must not overlap.
// Splitting 100 over weights 1, 1, 1 first writes 33 each, then rewrites the first part as 34. On
// overflow some parts may already be written.
Status allocate(std::int64_t amount, const std::int64_t* weights, std::int64_t* parts, std::uint32_t count) noexcept {
    return detail::allocate_by(
        amount, count, [&](std::uint32_t i) { return weights[i]; },
        [&](std::uint32_t i, std::int64_t part) { parts[i] = part; });
}

}  // namespace tarvenel::pricing
