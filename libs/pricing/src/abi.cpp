#include "tarvenel/pricing/abi.hpp"

#include "tarvenel/pricing/credit.hpp"
#include "tarvenel/pricing/line.hpp"
#include "tarvenel/pricing/tender.hpp"
#include "tarvenel/pricing/vat.hpp"

// The module exports each function under its own name; natively they are plain C functions.
#if defined(__wasm__)
#define PRICING_EXPORT(name) __attribute__((export_name(#name)))
#else
#define PRICING_EXPORT(name)
#endif

namespace {

using namespace tarvenel::pricing;

std::int64_t work[abi::work_slots];
LineInput basket_lines[abi::max_lines];
LineAmounts basket_amounts[abi::max_lines];
TenderInput tender_inputs[abi::max_tenders];
TenderResult tender_results[abi::max_tenders];

std::int32_t code(Status status) { return static_cast<std::int32_t>(status); }

// Runs a function of one result and leaves the result in [0].
template <class Function>
std::int32_t scalar(Function function) {
    std::int64_t value = 0;
    const Status status = function(value);
    if (status == Status::ok) work[0] = value;
    return code(status);
}

bool in_range(std::int64_t value, std::int64_t low, std::int64_t high) { return value >= low && value <= high; }

bool read_line(const std::int64_t* in, LineInput& line) {
    if (!in_range(in[2], 0, 3) || !in_range(in[5], 0, 3) || !in_range(in[10], 0, 2)) return false;
    line.unit_price_minor = in[0];
    line.qty_milli = in[1];
    line.treatment = static_cast<Treatment>(in[2]);
    line.rate_bps = in[3];
    line.levy_minor = in[4];
    line.promotion.kind = static_cast<PromotionKind>(in[5]);
    line.promotion.percent_bps = line.promotion.kind == PromotionKind::percent_off ? in[6] : 0;
    line.promotion.amount_minor = line.promotion.kind == PromotionKind::amount_off ? in[6] : 0;
    line.promotion.buy_qty = in[7];
    line.promotion.pay_qty = in[8];
    line.group = in[9];
    line.manual = {static_cast<DiscountKind>(in[10]), in[11]};
    return true;
}

void write_amounts(const LineAmounts& a, std::int64_t* out) {
    out[0] = a.extended;
    out[1] = a.discount;
    out[2] = a.gross;
    out[3] = a.levy;
    out[4] = a.taxable;
    out[5] = a.vat;
    out[6] = a.tax;
    out[7] = a.unsatisfied ? 1 : 0;
    out[8] = a.promotion;
    out[9] = a.manual;
    out[10] = a.bill;
}

}  // namespace

extern "C" {

PRICING_EXPORT(pricing_work) std::int64_t* pricing_work() { return work; }
PRICING_EXPORT(pricing_work_slots) std::int32_t pricing_work_slots() { return abi::work_slots; }

PRICING_EXPORT(pricing_checked_add) std::int32_t pricing_checked_add(std::int64_t a, std::int64_t b) {
    return scalar([&](std::int64_t& out) { return checked_add(a, b, out); });
}

PRICING_EXPORT(pricing_checked_sub) std::int32_t pricing_checked_sub(std::int64_t a, std::int64_t b) {
    return scalar([&](std::int64_t& out) { return checked_sub(a, b, out); });
}

PRICING_EXPORT(pricing_checked_mul) std::int32_t pricing_checked_mul(std::int64_t a, std::int64_t b) {
    return scalar([&](std::int64_t& out) { return checked_mul(a, b, out); });
}

PRICING_EXPORT(pricing_round_div)
std::int32_t pricing_round_div(std::int64_t numerator, std::int64_t denominator) {
    return scalar([&](std::int64_t& out) { return round_div(numerator, denominator, out); });
}

PRICING_EXPORT(pricing_mul_div_round)
std::int32_t pricing_mul_div_round(std::int64_t a, std::int64_t b, std::int64_t denominator) {
    return scalar([&](std::int64_t& out) { return mul_div_round(a, b, denominator, out); });
}

PRICING_EXPORT(pricing_qty_price) std::int32_t pricing_qty_price(std::int64_t unit_minor, std::int64_t qty_milli) {
    return scalar([&](std::int64_t& out) { return qty_price(unit_minor, qty_milli, out); });
}

PRICING_EXPORT(pricing_bps_share) std::int32_t pricing_bps_share(std::int64_t amount_minor, std::int64_t rate_bps) {
    return scalar([&](std::int64_t& out) { return bps_share(amount_minor, rate_bps, out); });
}

PRICING_EXPORT(pricing_cash_round)
std::int32_t pricing_cash_round(std::int64_t amount_minor, std::int64_t unit_minor) {
    return scalar([&](std::int64_t& out) { return cash_round(amount_minor, unit_minor, out); });
}

PRICING_EXPORT(pricing_split_vat) std::int32_t pricing_split_vat(std::int64_t gross_minor, std::int32_t rate_bps) {
    VatSplit split;
    const Status status = split_vat(gross_minor, rate_bps, split);
    if (status == Status::ok) {
        work[0] = split.net;
        work[1] = split.vat;
        work[2] = split.exact ? 1 : 0;
    }
    return code(status);
}

PRICING_EXPORT(pricing_allocate) std::int32_t pricing_allocate(std::int64_t amount, std::int32_t count) {
    if (count < 0 || static_cast<std::uint32_t>(count) > abi::work_slots / 2) return code(Status::invalid_argument);
    return code(allocate(amount, work, work + count, static_cast<std::uint32_t>(count)));
}

PRICING_EXPORT(pricing_price_basket)
std::int32_t pricing_price_basket(std::int32_t count, std::int32_t bill_kind, std::int64_t bill_value) {
    if (count < 0 || static_cast<std::uint32_t>(count) > abi::max_lines) return code(Status::invalid_argument);
    const auto n = static_cast<std::uint32_t>(count);
    std::int64_t* totals_out = work + n * (abi::line_in_slots + abi::line_out_slots);
    if (!in_range(bill_kind, 0, 2)) {
        totals_out[4] = n;
        return code(Status::invalid_argument);
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        if (!read_line(work + i * abi::line_in_slots, basket_lines[i])) {
            totals_out[4] = i;
            return code(Status::invalid_argument);
        }
    }
    BasketTotals totals;
    std::uint32_t failed_line = 0;
    const Status status = price_basket(basket_lines, basket_amounts, n, totals, failed_line,
                                       ManualDiscount{static_cast<DiscountKind>(bill_kind), bill_value});
    if (status != Status::ok) {
        totals_out[4] = failed_line;
        return code(status);
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        write_amounts(basket_amounts[i], work + n * abi::line_in_slots + i * abi::line_out_slots);
    }
    totals_out[0] = totals.taxable;
    totals_out[1] = totals.tax;
    totals_out[2] = totals.gross;
    totals_out[3] = totals.discount;
    totals_out[4] = -1;
    totals_out[5] = totals.bill_discount;
    return code(status);
}

PRICING_EXPORT(pricing_settle)
std::int32_t pricing_settle(std::int64_t gross_minor, std::int64_t cash_rounding_unit, std::int32_t count) {
    if (count < 0 || static_cast<std::uint32_t>(count) > abi::max_tenders) return code(Status::invalid_argument);
    const auto n = static_cast<std::uint32_t>(count);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::int64_t* in = work + i * abi::tender_in_slots;
        if (!in_range(in[0], 0, 1)) return code(Status::invalid_argument);
        tender_inputs[i] = {in[0] == 1, in[1]};
        tender_results[i] = {};
    }
    Settlement settlement;
    const Status status = settle(gross_minor, cash_rounding_unit, tender_inputs, tender_results, n, settlement);
    if (status != Status::ok && status != Status::tender_short) return code(status);
    for (std::uint32_t i = 0; i < n; ++i) {
        std::int64_t* out = work + n * abi::tender_in_slots + i * abi::tender_out_slots;
        out[0] = tender_results[i].amount_minor;
        out[1] = tender_results[i].tendered_minor;
    }
    std::int64_t* out = work + n * (abi::tender_in_slots + abi::tender_out_slots);
    out[0] = settlement.round_off;
    out[1] = settlement.payable;
    out[2] = settlement.change;
    out[3] = settlement.short_by;
    return code(status);
}

PRICING_EXPORT(pricing_credit_share)
std::int32_t pricing_credit_share(std::int64_t qty_milli, std::int64_t taxable, std::int64_t vat, std::int64_t levy,
                                  std::int64_t discount, std::int64_t returned_before_milli,
                                  std::int64_t returning_milli) {
    LineShare share;
    const Status status =
        credit_share(SoldLine{qty_milli, taxable, vat, levy, discount}, returned_before_milli, returning_milli, share);
    if (status == Status::ok) {
        work[0] = share.qty_milli;
        work[1] = share.taxable;
        work[2] = share.vat;
        work[3] = share.levy;
        work[4] = share.discount;
        work[5] = share.gross;
    }
    return code(status);
}
}
