#pragma once
// Integer money arithmetic shared by the till (through WebAssembly), the store server and the
// fiscal mapper: one source, so all three round the same way. No exceptions, no allocation: every
// operation answers a Status and writes its result only on success.

#include <cstdint>

namespace tarvenel::pricing {

// The values are part of the module's interface (the page maps them to texts): append only.
enum class Status : std::int32_t {
    ok = 0,
    overflow = 1,                   // a result beyond signed 64 bits
    division_by_zero = 2,           // a zero divisor
    allocation_without_weight = 3,  // weights that sum to zero
    negative_amount = 4,            // a price, quantity, levy or tender below zero
    rate_mismatch = 5,              // a rate the line's tax treatment cannot carry
    levy_exceeds_price = 6,         // a levy larger than the line's extended price
    invalid_promotion = 7,          // a rule whose figures its kind cannot have
    invalid_argument = 8,           // an unknown code, a count beyond the work area, a unit below 1
    tender_short = 9,               // the tenders do not cover what is payable
    over_tendered = 10,             // a non-cash tender larger than what is left to pay
    over_return = 11,               // more returned than is left of the line
    invalid_discount = 12,          // a manual discount whose figure its kind cannot have
};

// The name used in the shared table of cases, e.g. "overflow"; "unknown" for other values.
const char* status_name(Status status) noexcept;

Status checked_add(std::int64_t a, std::int64_t b, std::int64_t& out) noexcept;
Status checked_sub(std::int64_t a, std::int64_t b, std::int64_t& out) noexcept;
Status checked_mul(std::int64_t a, std::int64_t b, std::int64_t& out) noexcept;
Status checked_neg(std::int64_t a, std::int64_t& out) noexcept;

// numerator / denominator, rounded to the nearest integer with halves away from zero.
Status round_div(std::int64_t numerator, std::int64_t denominator, std::int64_t& out) noexcept;
// a * b / denominator rounded as round_div, the product held in 128 bits.
Status mul_div_round(std::int64_t a, std::int64_t b, std::int64_t denominator, std::int64_t& out) noexcept;
// A price times a quantity in thousandths of a unit.
Status qty_price(std::int64_t unit_minor, std::int64_t qty_milli, std::int64_t& out) noexcept;
// The share of an amount at a rate in basis points (1500 is 15%).
Status bps_share(std::int64_t amount_minor, std::int64_t rate_bps, std::int64_t& out) noexcept;

// Splits the amount into `count` parts in proportion to the weights by largest remainder: the
// parts always sum to the amount, and of two equal remainders the earlier part gets the unit. A
// negative amount is split as its magnitude and negated, so the larger parts still come first.
// Weights may have mixed signs as long as their sum is not zero. `parts` holds the answer only on
// success.
Status allocate(std::int64_t amount, const std::int64_t* weights, std::int64_t* parts, std::uint32_t count) noexcept;

}  // namespace tarvenel::pricing
