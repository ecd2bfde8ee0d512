// The checks of a bill that need no data: they run before a connection is taken, so a malformed
// bill costs the database nothing. Sums are formed in 128 bits: a sum past 64 bits cannot equal
// the bill's 64-bit figure, so it fails its own check instead of wrapping into a false match.

#include <fmt/format.h>

#include <limits>

#include "core/error.hpp"
#include "sales/bills.hpp"

namespace tarvenel::store::sales {
namespace {

// The form the promotion table keeps its codes in.
bool is_promotion_code(std::string_view code) {
    // The size is counted in bytes, and nothing is trimmed or changed to capitals first: SAVE10
    // passes, while save10, SAVE-10 and a single letter are refused.
    if (code.size() < 2 || code.size() > 12) return false;
    for (const char c : code) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

// Holds each line against its own figures, before check_totals relies on them, and throws at the
// first mismatch. Quantity times unit price is not compared. Line numbers in the messages count
// from 1 in the order submitted.
void check_lines(const std::vector<LineSubmission>& lines) {
    std::size_t n = 0;
    for (const auto& line : lines) {
        ++n;
        // Widening the first operand makes the whole addition 128 bits wide. Taxable 10000 with
        // tax 1800 must give gross 11800 exactly; no rounding tolerance is allowed.
        if (Wide{line.taxable_minor} + line.tax_minor != line.gross_minor) {
            throw ApiError::unbalanced(fmt::format("line {}: taxable {} + tax {} != gross {}", n, line.taxable_minor,
                                                   line.tax_minor, line.gross_minor));
        }
        if (line.promotion_code && !is_promotion_code(*line.promotion_code)) {
            throw ApiError::bad_request(
                fmt::format("line {}: promotion_code must be 2 to 12 capital letters or digits", n));
        }
        // With a discount of 500, a manual part of 200 leaves 300 to the promotion; 0 and 500
        // pass, 600 is refused. An absent value skips the test, so it stays distinct from zero.
        if (line.manual_discount_minor &&
            (*line.manual_discount_minor < 0 || *line.manual_discount_minor > line.discount_minor)) {
            throw ApiError::bad_request(fmt::format("line {}: manual_discount_minor {} is not part of the discount {}",
                                                    n, *line.manual_discount_minor, line.discount_minor));
        }
        // A line without components sums to 0 and so passes only when its tax is 0. Components of
        // 900 and 900 match a line tax of 1800.
        Wide components = 0;
        for (const auto& tax : line.taxes) components += tax.amount_minor;
        if (components != line.tax_minor) {
            throw ApiError::unbalanced(fmt::format("line {}: tax components sum to {} but line tax is {}", n,
                                                   wide_text(components), line.tax_minor));
        }
    }
}

// Adds up the lines and compares three figures separately, so that the message can name the one
// that differs.
void check_totals(const BillSubmission& bill) {
    Wide taxable = 0, tax = 0, gross = 0;
    for (const auto& line : bill.lines) {
        taxable += line.taxable_minor;
        tax += line.tax_minor;
        gross += line.gross_minor;
    }
    const struct {
        std::string_view figure;
        Wide lines;
        std::int64_t bill;
    } totals[] = {
        {"taxable", taxable, bill.taxable_minor}, {"tax", tax, bill.tax_minor}, {"gross", gross, bill.gross_minor}};
    for (const auto& t : totals) {
        if (t.lines != t.bill) {
            throw ApiError::unbalanced(
                fmt::format("lines {} to {} but the bill says {}", t.figure, wide_text(t.lines), t.bill));
        }
    }
    // Round off carries a sign: gross 11830 with round off -30 gives payable 11800.
    if (Wide{bill.gross_minor} + bill.round_off_minor != bill.payable_minor) {
        throw ApiError::unbalanced(fmt::format("gross {} + round off {} != payable {}", bill.gross_minor,
                                               bill.round_off_minor, bill.payable_minor));
    }
}

// A refund is a credit note with positive figures; a negative figure on any document would let
// a bill take money back without naming what it reverses.
void check_signs(const BillSubmission& bill) {
    // Zero is accepted, both for a tender and for the payable figure below.
    std::size_t n = 0;
    for (const auto& tender : bill.tenders) {
        ++n;
        if (tender.amount_minor < 0)
            throw ApiError::bad_request(fmt::format("tender {}: the amount cannot be negative", n));
    }
    if (bill.payable_minor < 0) {
        throw ApiError::bad_request(
            fmt::format("payable {} is below zero; a refund is a credit note", bill.payable_minor));
    }
}

// Counts digits standing directly next to each other; any other character starts the count again.
// Twelve in a row pass, the thirteenth ends the search with true.
bool looks_like_card_number(std::string_view masked) {
    int run = 0;
    for (const char c : masked) {
        run = (c >= '0' && c <= '9') ? run + 1 : 0;
        if (run >= 13) return true;
    }
    return false;
}

}  // namespace

std::string wide_text(Wide value) {
    if (value >= 0 && value <= std::numeric_limits<std::int64_t>::max()) {
        return fmt::format("{}", static_cast<std::int64_t>(value));
    }
    const bool negative = value < 0;
    // The lowest 128-bit value has no positive counterpart, so it cannot be negated directly.
    // Adding one first avoids that: -5 becomes -4, then 4, and the final unsigned addition gives
    // 5.
    __extension__ unsigned __int128 rest =
        negative ? static_cast<unsigned __int128>(-(value + 1)) + 1 : static_cast<unsigned __int128>(value);
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(rest % 10)));
        rest /= 10;
    } while (rest != 0);
    return negative ? "-" + digits : digits;
}

// Whole quantities stay in integers; the others pass through a double and keep three decimals, so
// -500 reads -0.500.
std::string quantity_text(Wide qty_milli) {
    if (qty_milli % 1000 == 0) return wide_text(qty_milli / 1000);
    return fmt::format("{:.3f}", static_cast<double>(qty_milli) / 1000.0);
}

// Signs are not looked at here; check_signs is what refuses negative tenders. Without a matching
// tender the total is 0.
Wide account_tender_total(const std::vector<TenderSubmission>& tenders) {
    Wide total = 0;
    for (const auto& tender : tenders) {
        if (tender.method == "account") total += tender.amount_minor;
    }
    return total;
}

// A session without a till code passes for whichever till the bill names.
void check_bill_till(const Session& session, const BillSubmission& bill) {
    if (session.till_code && *session.till_code != bill.till_code) {
        throw ApiError::forbidden_text(fmt::format("this session belongs to till {}", *session.till_code));
    }
}

// The order decides which error the till sees: lines first, then totals, signs, payment and
// references.
void check_bill(const BillSubmission& bill) {
    if (bill.lines.empty()) throw ApiError::bad_request("a bill needs at least one line");
    check_lines(bill.lines);
    check_totals(bill);
    check_signs(bill);

    Wide tendered = 0;
    for (const auto& tender : bill.tenders) tendered += tender.amount_minor;
    // This must come before the payment test: a proforma has no tenders, so any payable above zero
    // would fail there.
    if (bill.kind == kind_text(DocumentKind::proforma)) {
        if (!bill.tenders.empty()) throw ApiError::bad_request("a proforma is a quotation and cannot carry a tender");
        return;
    }
    // Only a shortfall is refused: 12000 against 11800 passes, and so does an empty tender list
    // when the payable is 0.
    if (tendered < bill.payable_minor) {
        throw ApiError::unbalanced(
            fmt::format("tendered {} is less than payable {}", wide_text(tendered), bill.payable_minor));
    }
    // Only the presence of a number is tested, since finding the document it names would need
    // data.
    if (!bill.reverses_number) {
        if (bill.kind == kind_text(DocumentKind::debit_note)) {
            throw ApiError::bad_request("a debit note must name the document it corrects");
        }
        if (bill.kind == kind_text(DocumentKind::credit_note)) {
            throw ApiError::bad_request("a credit note must name the document it reverses");
        }
    }
    // The message leaves the submitted value out, so a full card number is not repeated in the
    // error text.
    for (const auto& tender : bill.tenders) {
        if (tender.masked && looks_like_card_number(*tender.masked)) {
            throw ApiError::bad_request("tender 'masked' looks like a full card number and was refused");
        }
    }
}

}  // namespace tarvenel::store::sales
