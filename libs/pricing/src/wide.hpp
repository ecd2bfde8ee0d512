#pragma once
// 128-bit intermediates of the engine. Products of two 64-bit values always fit, so only the
// final narrowing can overflow.

#include <cstdint>

#include "tarvenel/pricing/arithmetic.hpp"

// Returns the status of a step that did not succeed.
#define PRICING_TRY(expr)                                          \
    do {                                                           \
        if (const Status s_ = (expr); s_ != Status::ok) return s_; \
    } while (false)

namespace tarvenel::pricing::detail {

__extension__ typedef __int128 Wide;

inline constexpr std::int64_t I64_MAX = 0x7fffffffffffffff;
inline constexpr std::int64_t I64_MIN = -I64_MAX - 1;

constexpr Status add_64(std::int64_t a, std::int64_t b, std::int64_t& out) noexcept {
    return __builtin_add_overflow(a, b, &out) ? Status::overflow : Status::ok;
}

constexpr bool fits(Wide v) noexcept { return v >= I64_MIN && v <= I64_MAX; }

constexpr Wide magnitude(Wide v) noexcept { return v < 0 ? -v : v; }

constexpr Status narrow(Wide v, std::int64_t& out) noexcept {
    if (!fits(v)) return Status::overflow;
    out = static_cast<std::int64_t>(v);
    return Status::ok;
}

// a / b rounded half away from zero in 64 bits, when it can be done there: b is not 0 and the
// quotient fits (not -2^63 / -1).
constexpr bool div_half_away_64(std::int64_t a, std::int64_t b, std::int64_t& q) noexcept {
    if (b == 0 || (a == I64_MIN && b == -1)) return false;
    if (a == 0) {
        q = 0;
        return true;
    }
    const std::uint64_t ua = a < 0 ? 0 - static_cast<std::uint64_t>(a) : static_cast<std::uint64_t>(a);
    const std::uint64_t ub = b < 0 ? 0 - static_cast<std::uint64_t>(b) : static_cast<std::uint64_t>(b);
    std::uint64_t uq, ur;
    // Prices, quantities and rates mostly keep both magnitudes within 32 bits, where a division is
    // several times cheaper than a 64-bit one. The remainder comes from the quotient: WebAssembly
    // has no instruction giving both, and a second division would cost as much as the first.
    if (ua <= 0xffffffffu && ub <= 0xffffffffu) {
        const std::uint32_t q32 = static_cast<std::uint32_t>(ua) / static_cast<std::uint32_t>(ub);
        uq = q32;
        ur = ua - uq * ub;
    } else {
        uq = ua / ub;
        ur = ua - uq * ub;
    }
    if (ur >= ub - ur) ++uq;  // half or more: away from zero (ur == 0 never passes, ub > 0)
    // The quotient's magnitude is at most 2^63, and 2^63 only for a negative quotient (-2^63 / 1).
    q = static_cast<std::int64_t>((a < 0) == (b < 0) ? uq : 0 - uq);
    return true;
}

// a / b rounded half away from zero; b is not zero.
constexpr Wide div_half_away(Wide a, Wide b) noexcept {
    // Most operands fit in 64 bits, where the division is one instruction instead of a call into
    // the 128-bit routine (which WebAssembly has to emulate).
    std::int64_t q64;
    if (fits(a) && fits(b) && div_half_away_64(static_cast<std::int64_t>(a), static_cast<std::int64_t>(b), q64)) {
        return q64;
    }
    Wide q = a / b;
    const Wide r = a % b;
    if (r != 0 && magnitude(r) >= magnitude(b) - magnitude(r)) q += ((a < 0) == (b < 0)) ? 1 : -1;
    return q;
}

// Factors whose product surely fits in 64 bits: both within +-floor(sqrt(2^63 - 1)). Checking
// this is two comparisons, where an overflow-checked multiply is a 128-bit multiply, which
// WebAssembly makes a call.
constexpr bool product_fits(std::int64_t a, std::int64_t b) noexcept {
    constexpr std::int64_t root = 3037000499;
    return a >= -root && a <= root && b >= -root && b <= root;
}

// a * b exactly, in 64 bits when it fits there.
constexpr bool mul_64(std::int64_t a, std::int64_t b, std::int64_t& product) noexcept {
    if (product_fits(a, b)) {
        product = a * b;
        return true;
    }
    return !__builtin_mul_overflow(a, b, &product);
}

// The 128-bit path of mul_div, kept out of line so that the common path stays small enough to be
// inlined (in WebAssembly a 128-bit value is returned through memory).
Status mul_div_wide(std::int64_t a, std::int64_t b, std::int64_t d, std::int64_t& out) noexcept;

// a * b / d rounded half away from zero, the product held in 128 bits where it needs them.
inline Status mul_div(std::int64_t a, std::int64_t b, std::int64_t d, std::int64_t& out) noexcept {
    std::int64_t q;
    if (product_fits(a, b) && div_half_away_64(a * b, d, q)) {
        out = q;
        return Status::ok;
    }
    return mul_div_wide(a, b, d, out);
}

// Floor division for a positive denominator; the remainder lands in [0, b).
constexpr Wide div_floor(Wide a, Wide b, Wide& remainder) noexcept {
    if (fits(a) && fits(b)) {
        const std::int64_t a64 = static_cast<std::int64_t>(a);
        const std::int64_t b64 = static_cast<std::int64_t>(b);
        std::int64_t q = a64 / b64;
        std::int64_t r = a64 - q * b64;
        if (r < 0) {
            q -= 1;
            r += b64;
        }
        remainder = r;
        return q;
    }
    Wide q = a / b;
    remainder = a % b;
    if (remainder < 0) {
        q -= 1;
        remainder += b;
    }
    return q;
}

}  // namespace tarvenel::pricing::detail
