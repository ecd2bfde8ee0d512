/*
 * Declares two reports whose loaders work alike: each opens a snapshot, resolves the period to
 * local days, runs its queries, adds up the rows in C++ and commits. Only the sales side of the
 * VAT report depends on Source; purchases, returns and ledger entries are read from their own
 * tables either way.
 */
#pragma once
// The VAT and purchases reports over a period of a store's local days.

#include "reports/common.hpp"

namespace tarvenel::store::reports {

// ---- VAT ------------------------------------------------------------------------------------------

struct VatLine {
    // Basis points, so 1800 is 18%. Lines come highest rate first.
    std::int32_t rate_bps = 0;
    // A sale line taxed at two rates counts in full under each, so these can add up to more than
    // the report's taxable_minor. Credit notes subtract, so a line can be negative.
    std::int64_t taxable_minor = 0;
    std::int64_t tax_minor = 0;
};

constexpr auto json_record(const VatLine*) {
    return json::record("VatLine", json::required("rate_bps", &VatLine::rate_bps),
                        json::required("taxable_minor", &VatLine::taxable_minor),
                        json::required("tax_minor", &VatLine::tax_minor));
}

struct VatReport {
    std::string currency;
    CalendarDate from;
    CalendarDate to;
    std::vector<VatLine> lines;
    // Counts each sale line once, whatever its number of rates: 10000 taxed at 900 and 1200 bps
    // shows 10000 in both lines but 10000 here, not 20000.
    std::int64_t taxable_minor = 0;
    // The lines' tax plus the tax on ledger income, so it can differ from the sum of the lines.
    std::int64_t tax_minor = 0;
    // Set before ledger income tax is added. With 10000 taxable, 1800 tax on the lines and 200 on
    // income, this is 11800 while tax_minor ends at 2000.
    std::int64_t gross_minor = 0;
    std::int64_t input_purchases_minor = 0;
    std::int64_t input_expenses_minor = 0;
    std::int64_t input_total_minor = 0;
    // tax_minor less input_total_minor; negative when input tax is larger, as 2000 - 2500 = -500.
    std::int64_t net_payable_minor = 0;
};

constexpr auto json_record(const VatReport*) {
    return json::record(
        "VatReport", json::required("currency", &VatReport::currency), json::required("from", &VatReport::from),
        json::required("to", &VatReport::to), json::required("lines", &VatReport::lines),
        json::required("taxable_minor", &VatReport::taxable_minor), json::required("tax_minor", &VatReport::tax_minor),
        json::required("gross_minor", &VatReport::gross_minor),
        json::required("input_purchases_minor", &VatReport::input_purchases_minor),
        json::required("input_expenses_minor", &VatReport::input_expenses_minor),
        json::required("input_total_minor", &VatReport::input_total_minor),
        json::required("net_payable_minor", &VatReport::net_payable_minor));
}

VatReport load_vat_report(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view code,
                          const ReportPeriod& period, Source source = Source::summaries);

// ---- Purchases ------------------------------------------------------------------------------------

struct SupplierPurchases {
    std::string supplier;
    // Zero for a supplier that only had returns in the period.
    std::int64_t deliveries = 0;
    std::int64_t received_minor = 0;
    std::int64_t tax_minor = 0;
    std::int64_t returned_minor = 0;
    // Received less returned, so returns alone of 5000 give -5000. The tax figure is not reduced
    // by returns.
    std::int64_t net_minor = 0;
};

constexpr auto json_record(const SupplierPurchases*) {
    return json::record("SupplierPurchases", json::required("supplier", &SupplierPurchases::supplier),
                        json::required("deliveries", &SupplierPurchases::deliveries),
                        json::required("received_minor", &SupplierPurchases::received_minor),
                        json::required("tax_minor", &SupplierPurchases::tax_minor),
                        json::required("returned_minor", &SupplierPurchases::returned_minor),
                        json::required("net_minor", &SupplierPurchases::net_minor));
}

struct PurchasesReport {
    std::string currency;
    CalendarDate from;
    CalendarDate to;
    std::vector<SupplierPurchases> rows;
    std::int64_t received_minor = 0;
    std::int64_t returned_minor = 0;
    std::int64_t tax_minor = 0;
};

constexpr auto json_record(const PurchasesReport*) {
    return json::record("PurchasesReport", json::required("currency", &PurchasesReport::currency),
                        json::required("from", &PurchasesReport::from), json::required("to", &PurchasesReport::to),
                        json::required("rows", &PurchasesReport::rows),
                        json::required("received_minor", &PurchasesReport::received_minor),
                        json::required("returned_minor", &PurchasesReport::returned_minor),
                        json::required("tax_minor", &PurchasesReport::tax_minor));
}

// Returns count by their own date, so goods delivered before the period can still lower a
// supplier's net within it.
PurchasesReport load_purchases_report(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view code,
                                      const ReportPeriod& period);

}  // namespace tarvenel::store::reports
