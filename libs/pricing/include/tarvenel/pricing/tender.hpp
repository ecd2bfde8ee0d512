#pragma once
// Settling a bill: cash rounding of what is payable, the tenders applied to it and the change.

#include <cstdint>

#include "tarvenel/pricing/arithmetic.hpp"

namespace tarvenel::pricing {

// The amount rounded to the nearest multiple of the unit, halves away from zero. A unit below 1
// is invalid_argument.
Status cash_round(std::int64_t amount_minor, std::int64_t unit_minor, std::int64_t& out) noexcept;

struct TenderInput {
    bool cash = false;
    std::int64_t offered_minor = 0;  // what the customer hands over, or what a card is charged
};

struct TenderResult {
    std::int64_t amount_minor = 0;    // what the tender settles of the bill
    std::int64_t tendered_minor = 0;  // what was handed over (cash) or charged
};

struct Settlement {
    std::int64_t round_off = 0;  // payable - gross
    std::int64_t payable = 0;
    std::int64_t change = 0;    // cash handed over less cash applied
    std::int64_t short_by = 0;  // what is still to pay (tender_short)
};

// Cash rounding applies only to a bill paid wholly in cash (at least one tender, all cash) with a
// unit above 1. Non-cash tenders settle their whole amount first, and one larger than what is left
// is over_tendered; cash then settles what is left and the rest of it is change. With too little
// tendered the answer is tender_short and `out` still holds the figures (short_by what is missing).
Status settle(std::int64_t gross_minor, std::int64_t cash_rounding_unit, const TenderInput* tenders,
              TenderResult* results, std::uint32_t count, Settlement& out) noexcept;

}  // namespace tarvenel::pricing
