#pragma once
// A line's amounts and a basket's totals, from what the till's catalogue carries: the unit price,
// the quantity, the tax version in force and the promotion rule chosen for the line.
//
//   extended E = unit price x quantity, rounded
//   levy     L = per-unit levy x quantity, rounded; outside the VAT base
//   discount D = P + M + B, 0 <= D <= E - L (a discount takes off the price, never the levy):
//            P the rule's, first;
//            M the line's manual discount on what the rule left of the price (E - L - P);
//            B the line's share of the bill's manual discount
//   gross    G = E - D
//   G - L split at the rate (standard), or all of it without VAT (zero rated, exempt, non taxable)
//   taxable N, tax = V + L, gross G; N + V + L = G on every line.
//
// The bill's discount is worked out on what the lines have left of their prices after P and M
// (a percent of their sum, or an amount at most that sum) and shared between the lines by largest
// remainder in proportion to what each has left, so every share fits its line and the shares add
// up to the bill's discount exactly.

#include <cstdint>

#include "tarvenel/pricing/arithmetic.hpp"

namespace tarvenel::pricing {

// The values are part of the module's interface: append only.
enum class Treatment : std::int32_t { standard = 0, zero_rated = 1, exempt = 2, non_taxable = 3 };
enum class PromotionKind : std::int32_t { none = 0, percent_off = 1, amount_off = 2, multibuy = 3 };
enum class DiscountKind : std::int32_t { none = 0, percent = 1, amount = 2 };

// A discount given by hand: a percent (1 to 10000 bps) of what is left to discount, or an amount
// (above 0) taken off it, never more than is left.
struct ManualDiscount {
    DiscountKind kind = DiscountKind::none;
    std::int64_t value = 0;
};

struct Promotion {
    PromotionKind kind = PromotionKind::none;
    std::int64_t percent_bps = 0;   // percent_off: 1 to 10000
    std::int64_t amount_minor = 0;  // amount_off: off each unit, above 0
    std::int64_t buy_qty = 0;       // multibuy: buy N (at least 2) ...
    std::int64_t pay_qty = 0;       // ... pay for M (0 to N - 1)
};

struct LineInput {
    std::int64_t unit_price_minor = 0;
    std::int64_t qty_milli = 0;
    Treatment treatment = Treatment::standard;
    std::int64_t rate_bps = 0;
    std::int64_t levy_minor = 0;  // per unit; 0 when the version has none
    Promotion promotion;
    // Lines of one multibuy pool (the units of one item across the basket) share a group number
    // above 0; 0 for none. A multibuy line without a group is a pool of its own.
    std::int64_t group = 0;
    ManualDiscount manual;  // the line's own, after the rule
};

struct LineAmounts {
    std::int64_t extended = 0;
    std::int64_t discount = 0;  // promotion + manual + bill
    std::int64_t gross = 0;
    std::int64_t levy = 0;
    std::int64_t taxable = 0;
    std::int64_t vat = 0;
    std::int64_t tax = 0;        // vat + levy
    bool unsatisfied = false;    // the VAT split found no exact base (the fiscal mapper's unsatisfied line)
    std::int64_t promotion = 0;  // the parts of the discount
    std::int64_t manual = 0;
    std::int64_t bill = 0;
};

struct BasketTotals {
    std::int64_t taxable = 0;
    std::int64_t tax = 0;
    std::int64_t gross = 0;
    std::int64_t discount = 0;
    std::int64_t bill_discount = 0;  // the bill's manual discount as the lines share it
};

// One line priced alone (a multibuy counts the line's own units), its manual discount included.
Status price_line(const LineInput& line, LineAmounts& out) noexcept;

// Every line of a basket and the totals. A multibuy pool's discount is worked out over all of its
// units (whole units only) at the lowest unit price among its lines, and shared between its lines
// by largest remainder in proportion to their units. On failure `failed_line` names the first line
// at fault (the count of lines when the totals overflow or the bill's discount is invalid) and
// nothing else is meaningful.
Status price_basket(const LineInput* lines, LineAmounts* out, std::uint32_t count, BasketTotals& totals,
                    std::uint32_t& failed_line, ManualDiscount bill = {}) noexcept;

}  // namespace tarvenel::pricing
