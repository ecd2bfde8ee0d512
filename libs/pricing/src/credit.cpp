#include "tarvenel/pricing/credit.hpp"

#include "wide.hpp"

namespace tarvenel::pricing {
namespace {

// The part of `amount` between the cumulative quantities `from` and `to` of `whole`.
Status part_between(std::int64_t amount, std::int64_t from, std::int64_t to, std::int64_t whole, std::int64_t& out) {
    std::int64_t before, through;
    PRICING_TRY(detail::mul_div(amount, from, whole, before));
    PRICING_TRY(detail::mul_div(amount, to, whole, through));
    return checked_sub(through, before, out);
}

}  // namespace

Status credit_share(const SoldLine& line, std::int64_t returned_before_milli, std::int64_t returning_milli,
                    LineShare& out) noexcept {
    out = {};
    if (line.qty_milli <= 0 || returned_before_milli < 0 || returning_milli <= 0) return Status::invalid_argument;
    if (line.taxable < 0 || line.vat < 0 || line.levy < 0 || line.discount < 0) return Status::negative_amount;
    if (returned_before_milli > line.qty_milli || returning_milli > line.qty_milli - returned_before_milli) {
        return Status::over_return;
    }
    const std::int64_t through = returned_before_milli + returning_milli;
    // The figures that the line's taxes record are shared; the gross is their sum, so every part
    // balances and none of them can go below zero.
    PRICING_TRY(part_between(line.taxable, returned_before_milli, through, line.qty_milli, out.taxable));
    PRICING_TRY(part_between(line.vat, returned_before_milli, through, line.qty_milli, out.vat));
    PRICING_TRY(part_between(line.levy, returned_before_milli, through, line.qty_milli, out.levy));
    PRICING_TRY(part_between(line.discount, returned_before_milli, through, line.qty_milli, out.discount));
    out.qty_milli = returning_milli;
    std::int64_t gross;
    PRICING_TRY(checked_add(out.taxable, out.vat, gross));
    return checked_add(gross, out.levy, out.gross);
}

}  // namespace tarvenel::pricing
