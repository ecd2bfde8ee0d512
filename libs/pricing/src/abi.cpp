/*
 * Lets a caller that can pass only plain numbers drive the C++ pricing functions, with lists and
 * results going through static arrays. A call checks its counts and codes, decodes slots into
 * typed structs, runs the pricing function and answers its status as an integer, writing figures
 * back only when there are some to give. Baskets are priced in two ways over one routine and its
 * scratch amounts: from lines read out of the work area on each call, or from lines kept between
 * calls, where only those whose amounts moved are reported. Since the arrays are shared, results
 * must be read before the next call.
 */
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

// Inputs and results overlap here: a scalar result lands in [0], over the first weight or the
// first line's unit price. A list must therefore be written after any scalar call and right before
// the call that reads it.
std::int64_t work[abi::work_slots];
// max_lines is (32768 - 6) / 23 rounded down, 1424, so a full basket with its amounts and totals
// takes 1424 * 23 + 6 = 32758 slots.
LineInput basket_lines[abi::max_lines];
LineAmounts basket_amounts[abi::max_lines];
// max_tenders is (32768 - 4) / 4 = 8191, which fills the work area to its last slot.
TenderInput tender_inputs[abi::max_tenders];
TenderResult tender_results[abi::max_tenders];

// The kept basket: its lines, whether each was put since the last pricing, and its area of totals
// and amounts as the page last read them.
LineInput kept_lines[abi::max_lines];
// True from the put of a line until a pricing succeeds. The flag moves with its line when lines
// shift.
bool kept_fresh[abi::max_lines];
std::uint32_t kept_count = 0;
// A line's amounts here are those of the last successful pricing, which pricing_kept_price
// compares against; put and remove only move them.
std::int64_t kept[abi::kept_lines_at + abi::max_lines * abi::line_out_slots];
std::int32_t kept_changed[abi::max_lines];

std::int32_t code(Status status) { return static_cast<std::int32_t>(status); }

// Runs a function of one result and leaves the result in [0].
template <class Function>
std::int32_t scalar(Function function) {
    std::int64_t value = 0;
    const Status status = function(value);
    // On failure [0] keeps its old value, so the status must be looked at first.
    if (status == Status::ok) work[0] = value;
    return code(status);
}

bool in_range(std::int64_t value, std::int64_t low, std::int64_t high) { return value >= low && value <= high; }

// Only the three codes are checked here, and before anything is written, so a refused line leaves
// the target as it was. The check is made in 64 bits because the cast narrows to 32: 4294967296
// would otherwise become 0 and pass as standard. Figures such as a negative price go through and
// are left to the pricing functions.
bool read_line(const std::int64_t* in, LineInput& line) {
    if (!in_range(in[2], 0, 3) || !in_range(in[5], 0, 3) || !in_range(in[10], 0, 2)) return false;
    line.unit_price_minor = in[0];
    line.qty_milli = in[1];
    line.treatment = static_cast<Treatment>(in[2]);
    line.rate_bps = in[3];
    line.levy_minor = in[4];
    line.promotion.kind = static_cast<PromotionKind>(in[5]);
    // Slot 6 is a percent or an amount depending on the kind. The other figure is set to 0, as
    // basket_lines is reused and would still hold the one from an earlier call.
    line.promotion.percent_bps = line.promotion.kind == PromotionKind::percent_off ? in[6] : 0;
    line.promotion.amount_minor = line.promotion.kind == PromotionKind::amount_off ? in[6] : 0;
    line.promotion.buy_qty = in[7];
    line.promotion.pay_qty = in[8];
    line.group = in[9];
    line.manual = {static_cast<DiscountKind>(in[10]), in[11]};
    return true;
}

// Field by field: a copy of the whole struct would be a call of memcpy, which the module, built
// without a C library, does not have.
void copy_line(const LineInput& from, LineInput& to) {
    // A field added to LineInput has to be added here as well, or a shifted line would keep the
    // value of the line that was there before.
    to.unit_price_minor = from.unit_price_minor;
    to.qty_milli = from.qty_milli;
    to.treatment = from.treatment;
    to.rate_bps = from.rate_bps;
    to.levy_minor = from.levy_minor;
    to.promotion.kind = from.promotion.kind;
    to.promotion.percent_bps = from.promotion.percent_bps;
    to.promotion.amount_minor = from.promotion.amount_minor;
    to.promotion.buy_qty = from.promotion.buy_qty;
    to.promotion.pay_qty = from.promotion.pay_qty;
    to.group = from.group;
    to.manual.kind = from.manual.kind;
    to.manual.value = from.manual.value;
}

// A whole number that a double holds exactly (at most 2^53 either way).
bool whole(double value, std::int64_t& out) {
    constexpr double limit = 9007199254740992.0;
    // Written as a negated test so that NaN, which fails both comparisons, is refused too. It must
    // come before the cast, which is undefined for a double beyond 64 bits.
    if (!(value >= -limit && value <= limit)) return false;
    out = static_cast<std::int64_t>(value);
    // Refuses fractions: 1500.5 becomes 1500, which differs from the value passed.
    return static_cast<double>(out) == value;
}

// A line of the kept basket from the arguments of pricing_kept_put, read as the work area's slots.
bool kept_line(std::int64_t unit_price, std::int64_t qty_milli, std::int32_t treatment, double rate_bps,
               std::int64_t levy, std::int32_t promotion, double promotion_bps, std::int64_t promotion_amount,
               double buy_qty, double pay_qty, double group, std::int32_t manual, double manual_bps,
               std::int64_t manual_amount, LineInput& line) {
    // The slots follow the order read_line expects. The zeros at 3, 7, 8 and 9 are filled in
    // below, and 6 and 11 start as the amounts and are replaced when the kind is a percent.
    std::int64_t in[abi::line_in_slots] = {unit_price, qty_milli, treatment, 0, levy, promotion, promotion_amount, 0,
                                           0, 0, manual, manual_amount};
    if (!whole(rate_bps, in[3]) || !whole(buy_qty, in[7]) || !whole(pay_qty, in[8]) || !whole(group, in[9])) return false;
    // The percent is looked at only for its own kind, so whatever is passed in it for another kind
    // cannot refuse the line.
    if (promotion == static_cast<std::int32_t>(PromotionKind::percent_off) && !whole(promotion_bps, in[6])) return false;
    if (manual == static_cast<std::int32_t>(DiscountKind::percent) && !whole(manual_bps, in[11])) return false;
    return read_line(in, line);
}

// The kept basket compares these same slots, so an amount left out here would also go unnoticed as
// a change.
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

void write_totals(const BasketTotals& totals, std::int64_t* out) {
    out[0] = totals.taxable;
    out[1] = totals.tax;
    out[2] = totals.gross;
    out[3] = totals.discount;
    // No line is at fault; this clears the index an earlier failure may have left.
    out[4] = -1;
    out[5] = totals.bill_discount;
}

// Prices the lines into the scratch amounts, with the bill's discount (its kind checked
// by the caller); the totals, or the line at fault, in `totals_out`.
Status price_lines(const LineInput* lines, std::uint32_t n, std::int32_t bill_kind, std::int64_t bill_value,
                   std::int64_t* totals_out) {
    BasketTotals totals;
    std::uint32_t failed_line = 0;
    const Status status = price_basket(lines, basket_amounts, n, totals, failed_line,
                                       ManualDiscount{static_cast<DiscountKind>(bill_kind), bill_value});
    if (status != Status::ok) {
        // Only this slot is written on failure. It equals n when the fault is not in one line, for
        // example when the totals overflow.
        totals_out[4] = failed_line;
        return status;
    }
    write_totals(totals, totals_out);
    return status;
}

}  // namespace

extern "C" {

// The array is static, so the address stays the same for as long as the module is loaded.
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
    // On failure none of the three slots is touched.
    if (status == Status::ok) {
        work[0] = split.net;
        work[1] = split.vat;
        work[2] = split.exact ? 1 : 0;
    }
    return code(status);
}

PRICING_EXPORT(pricing_allocate) std::int32_t pricing_allocate(std::int64_t amount, std::int32_t count) {
    // Weights and parts need 2 * count slots, so at most 16384; the negative test comes first
    // because the cast would turn -1 into a huge count.
    if (count < 0 || static_cast<std::uint32_t>(count) > abi::work_slots / 2) return code(Status::invalid_argument);
    return code(allocate(amount, work, work + count, static_cast<std::uint32_t>(count)));
}

PRICING_EXPORT(pricing_price_basket)
std::int32_t pricing_price_basket(std::int32_t count, std::int32_t bill_kind, std::int64_t bill_value) {
    // Checked before totals_out is worked out, since its place depends on the count. A count
    // refused here therefore leaves no line at fault behind.
    if (count < 0 || static_cast<std::uint32_t>(count) > abi::max_lines) return code(Status::invalid_argument);
    const auto n = static_cast<std::uint32_t>(count);
    // With 2 lines the inputs take [0, 24), the amounts [24, 46) and the totals [46, 52), so the
    // inputs are still intact after pricing.
    std::int64_t* totals_out = work + n * (abi::line_in_slots + abi::line_out_slots);
    if (!in_range(bill_kind, 0, 2)) {
        // The bill's discount belongs to no line, so the count stands for it, as in price_basket.
        totals_out[4] = n;
        return code(Status::invalid_argument);
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        if (!read_line(work + i * abi::line_in_slots, basket_lines[i])) {
            totals_out[4] = i;
            return code(Status::invalid_argument);
        }
    }
    const Status status = price_lines(basket_lines, n, bill_kind, bill_value, totals_out);
    if (status != Status::ok) return code(status);
    for (std::uint32_t i = 0; i < n; ++i) {
        write_amounts(basket_amounts[i], work + n * abi::line_in_slots + i * abi::line_out_slots);
    }
    return code(status);
}

PRICING_EXPORT(pricing_kept) std::int64_t* pricing_kept() { return kept; }
PRICING_EXPORT(pricing_kept_changed) std::int32_t* pricing_kept_changed() { return kept_changed; }

PRICING_EXPORT(pricing_kept_clear) std::int32_t pricing_kept_clear() {
    // The old lines, flags and amounts stay in the arrays but are not read: loops stop at
    // kept_count, and a put marks its line fresh.
    kept_count = 0;
    return code(Status::ok);
}

PRICING_EXPORT(pricing_kept_put)
std::int32_t pricing_kept_put(std::int32_t index, std::int32_t replace, std::int64_t unit_price, std::int64_t qty_milli,
                              std::int32_t treatment, double rate_bps, std::int64_t levy, std::int32_t promotion,
                              double promotion_bps, std::int64_t promotion_amount, double buy_qty, double pay_qty,
                              double group, std::int32_t manual, double manual_bps, std::int64_t manual_amount) {
    // One past the highest index allowed: with 3 lines a replace takes 0 to 2 and an insert 0 to
    // 3. In a full basket end becomes 1425 for an insert, which is refused, while a replace still
    // works.
    const std::uint32_t end = replace ? kept_count : kept_count + 1;
    if (index < 0 || static_cast<std::uint32_t>(index) >= end || end > abi::max_lines) {
        return code(Status::invalid_argument);
    }
    // Decoded into a local first, so a refused line is found before any line has moved.
    LineInput line;
    if (!kept_line(unit_price, qty_milli, treatment, rate_bps, levy, promotion, promotion_bps, promotion_amount, buy_qty,
                   pay_qty, group, manual, manual_bps, manual_amount, line)) {
        return code(Status::invalid_argument);
    }
    const auto at = static_cast<std::uint32_t>(index);
    if (!replace) {
        // The lines after it move up one, their amounts with them, so that each stays compared
        // with what the page holds for it.
        for (std::uint32_t i = kept_count; i > at; --i) {
            // Runs from the last line down, so each line is copied before its slot is overwritten.
            copy_line(kept_lines[i - 1], kept_lines[i]);
            kept_fresh[i] = kept_fresh[i - 1];
            std::int64_t* to = kept + abi::kept_lines_at + i * abi::line_out_slots;
            const std::int64_t* from = to - abi::line_out_slots;
            for (std::uint32_t k = 0; k < abi::line_out_slots; ++k) to[k] = from[k];
        }
        ++kept_count;
    }
    copy_line(line, kept_lines[at]);
    // The amounts at this place are still those of the line replaced or moved up. The flag makes
    // the next pricing overwrite and list them even if the new ones happen to be equal.
    kept_fresh[at] = true;
    return code(Status::ok);
}

PRICING_EXPORT(pricing_kept_remove) std::int32_t pricing_kept_remove(std::int32_t index, std::int32_t count) {
    // Both values are non-negative by the time they are added, so their unsigned sum cannot wrap
    // around.
    if (index < 0 || count < 0 || static_cast<std::uint32_t>(index) + static_cast<std::uint32_t>(count) > kept_count) {
        return code(Status::invalid_argument);
    }
    const auto at = static_cast<std::uint32_t>(index);
    const auto n = static_cast<std::uint32_t>(count);
    for (std::uint32_t i = at; i + n < kept_count; ++i) {
        copy_line(kept_lines[i + n], kept_lines[i]);
        kept_fresh[i] = kept_fresh[i + n];
        std::int64_t* to = kept + abi::kept_lines_at + i * abi::line_out_slots;
        const std::int64_t* from = to + n * abi::line_out_slots;
        for (std::uint32_t k = 0; k < abi::line_out_slots; ++k) to[k] = from[k];
    }
    kept_count -= n;
    return code(Status::ok);
}

PRICING_EXPORT(pricing_kept_price) std::int32_t pricing_kept_price(std::int32_t bill_kind, std::int64_t bill_value) {
    const std::uint32_t n = kept_count;
    if (!in_range(bill_kind, 0, 2)) {
        kept[4] = n;
        return code(Status::invalid_argument);
    }
    // The kept area begins with the totals, so it serves as totals_out directly. A failure returns
    // before the loop, so fresh flags survive and those lines are listed by the next pricing that
    // succeeds.
    const Status status = price_lines(kept_lines, n, bill_kind, bill_value, kept);
    if (status != Status::ok) return code(status);
    std::int32_t changed = 0;
    // Lines nobody touched are compared too, because a multibuy pool or the bill's discount can
    // shift their share when another line changes.
    for (std::uint32_t i = 0; i < n; ++i) {
        std::int64_t amounts[abi::line_out_slots];
        write_amounts(basket_amounts[i], amounts);
        std::int64_t* held = kept + abi::kept_lines_at + i * abi::line_out_slots;
        // A fresh line starts as different, which skips the comparison.
        bool same = !kept_fresh[i];
        for (std::uint32_t k = 0; k < abi::line_out_slots && same; ++k) same = held[k] == amounts[k];
        if (same) continue;
        for (std::uint32_t k = 0; k < abi::line_out_slots; ++k) held[k] = amounts[k];
        kept_fresh[i] = false;
        kept_changed[changed++] = static_cast<std::int32_t>(i);
    }
    // The list is rebuilt from its start on each pricing, so only this many entries of
    // kept_changed are current.
    kept[abi::kept_changed_slot] = changed;
    return code(status);
}

PRICING_EXPORT(pricing_settle)
std::int32_t pricing_settle(std::int64_t gross_minor, std::int64_t cash_rounding_unit, std::int32_t count) {
    if (count < 0 || static_cast<std::uint32_t>(count) > abi::max_tenders) return code(Status::invalid_argument);
    const auto n = static_cast<std::uint32_t>(count);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::int64_t* in = work + i * abi::tender_in_slots;
        // Anything but 0 or 1 is refused before a result is written to the work area.
        if (!in_range(in[0], 0, 1)) return code(Status::invalid_argument);
        tender_inputs[i] = {in[0] == 1, in[1]};
        // The array is reused, so this removes what an earlier settlement left.
        tender_results[i] = {};
    }
    Settlement settlement;
    const Status status = settle(gross_minor, cash_rounding_unit, tender_inputs, tender_results, n, settlement);
    // tender_short goes on, since its figures tell the page how much is missing; other failures
    // write nothing.
    if (status != Status::ok && status != Status::tender_short) return code(status);
    for (std::uint32_t i = 0; i < n; ++i) {
        std::int64_t* out = work + n * abi::tender_in_slots + i * abi::tender_out_slots;
        out[0] = tender_results[i].amount_minor;
        out[1] = tender_results[i].tendered_minor;
    }
    // With 2 tenders the inputs take [0, 4), their results [4, 8) and the settlement [8, 12).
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
    // The gross is not passed in but comes back as a sixth figure; on failure the slots keep their
    // old values.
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
