#pragma once
// The engine's C interface, as the WebAssembly module exports it. Amounts cross as signed 64-bit
// values (BigInt on the page's side), never as a JavaScript number. Every function answers a
// Status code and leaves its results, and reads its list inputs, in one static work area of 64-bit
// slots: the module allocates nothing and imports nothing. Not thread safe; native code uses the
// C++ functions, and the native tests use this interface to run the same cases as the page.
//
// Layouts, in slots from the start of the work area (the binding of web/src/pricing mirrors them):
//   scalar results        [0], [1], ... as each function says
//   allocate(n)           weights [0, n), parts [n, 2n)
//   price_basket(n)       line i at [i*line_in, (i+1)*line_in), its amounts at
//                         [n*line_in + i*line_out, ...), then the totals at [n*(line_in+line_out))
//   settle(n)             tender i at [i*tender_in), its result at [n*tender_in + i*tender_out), then
//                         the settlement at [n*(tender_in+tender_out))
//
// The kept basket lives in the module between calls, beside the work area: the page adds, changes
// and removes a line at a time, and after each pricing reads back only the lines whose amounts
// changed. Its area (pricing_kept): the totals at [0, totals_slots), the count of changed lines at
// [kept_changed_slot], line i's amounts at [kept_lines_at + i*line_out); the changed lines' indices
// in order in the 32-bit list of pricing_kept_changed.

#include <cstdint>

namespace tarvenel::pricing::abi {

inline constexpr std::uint32_t work_slots = 32768;

// A line: unit price, qty_milli, treatment, rate_bps, levy per unit, promotion kind, the promotion's
// value (percent_bps or amount_minor), buy_qty, pay_qty, multibuy group, manual discount kind, its
// value (percent_bps or amount_minor).
inline constexpr std::uint32_t line_in_slots = 12;
// Its amounts: extended, discount, gross, levy, taxable, vat, tax, unsatisfied (1 or 0), and the
// discount's parts: promotion, manual, the bill's share.
inline constexpr std::uint32_t line_out_slots = 11;
// The basket: taxable, tax, gross, discount, the line at fault on failure, the bill's discount.
inline constexpr std::uint32_t totals_slots = 6;
inline constexpr std::uint32_t max_lines = (work_slots - totals_slots) / (line_in_slots + line_out_slots);
inline constexpr std::uint32_t kept_changed_slot = totals_slots;
inline constexpr std::uint32_t kept_lines_at = totals_slots + 2;

// A tender: cash (1 or 0), offered. Its result: amount applied, tendered. The settlement: round off,
// payable, change, short by.
inline constexpr std::uint32_t tender_in_slots = 2;
inline constexpr std::uint32_t tender_out_slots = 2;
inline constexpr std::uint32_t settlement_slots = 4;
inline constexpr std::uint32_t max_tenders = (work_slots - settlement_slots) / (tender_in_slots + tender_out_slots);

}  // namespace tarvenel::pricing::abi

extern "C" {

std::int64_t* pricing_work();
std::int32_t pricing_work_slots();

// Result in [0].
std::int32_t pricing_checked_add(std::int64_t a, std::int64_t b);
std::int32_t pricing_checked_sub(std::int64_t a, std::int64_t b);
std::int32_t pricing_checked_mul(std::int64_t a, std::int64_t b);
std::int32_t pricing_round_div(std::int64_t numerator, std::int64_t denominator);
std::int32_t pricing_mul_div_round(std::int64_t a, std::int64_t b, std::int64_t denominator);
std::int32_t pricing_qty_price(std::int64_t unit_minor, std::int64_t qty_milli);
std::int32_t pricing_bps_share(std::int64_t amount_minor, std::int64_t rate_bps);
std::int32_t pricing_cash_round(std::int64_t amount_minor, std::int64_t unit_minor);

// net [0], vat [1], exact [2].
std::int32_t pricing_split_vat(std::int64_t gross_minor, std::int32_t rate_bps);

std::int32_t pricing_allocate(std::int64_t amount, std::int32_t count);
// The bill's manual discount: its kind (0 none, 1 percent, 2 amount) and value.
std::int32_t pricing_price_basket(std::int32_t count, std::int32_t bill_kind, std::int64_t bill_value);
std::int32_t pricing_settle(std::int64_t gross_minor, std::int64_t cash_rounding_unit, std::int32_t count);

// The kept basket. A line's small figures (rate, the rule's percent or buy and pay, its group, its
// manual discount's percent) cross as doubles, which the page passes as plain numbers; each must be
// a whole number. A line refused leaves the basket as it was.
std::int64_t* pricing_kept();
std::int32_t* pricing_kept_changed();
std::int32_t pricing_kept_clear();
// Line `index` put in place of the line there (replace 1), or inserted before it (replace 0; index
// count appends).
std::int32_t pricing_kept_put(std::int32_t index, std::int32_t replace, std::int64_t unit_price, std::int64_t qty_milli,
                              std::int32_t treatment, double rate_bps, std::int64_t levy, std::int32_t promotion,
                              double promotion_bps, std::int64_t promotion_amount, double buy_qty, double pay_qty,
                              double group, std::int32_t manual, double manual_bps, std::int64_t manual_amount);
// `count` lines from `index` on.
std::int32_t pricing_kept_remove(std::int32_t index, std::int32_t count);
// Prices the kept basket with the bill's discount as pricing_price_basket does, and lists the lines
// whose amounts differ from what the last pricing left (every line put since then is listed). On
// failure the line at fault is at [4] and nothing else changes.
std::int32_t pricing_kept_price(std::int32_t bill_kind, std::int64_t bill_value);

// qty_milli [0], taxable [1], vat [2], levy [3], discount [4], gross [5].
std::int32_t pricing_credit_share(std::int64_t qty_milli, std::int64_t taxable, std::int64_t vat, std::int64_t levy,
                                  std::int64_t discount, std::int64_t returned_before_milli,
                                  std::int64_t returning_milli);
}
