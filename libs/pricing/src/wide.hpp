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

constexpr bool fits(Wide v) noexcept { return v >= I64_MIN && v <= I64_MAX; }

constexpr Wide magnitude(Wide v) noexcept { return v < 0 ? -v : v; }

constexpr Status narrow(Wide v, std::int64_t& out) noexcept {
    if (!fits(v)) return Status::overflow;
    out = static_cast<std::int64_t>(v);
    return Status::ok;
}

// a / b rounded half away from zero; b is not zero.
constexpr Wide div_half_away(Wide a, Wide b) noexcept {
    // Most operands fit in 64 bits, where the division is one instruction instead of a call into
    // the 128-bit routine (which WebAssembly has to emulate). A divisor of -2^63 has no 64-bit
    // magnitude and MIN / -1 no 64-bit quotient: both take the wide path.
    if (fits(a) && b > I64_MIN && b <= I64_MAX && !(a == I64_MIN && b == -1)) {
        const std::int64_t a64 = static_cast<std::int64_t>(a);
        const std::int64_t b64 = static_cast<std::int64_t>(b);
        std::int64_t q = a64 / b64;
        const std::int64_t r = a64 % b64;
        const std::int64_t ur = r < 0 ? -r : r;
        const std::int64_t ub = b64 < 0 ? -b64 : b64;
        if (r != 0 && ur >= ub - ur) q += ((a64 < 0) == (b64 < 0)) ? 1 : -1;
        return q;
    }
    Wide q = a / b;
    const Wide r = a % b;
    if (r != 0 && magnitude(r) >= magnitude(b) - magnitude(r)) q += ((a < 0) == (b < 0)) ? 1 : -1;
    return q;
}

// Floor division for a positive denominator; the remainder lands in [0, b).
constexpr Wide div_floor(Wide a, Wide b, Wide& remainder) noexcept {
    Wide q = a / b;
    remainder = a % b;
    if (remainder < 0) {
        q -= 1;
        remainder += b;
    }
    return q;
}

}  // namespace tarvenel::pricing::detail
