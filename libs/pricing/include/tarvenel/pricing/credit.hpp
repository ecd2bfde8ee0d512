#pragma once
// A credit note's share of a sold line that comes back in parts. Each figure's share is the
// difference of two cumulative shares (what has come back including this part, less what came
// back before it), so the parts of a line returned in full add up to the line exactly.

#include <cstdint>

#include "tarvenel/pricing/arithmetic.hpp"

namespace tarvenel::pricing {

struct SoldLine {
    std::int64_t qty_milli = 0;
    std::int64_t taxable = 0;
    std::int64_t vat = 0;
    std::int64_t levy = 0;
    std::int64_t discount = 0;
};

struct LineShare {
    std::int64_t qty_milli = 0;
    std::int64_t taxable = 0;
    std::int64_t vat = 0;
    std::int64_t levy = 0;
    std::int64_t discount = 0;
    std::int64_t gross = 0;  // taxable + vat + levy, so the part balances as a line of its own
};

// returned_before_milli has come back already; returning_milli comes back now (above 0). More than
// is left is over_return.
Status credit_share(const SoldLine& line, std::int64_t returned_before_milli, std::int64_t returning_milli,
                    LineShare& out) noexcept;

}  // namespace tarvenel::pricing
