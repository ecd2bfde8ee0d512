#include "tarvenel/pricing/line.hpp"

#include "allocate.hpp"
#include "tarvenel/pricing/vat.hpp"
#include "wide.hpp"

namespace tarvenel::pricing {
namespace {

std::int64_t smaller(std::int64_t a, std::int64_t b) { return a < b ? a : b; }

Status check_promotion(const Promotion& p) {
    switch (p.kind) {
        case PromotionKind::none:
            return Status::ok;
        case PromotionKind::percent_off:
            return p.percent_bps >= 1 && p.percent_bps <= 10000 ? Status::ok : Status::invalid_promotion;
        case PromotionKind::amount_off:
            return p.amount_minor > 0 ? Status::ok : Status::invalid_promotion;
        case PromotionKind::multibuy:
            return p.buy_qty >= 2 && p.pay_qty >= 0 && p.pay_qty < p.buy_qty ? Status::ok : Status::invalid_promotion;
    }
    return Status::invalid_argument;
}

Status check_manual(const ManualDiscount& d) {
    switch (d.kind) {
        case DiscountKind::none:
            return Status::ok;
        case DiscountKind::percent:
            return d.value >= 1 && d.value <= 10000 ? Status::ok : Status::invalid_discount;
        case DiscountKind::amount:
            return d.value > 0 ? Status::ok : Status::invalid_discount;
    }
    return Status::invalid_argument;
}

// The rate must be what the treatment carries: the fiscal mapper refuses any other pair, and a bill
// the authority cannot take must not leave the till.
Status check_line(const LineInput& line) {
    if (line.unit_price_minor < 0 || line.qty_milli < 0 || line.levy_minor < 0) return Status::negative_amount;
    switch (line.treatment) {
        case Treatment::standard:
            if (line.rate_bps < 1 || line.rate_bps > 10000) return Status::rate_mismatch;
            break;
        case Treatment::zero_rated:
        case Treatment::exempt:
        case Treatment::non_taxable:
            if (line.rate_bps != 0) return Status::rate_mismatch;
            break;
        default:
            return Status::invalid_argument;
    }
    PRICING_TRY(check_promotion(line.promotion));
    return check_manual(line.manual);
}

// E and L, with the levy inside the price.
Status extended_and_levy(const LineInput& line, LineAmounts& out) {
    PRICING_TRY(detail::mul_div(line.unit_price_minor, line.qty_milli, 1000, out.extended));
    PRICING_TRY(detail::mul_div(line.levy_minor, line.qty_milli, 1000, out.levy));
    return out.levy > out.extended ? Status::levy_exceeds_price : Status::ok;
}

// The discount of a rule that looks at the line alone; a multibuy's comes from its pool.
Status line_rule_discount(const LineInput& line, LineAmounts& out) {
    const Promotion& p = line.promotion;
    out.discount = 0;
    if (p.kind == PromotionKind::percent_off) return detail::mul_div(out.extended, p.percent_bps, 10000, out.discount);
    if (p.kind == PromotionKind::amount_off) {
        PRICING_TRY(detail::mul_div(p.amount_minor, line.qty_milli, 1000, out.discount));
        out.discount = smaller(out.discount, out.extended);
    }
    return Status::ok;
}

// Free units of a pool times its unit price: every buy_qty whole units, buy_qty - pay_qty are free.
Status multibuy_discount(const Promotion& p, std::int64_t units, std::int64_t unit_price, std::int64_t& out) {
    std::int64_t free_units;
    PRICING_TRY(checked_mul(units / p.buy_qty, p.buy_qty - p.pay_qty, free_units));
    return checked_mul(free_units, unit_price, out);
}

// What is left of the line's price for the bill's discount: less the levy, the rule's and its own.
std::int64_t room(const LineAmounts& a) { return a.extended - a.levy - a.promotion - a.manual; }

// A manual discount on `left`: its percent, rounded as every share, or its amount; never more
// than `left` (a percent of at most 10000 bps cannot be).
Status manual_part(const ManualDiscount& d, std::int64_t left, std::int64_t& out) {
    out = 0;
    if (d.kind == DiscountKind::percent) return detail::mul_div(left, d.value, 10000, out);
    if (d.kind == DiscountKind::amount) out = smaller(d.value, left);
    return Status::ok;
}

// The rule's discount (left in `discount` by the caller) capped so the levy stays payable, then
// the line's own manual discount on what it left.
Status line_discounts(const LineInput& line, LineAmounts& out) {
    out.promotion = smaller(out.discount, out.extended - out.levy);
    out.manual = 0;
    out.bill = 0;
    return manual_part(line.manual, room(out), out.manual);
}

// D from its parts, then the split of what is left after the levy.
Status finish_line(const LineInput& line, LineAmounts& out) {
    out.discount = out.promotion + out.manual + out.bill;
    out.gross = out.extended - out.discount;
    const std::int64_t base = out.gross - out.levy;
    if (line.treatment == Treatment::standard) {
        VatSplit split;
        PRICING_TRY(split_vat(base, static_cast<std::int32_t>(line.rate_bps), split));
        out.taxable = split.net;
        out.vat = split.vat;
        out.unsatisfied = !split.exact;
    } else {
        out.taxable = base;
        out.vat = 0;
        out.unsatisfied = false;
    }
    return detail::add_64(out.vat, out.levy, out.tax);
}

bool same_multibuy(const Promotion& a, const Promotion& b) { return a.buy_qty == b.buy_qty && a.pay_qty == b.pay_qty; }

// Whether line j belongs to the multibuy pool that line `first` opens.
bool in_pool(const LineInput* lines, std::uint32_t first, std::uint32_t j) {
    if (lines[first].group <= 0) return j == first;
    return lines[j].group == lines[first].group && lines[j].promotion.kind == PromotionKind::multibuy;
}

// A pool's members are listed on the stack up to this many; a larger pool is shared by scanning
// the lines between its first and its last member instead.
constexpr std::uint32_t listed_members = 64;

// Shares a pool's discount between its members. Every member's discount is set (0 at least), which
// marks it priced for the caller.
Status price_pool(const LineInput* lines, LineAmounts* out, std::uint32_t count, std::uint32_t first,
                  std::uint32_t& failed_line) {
    std::uint32_t members[listed_members];
    std::uint32_t listed = 0;
    std::int64_t units = 0;
    std::int64_t unit_price = lines[first].unit_price_minor;
    std::uint32_t end = first + 1;
    // A line without a group is a pool of its own.
    const std::uint32_t last = lines[first].group <= 0 ? first + 1 : count;
    for (std::uint32_t j = first; j < last; ++j) {
        if (!in_pool(lines, first, j)) continue;
        failed_line = j;
        if (!same_multibuy(lines[j].promotion, lines[first].promotion)) return Status::invalid_promotion;
        PRICING_TRY(detail::add_64(units, lines[j].qty_milli / 1000, units));
        unit_price = smaller(unit_price, lines[j].unit_price_minor);
        if (listed < listed_members) members[listed] = j;
        ++listed;
        end = j + 1;
        out[j].discount = 0;
    }
    failed_line = first;
    std::int64_t discount;
    PRICING_TRY(multibuy_discount(lines[first].promotion, units, unit_price, discount));
    if (discount == 0) return Status::ok;
    if (listed <= listed_members) {
        return detail::allocate_by(
            discount, listed, [&](std::uint32_t k) { return lines[members[k]].qty_milli / 1000; },
            [&](std::uint32_t k, std::int64_t part) { out[members[k]].discount = part; });
    }
    return detail::allocate_by(
        discount, end - first,
        [&](std::uint32_t k) { return in_pool(lines, first, first + k) ? lines[first + k].qty_milli / 1000 : 0; },
        [&](std::uint32_t k, std::int64_t part) {
            if (in_pool(lines, first, first + k)) out[first + k].discount = part;
        });
}

}  // namespace

Status price_line(const LineInput& line, LineAmounts& out) noexcept {
    out = {};
    PRICING_TRY(check_line(line));
    PRICING_TRY(extended_and_levy(line, out));
    if (line.promotion.kind == PromotionKind::multibuy) {
        PRICING_TRY(multibuy_discount(line.promotion, line.qty_milli / 1000, line.unit_price_minor, out.discount));
    } else {
        PRICING_TRY(line_rule_discount(line, out));
    }
    PRICING_TRY(line_discounts(line, out));
    return finish_line(line, out);
}

namespace {

// The bill's discount on what the lines have left, shared by largest remainder in proportion to
// what each has left; each share is at most its weight, so no line goes below its levy.
Status share_bill_discount(const ManualDiscount& bill, LineAmounts* out, std::uint32_t count, std::int64_t& amount) {
    amount = 0;
    if (bill.kind == DiscountKind::none) return Status::ok;
    detail::Wide left = 0;
    for (std::uint32_t i = 0; i < count; ++i) left += room(out[i]);
    std::int64_t base;
    PRICING_TRY(detail::narrow(left, base));
    PRICING_TRY(manual_part(bill, base, amount));
    if (amount == 0) return Status::ok;
    return detail::allocate_by(
        amount, count, [&](std::uint32_t i) { return room(out[i]); },
        [&](std::uint32_t i, std::int64_t part) { out[i].bill = part; });
}

}  // namespace

Status price_basket(const LineInput* lines, LineAmounts* out, std::uint32_t count, BasketTotals& totals,
                    std::uint32_t& failed_line, ManualDiscount bill) noexcept {
    failed_line = count;
    PRICING_TRY(check_manual(bill));
    for (std::uint32_t i = 0; i < count; ++i) {
        failed_line = i;
        out[i] = {};
        PRICING_TRY(check_line(lines[i]));
        PRICING_TRY(extended_and_levy(lines[i], out[i]));
        PRICING_TRY(line_rule_discount(lines[i], out[i]));
        // A multibuy line's discount comes from its pool: below zero until the pool is priced.
        if (lines[i].promotion.kind == PromotionKind::multibuy) out[i].discount = -1;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        if (lines[i].promotion.kind != PromotionKind::multibuy || out[i].discount >= 0) continue;
        PRICING_TRY(price_pool(lines, out, count, i, failed_line));
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        failed_line = i;
        PRICING_TRY(line_discounts(lines[i], out[i]));
    }
    totals = {};
    failed_line = count;
    PRICING_TRY(share_bill_discount(bill, out, count, totals.bill_discount));
    for (std::uint32_t i = 0; i < count; ++i) {
        failed_line = i;
        PRICING_TRY(finish_line(lines[i], out[i]));
    }
    failed_line = count;
    for (std::uint32_t i = 0; i < count; ++i) {
        PRICING_TRY(detail::add_64(totals.taxable, out[i].taxable, totals.taxable));
        PRICING_TRY(detail::add_64(totals.tax, out[i].tax, totals.tax));
        PRICING_TRY(detail::add_64(totals.gross, out[i].gross, totals.gross));
        PRICING_TRY(detail::add_64(totals.discount, out[i].discount, totals.discount));
    }
    return Status::ok;
}

}  // namespace tarvenel::pricing
