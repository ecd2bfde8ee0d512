#pragma once
// Balanced bills and credit notes for the tests, built in memory.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sales/bills.hpp"
#include "tarvenel/base/time.hpp"
#include "tarvenel/base/uuid.hpp"

namespace tarvenel::test::sales {

using store::sales::BillSubmission;
using store::sales::LineSubmission;
using store::sales::TaxSubmission;
using store::sales::TenderSubmission;

// A line of `qty_milli` with a taxable `taxable` and 15% VAT on top, balanced.
inline LineSubmission line(std::string sku, std::int64_t qty_milli = 1000, std::int64_t taxable = 1000) {
    LineSubmission l;
    l.sku = std::move(sku);
    l.description = l.sku + " as sold";
    l.qty_milli = qty_milli;
    l.uom = "each";
    l.unit_price_minor = taxable;
    l.taxable_minor = taxable;
    l.tax_minor = taxable * 15 / 100;
    l.gross_minor = l.taxable_minor + l.tax_minor;
    l.taxes = {TaxSubmission{"VAT", 1500, l.tax_minor}};
    return l;
}

// A bill whose totals follow from its lines, paid in cash to the penny.
inline BillSubmission bill_of(std::vector<LineSubmission> lines, std::string till = "01",
                              std::string kind = "tax_invoice") {
    BillSubmission b;
    b.client_ref = Uuid::v7();
    b.store_code = "AB";
    b.till_code = std::move(till);
    b.kind = std::move(kind);
    b.issued_at = now();
    b.fiscal_year = "26";
    b.currency = "MUR";
    b.lines = std::move(lines);
    for (const auto& l : b.lines) {
        b.taxable_minor += l.taxable_minor;
        b.tax_minor += l.tax_minor;
        b.gross_minor += l.gross_minor;
    }
    b.payable_minor = b.gross_minor;
    b.tenders = {TenderSubmission{.method = "cash", .amount_minor = b.payable_minor, .currency = "MUR"}};
    return b;
}

// A credit note against `number` taking back `qty_milli` of each named original line.
inline BillSubmission credit_note(const std::string& number, std::vector<std::pair<std::string, std::int32_t>> taken,
                                  std::int64_t qty_milli, std::string till = "01") {
    std::vector<LineSubmission> lines;
    for (auto& [sku, original] : taken) {
        auto l = line(sku, qty_milli);
        l.reverses_line_no = original;
        lines.push_back(std::move(l));
    }
    auto b = bill_of(std::move(lines), std::move(till), "credit_note");
    b.reverses_number = number;
    return b;
}

}  // namespace tarvenel::test::sales
