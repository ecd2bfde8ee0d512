#include "tarvenel/pricing/vat.hpp"

#include "wide.hpp"

namespace tarvenel::pricing {

Status split_vat(std::int64_t gross_minor, std::int32_t rate_bps, VatSplit& out) noexcept {
    if (rate_bps == 0) {
        out = {gross_minor, 0, true};
        return Status::ok;
    }
    if (10000 + std::int64_t{rate_bps} == 0) return Status::division_by_zero;
    std::int64_t base;
    PRICING_TRY(detail::mul_div(gross_minor, 10000, 10000 + std::int64_t{rate_bps}, base));

    // The authority recomputes VAT from the base; the first base near the rounded one whose VAT
    // gives the gross back is the split it will agree with.
    constexpr int deltas[] = {0, -1, 1, -2, 2};
    for (const int delta : deltas) {
        std::int64_t k, v, sum;
        // Past the 64-bit range below is a negative candidate, skipped like the others.
        if (__builtin_add_overflow(base, delta, &k)) {
            if (delta < 0) continue;
            return Status::overflow;
        }
        if (k < 0) continue;
        PRICING_TRY(detail::mul_div(k, rate_bps, 10000, v));
        PRICING_TRY(detail::add_64(k, v, sum));
        if (sum == gross_minor) {
            out = {k, v, true};
            return Status::ok;
        }
    }
    std::int64_t rest;
    if (__builtin_sub_overflow(gross_minor, base, &rest)) return Status::overflow;
    out = {base, rest, false};
    return Status::ok;
}

}  // namespace tarvenel::pricing
