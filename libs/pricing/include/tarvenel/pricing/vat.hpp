#pragma once
// The split of a VAT-inclusive amount into the amount without VAT and the VAT, the way the fiscal
// authority recomputes it: the base rounded, then its neighbours tried until base + VAT gives the
// amount back exactly.

#include <cstdint>

#include "tarvenel/pricing/arithmetic.hpp"

namespace tarvenel::pricing {

struct VatSplit {
    std::int64_t net = 0;
    std::int64_t vat = 0;
    // False when no candidate base adds up: net is then the rounded base and vat the rest, so
    // net + vat still equals the amount.
    bool exact = true;
};

// Any rate is taken as it comes (the callers check what a treatment allows); 10000 + rate of zero
// is division_by_zero, a base or VAT beyond 64 bits is overflow.
Status split_vat(std::int64_t gross_minor, std::int32_t rate_bps, VatSplit& out) noexcept;

}  // namespace tarvenel::pricing
