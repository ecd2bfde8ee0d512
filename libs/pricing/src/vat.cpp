#include "tarvenel/pricing/vat.hpp"

#include "wide.hpp"

namespace tarvenel::pricing {

using detail::Wide;

Status split_vat(std::int64_t gross_minor, std::int32_t rate_bps, VatSplit& out) noexcept {
    if (rate_bps == 0) {
        out = {gross_minor, 0, true};
        return Status::ok;
    }
    const Wide rate = rate_bps;
    if (10000 + rate == 0) return Status::division_by_zero;
    const Wide base = detail::div_half_away(Wide{gross_minor} * 10000, 10000 + rate);
    std::int64_t n0;
    if (detail::narrow(base, n0) != Status::ok) return Status::overflow;

    // The authority recomputes VAT from the base; the first base near the rounded one whose VAT
    // gives the gross back is the split it will agree with.
    constexpr int deltas[] = {0, -1, 1, -2, 2};
    for (const int delta : deltas) {
        const Wide candidate = base + delta;
        if (candidate < 0) continue;
        const Wide vat = detail::div_half_away(candidate * rate, 10000);
        std::int64_t k, v, sum;
        if (detail::narrow(candidate, k) != Status::ok || detail::narrow(vat, v) != Status::ok ||
            detail::narrow(candidate + vat, sum) != Status::ok) {
            return Status::overflow;
        }
        if (sum == gross_minor) {
            out = {k, v, true};
            return Status::ok;
        }
    }
    std::int64_t rest;
    if (detail::narrow(Wide{gross_minor} - n0, rest) != Status::ok) return Status::overflow;
    out = {n0, rest, false};
    return Status::ok;
}

}  // namespace tarvenel::pricing
