/*
 * Rounds an amount to the cash unit and spreads a bill over its tenders. settle checks its input,
 * fixes the payable and round-off, then lets both tender loops draw down one remainder. Results
 * stay at their tender's own index, whatever the order of settling.
 */
#include "tarvenel/pricing/tender.hpp"

#include "wide.hpp"

namespace tarvenel::pricing {

Status cash_round(std::int64_t amount_minor, std::int64_t unit_minor, std::int64_t& out) noexcept {
    if (unit_minor < 1) return Status::invalid_argument;
    std::int64_t units;
    PRICING_TRY(round_div(amount_minor, unit_minor, units));
    return checked_mul(units, unit_minor, out);
}

Status settle(std::int64_t gross_minor, std::int64_t cash_rounding_unit, const TenderInput* tenders,
              TenderResult* results, std::uint32_t count, Settlement& out) noexcept {
    out = {};
    if (cash_rounding_unit < 1) return Status::invalid_argument;
    // An empty list does not count as cash, so without tenders the payable stays the exact gross.
    bool wholly_cash = count > 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (tenders[i].offered_minor < 0) return Status::negative_amount;
        wholly_cash = wholly_cash && tenders[i].cash;
    }

    out.payable = gross_minor;
    if (wholly_cash && cash_rounding_unit > 1) PRICING_TRY(cash_round(gross_minor, cash_rounding_unit, out.payable));
    PRICING_TRY(checked_sub(out.payable, gross_minor, out.round_off));

    // A card is charged what it is charged: it settles all of it and gives no change. Cash comes
    // after every other tender, so the change is always cash.
    std::int64_t left = out.payable;
    // Gross 1003, unit 5, card 600 and cash 500: mixed, so unrounded. The card leaves 403, the
    // cash applies 403, and the change is 97.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (tenders[i].cash) continue;
        if (tenders[i].offered_minor > left) return Status::over_tendered;
        results[i] = {tenders[i].offered_minor, tenders[i].offered_minor};
        left -= tenders[i].offered_minor;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!tenders[i].cash) continue;
        const std::int64_t applied = tenders[i].offered_minor < left ? tenders[i].offered_minor : left;
        results[i] = {applied, tenders[i].offered_minor};
        left -= applied;
        PRICING_TRY(checked_add(out.change, tenders[i].offered_minor - applied, out.change));
    }
    // A short payment still fills the results and settlement, so the caller can show what is
    // missing.
    out.short_by = left > 0 ? left : 0;
    return out.short_by > 0 ? Status::tender_short : Status::ok;
}

}  // namespace tarvenel::pricing
