#pragma once
// Bills: a till settles a bill on its own side and posts it once (again only when the answer was
// lost); the store server checks it, numbers it from the till's series and records it with its
// lines, taxes, tenders, stock movements, fiscal entry and outbox record in one transaction. A
// repeat with the same client reference answers the document already recorded. Credit notes take
// back goods of an earlier bill, never more than is left of a line.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/session.hpp"
#include "db/db.hpp"
#include "tarvenel/base/json.hpp"
#include "tarvenel/base/time.hpp"
#include "tarvenel/base/uuid.hpp"

namespace tarvenel::store::sales {

// The text domains of the document tables; the tables' checks hold them, the body carries text.
enum class DocumentKind { tax_invoice, bill_of_supply, credit_note, debit_note, proforma, training };
enum class ReturnDisposition { restock, damaged, expired };
enum class TenderMethod { cash, card, upi, wallet, gift_card, store_credit, loyalty_points, meal_voucher, account };
enum class TaxComponent { CGST, SGST, UTGST, IGST, CESS, VAT, LEVY };

inline constexpr std::string_view DOCUMENT_KINDS[] = {"tax_invoice", "bill_of_supply", "credit_note",
                                                      "debit_note",  "proforma",       "training"};
inline constexpr std::string_view RETURN_DISPOSITIONS[] = {"restock", "damaged", "expired"};
inline constexpr std::string_view TENDER_METHODS[] = {
    "cash", "card", "upi", "wallet", "gift_card", "store_credit", "loyalty_points", "meal_voucher", "account"};
inline constexpr std::string_view TAX_COMPONENTS[] = {"CGST", "SGST", "UTGST", "IGST", "CESS", "VAT", "LEVY"};

constexpr std::string_view kind_text(DocumentKind kind) { return DOCUMENT_KINDS[static_cast<std::size_t>(kind)]; }

struct TaxSubmission {
    std::string component{};
    std::int32_t rate_bps = 0;
    std::int64_t amount_minor = 0;
};

struct LineSubmission {
    std::string sku{};
    std::string description{};
    std::int64_t qty_milli = 0;
    std::string uom{};
    std::int64_t unit_price_minor = 0;
    std::int64_t discount_minor = 0;
    std::int64_t taxable_minor = 0;
    std::int64_t tax_minor = 0;
    std::int64_t gross_minor = 0;
    std::vector<TaxSubmission> taxes{};
    std::optional<std::int32_t> reverses_line_no{};
    std::optional<std::string> return_disposition{};
    std::optional<std::string> promotion_code{};
    // The part of discount_minor given by hand at the till; the rest is the promotion's.
    std::optional<std::int64_t> manual_discount_minor{};
};

struct TenderSubmission {
    std::string method{};
    std::int64_t amount_minor = 0;
    std::string currency{};
    std::optional<std::int64_t> tendered_minor{};
    std::optional<std::string> tendered_currency{};
    std::optional<std::string> reference{};
    std::optional<std::string> masked{};
    std::optional<std::string> idempotency_key{};
};

struct FiscalSubmission {
    std::string jurisdiction{};
    std::string payload{};
    std::string payload_hash{};
};

struct BillSubmission {
    Uuid client_ref{};
    std::string store_code{};
    std::string till_code{};
    std::string kind{};
    Instant issued_at{};
    std::string fiscal_year{};
    std::optional<std::string> number{};
    std::string currency{};
    std::optional<std::string> customer_reg_id{};
    std::optional<Uuid> customer_id{};
    std::optional<Uuid> shift_id{};
    std::optional<std::string> reverses_number{};
    std::vector<LineSubmission> lines{};
    std::vector<TenderSubmission> tenders{};
    std::int64_t taxable_minor = 0;
    std::int64_t tax_minor = 0;
    std::int64_t gross_minor = 0;
    std::int64_t round_off_minor = 0;
    std::int64_t payable_minor = 0;
    std::optional<FiscalSubmission> fiscal{};
};

struct RecordedBill {
    Uuid document_id{};
    std::string number{};
    std::optional<std::string> fiscal_state{};
    bool duplicate = false;
};

struct ReturnableTax {
    std::string component{};
    std::int32_t rate_bps = 0;
    std::int64_t amount_minor = 0;
};

struct ReturnableLine {
    std::int32_t line_no = 0;
    std::string sku{};
    std::string description{};
    std::string uom{};
    std::int64_t qty_milli = 0;
    std::int64_t returned_milli = 0;
    std::int64_t returnable_milli = 0;
    std::int64_t unit_price_minor = 0;
    std::int64_t taxable_minor = 0;
    std::int64_t tax_minor = 0;
    std::int64_t gross_minor = 0;
    std::vector<ReturnableTax> taxes{};
};

struct ReturnableBill {
    std::string number{};
    Instant issued_at{};
    std::string currency{};
    std::int64_t age_days = 0;
    bool fully_returned = false;
    std::vector<ReturnableLine> lines{};
};

// A recorded document read back for showing or reprinting. Its members are kept in name order
// here and in their descriptions: the bill has always been answered with its keys sorted, and the
// till's reprint reads it so.
struct BillTax {
    std::int64_t amount_minor = 0;
    std::string component{};
    std::int32_t rate_bps = 0;
};

struct BillLine {
    std::string description{};
    std::int64_t discount_minor = 0;
    std::int64_t gross_minor = 0;
    std::int32_t line_no = 0;
    std::optional<std::int64_t> manual_discount_minor{};
    std::optional<std::string> promotion_code{};
    std::int64_t qty_milli = 0;
    std::int64_t tax_minor = 0;
    std::int64_t taxable_minor = 0;
    std::vector<BillTax> taxes{};
    std::string treatment{};
    std::int64_t unit_price_minor = 0;
    std::string uom{};
};

struct BillTender {
    std::int64_t amount_minor = 0;
    std::optional<std::string> masked{};
    std::string method{};
    std::optional<std::string> reference{};
    std::optional<std::int64_t> tendered_minor{};
};

struct BillCustomer {
    std::string address{};
    std::optional<std::string> brn{};
    std::string buyer_type{};
    std::optional<std::string> email{};
    Uuid id{};
    std::string name{};
    std::optional<std::string> phone{};
    std::optional<std::string> tan{};
};

struct Bill {
    std::optional<std::string> authority_ref{};
    std::optional<std::string> cashier{};
    std::string currency{};
    std::optional<BillCustomer> customer{};
    std::optional<std::string> fiscal_state{};
    std::int64_t gross_minor = 0;
    Instant issued_at{};
    std::string kind{};
    std::vector<BillLine> lines{};
    std::string number{};
    std::int64_t payable_minor = 0;
    std::optional<std::string> qr_payload{};
    std::optional<std::string> receipt_warning{};
    std::optional<std::string> reverses{};
    std::int64_t round_off_minor = 0;
    std::int64_t tax_minor = 0;
    std::int64_t taxable_minor = 0;
    std::vector<BillTender> tenders{};
    std::optional<std::string> till_code{};
};

struct SeriesQuery {
    std::string fiscal_year{};
};

struct TillSeriesReply {
    std::string fiscal_year{};
    std::int32_t next_sequence = 1;
};

constexpr auto json_record(const TaxSubmission*) {
    return json::record("TaxSubmission", json::required("component", &TaxSubmission::component),
                        json::required("rate_bps", &TaxSubmission::rate_bps),
                        json::required("amount_minor", &TaxSubmission::amount_minor));
}

constexpr auto json_record(const LineSubmission*) {
    return json::record(
        "LineSubmission", json::required("sku", &LineSubmission::sku),
        json::required("description", &LineSubmission::description),
        json::defaulted("qty_milli", &LineSubmission::qty_milli), json::required("uom", &LineSubmission::uom),
        json::required("unit_price_minor", &LineSubmission::unit_price_minor),
        json::defaulted("discount_minor", &LineSubmission::discount_minor),
        json::required("taxable_minor", &LineSubmission::taxable_minor),
        json::required("tax_minor", &LineSubmission::tax_minor),
        json::required("gross_minor", &LineSubmission::gross_minor), json::defaulted("taxes", &LineSubmission::taxes),
        json::optional("reverses_line_no", &LineSubmission::reverses_line_no),
        json::optional("return_disposition", &LineSubmission::return_disposition),
        json::optional("promotion_code", &LineSubmission::promotion_code),
        json::optional("manual_discount_minor", &LineSubmission::manual_discount_minor));
}

constexpr auto json_record(const TenderSubmission*) {
    return json::record("TenderSubmission", json::required("method", &TenderSubmission::method),
                        json::required("amount_minor", &TenderSubmission::amount_minor),
                        json::required("currency", &TenderSubmission::currency),
                        json::optional("tendered_minor", &TenderSubmission::tendered_minor),
                        json::optional("tendered_currency", &TenderSubmission::tendered_currency),
                        json::optional("reference", &TenderSubmission::reference),
                        json::optional("masked", &TenderSubmission::masked),
                        json::optional("idempotency_key", &TenderSubmission::idempotency_key));
}

// The payload is the till's invoice for the gateway, as long as its lines make it (the body's own
// size limit bounds it).
constexpr auto json_record(const FiscalSubmission*) {
    return json::record("FiscalSubmission", json::required("jurisdiction", &FiscalSubmission::jurisdiction),
                        json::required("payload", &FiscalSubmission::payload).unbounded(),
                        json::required("payload_hash", &FiscalSubmission::payload_hash));
}

constexpr auto json_record(const BillSubmission*) {
    return json::record(
        "BillSubmission", json::required("client_ref", &BillSubmission::client_ref),
        json::required("store_code", &BillSubmission::store_code),
        json::required("till_code", &BillSubmission::till_code), json::required("kind", &BillSubmission::kind),
        json::required("issued_at", &BillSubmission::issued_at),
        json::required("fiscal_year", &BillSubmission::fiscal_year), json::optional("number", &BillSubmission::number),
        json::required("currency", &BillSubmission::currency),
        json::optional("customer_reg_id", &BillSubmission::customer_reg_id),
        json::optional("customer_id", &BillSubmission::customer_id),
        json::optional("shift_id", &BillSubmission::shift_id),
        json::optional("reverses_number", &BillSubmission::reverses_number),
        json::required("lines", &BillSubmission::lines), json::required("tenders", &BillSubmission::tenders),
        json::required("taxable_minor", &BillSubmission::taxable_minor),
        json::required("tax_minor", &BillSubmission::tax_minor),
        json::required("gross_minor", &BillSubmission::gross_minor),
        json::required("round_off_minor", &BillSubmission::round_off_minor),
        json::required("payable_minor", &BillSubmission::payable_minor),
        json::optional("fiscal", &BillSubmission::fiscal));
}

constexpr auto json_record(const RecordedBill*) {
    return json::record("RecordedBill", json::required("document_id", &RecordedBill::document_id),
                        json::required("number", &RecordedBill::number),
                        json::optional("fiscal_state", &RecordedBill::fiscal_state),
                        json::required("duplicate", &RecordedBill::duplicate));
}

constexpr auto json_record(const ReturnableTax*) {
    return json::record("ReturnableTax", json::required("component", &ReturnableTax::component),
                        json::required("rate_bps", &ReturnableTax::rate_bps),
                        json::required("amount_minor", &ReturnableTax::amount_minor));
}

constexpr auto json_record(const ReturnableLine*) {
    return json::record(
        "ReturnableLine", json::required("line_no", &ReturnableLine::line_no),
        json::required("sku", &ReturnableLine::sku), json::required("description", &ReturnableLine::description),
        json::required("uom", &ReturnableLine::uom), json::required("qty_milli", &ReturnableLine::qty_milli),
        json::required("returned_milli", &ReturnableLine::returned_milli),
        json::required("returnable_milli", &ReturnableLine::returnable_milli),
        json::required("unit_price_minor", &ReturnableLine::unit_price_minor),
        json::required("taxable_minor", &ReturnableLine::taxable_minor),
        json::required("tax_minor", &ReturnableLine::tax_minor),
        json::required("gross_minor", &ReturnableLine::gross_minor), json::required("taxes", &ReturnableLine::taxes));
}

constexpr auto json_record(const ReturnableBill*) {
    return json::record("ReturnableBill", json::required("number", &ReturnableBill::number),
                        json::required("issued_at", &ReturnableBill::issued_at),
                        json::required("currency", &ReturnableBill::currency),
                        json::required("age_days", &ReturnableBill::age_days),
                        json::required("fully_returned", &ReturnableBill::fully_returned),
                        json::required("lines", &ReturnableBill::lines));
}

constexpr auto json_record(const BillTax*) {
    return json::record("BillTax", json::required("amount_minor", &BillTax::amount_minor),
                        json::required("component", &BillTax::component),
                        json::required("rate_bps", &BillTax::rate_bps));
}

constexpr auto json_record(const BillLine*) {
    return json::record(
        "BillLine", json::required("description", &BillLine::description),
        json::required("discount_minor", &BillLine::discount_minor),
        json::required("gross_minor", &BillLine::gross_minor), json::required("line_no", &BillLine::line_no),
        json::optional("manual_discount_minor", &BillLine::manual_discount_minor),
        json::optional("promotion_code", &BillLine::promotion_code), json::required("qty_milli", &BillLine::qty_milli),
        json::required("tax_minor", &BillLine::tax_minor), json::required("taxable_minor", &BillLine::taxable_minor),
        json::required("taxes", &BillLine::taxes), json::required("treatment", &BillLine::treatment),
        json::required("unit_price_minor", &BillLine::unit_price_minor), json::required("uom", &BillLine::uom));
}

constexpr auto json_record(const BillTender*) {
    return json::record("BillTender", json::required("amount_minor", &BillTender::amount_minor),
                        json::optional("masked", &BillTender::masked), json::required("method", &BillTender::method),
                        json::optional("reference", &BillTender::reference),
                        json::optional("tendered_minor", &BillTender::tendered_minor));
}

constexpr auto json_record(const BillCustomer*) {
    return json::record(
        "BillCustomer", json::required("address", &BillCustomer::address), json::optional("brn", &BillCustomer::brn),
        json::required("buyer_type", &BillCustomer::buyer_type), json::optional("email", &BillCustomer::email),
        json::required("id", &BillCustomer::id), json::required("name", &BillCustomer::name),
        json::optional("phone", &BillCustomer::phone), json::optional("tan", &BillCustomer::tan));
}

constexpr auto json_record(const Bill*) {
    return json::record(
        "Bill", json::optional("authority_ref", &Bill::authority_ref), json::optional("cashier", &Bill::cashier),
        json::required("currency", &Bill::currency), json::optional("customer", &Bill::customer),
        json::optional("fiscal_state", &Bill::fiscal_state), json::required("gross_minor", &Bill::gross_minor),
        json::required("issued_at", &Bill::issued_at), json::required("kind", &Bill::kind),
        json::required("lines", &Bill::lines), json::required("number", &Bill::number),
        json::required("payable_minor", &Bill::payable_minor), json::optional("qr_payload", &Bill::qr_payload),
        json::optional("receipt_warning", &Bill::receipt_warning), json::optional("reverses", &Bill::reverses),
        json::required("round_off_minor", &Bill::round_off_minor), json::required("tax_minor", &Bill::tax_minor),
        json::required("taxable_minor", &Bill::taxable_minor), json::required("tenders", &Bill::tenders),
        json::optional("till_code", &Bill::till_code));
}

constexpr auto json_record(const SeriesQuery*) {
    return json::record("SeriesQuery", json::required("fiscal_year", &SeriesQuery::fiscal_year));
}

constexpr auto json_record(const TillSeriesReply*) {
    return json::record("TillSeriesReply", json::required("fiscal_year", &TillSeriesReply::fiscal_year),
                        json::required("next_sequence", &TillSeriesReply::next_sequence));
}

// The checks that need no data, in their order; the first that fails throws. A proforma without
// a tender passes after the totals: nothing further applies to it.
void check_bill(const BillSubmission& bill);

// The session's till, when it has one, is the only till it may post for (403 otherwise).
void check_bill_till(const Session& session, const BillSubmission& bill);

// The sum of the tenders whose method is exactly `account`; 128 bits wide, so that an overflow
// can be seen.
__extension__ typedef __int128 Wide;
Wide account_tender_total(const std::vector<TenderSubmission>& tenders);

// A 128-bit figure in decimal.
std::string wide_text(Wide value);

// 1000 as "1", 1250 as "1.250": quantities in the messages of the return checks.
std::string quantity_text(Wide qty_milli);

// How the store composes the numbers of its bills (read with the store and till).
struct InvoiceSettings {
    std::optional<std::string> prefix{};  // none: the store code, upper-cased
    std::int32_t digits = 6;
};

struct BillNumber {
    std::string number{};
    std::int32_t sequence = 0;  // the series moves to one past it, never down
};

// The number of the bill, once the till's series for the year is locked and read (`next`, its
// next sequence): the till's own number or the next one composed. The caller raises the series
// past `sequence` with the document's own insert; a sequence the series cannot move past is
// refused here, before anything else is written.
BillNumber assign_bill_number(std::int32_t next, std::string_view store_code, std::string_view till_code,
                              std::string_view fiscal_year, const std::optional<std::string>& number,
                              const InvoiceSettings& settings);

RecordedBill record_bill(db::Database& pool, const Session& session, const BillSubmission& bill);

// The readers below find the document or the till within `tenant` (the signed-in person's;
// another tenant's is unknown), or in every tenant without one.

// The document with that exact number; 404 document.
Bill load_bill(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view number);

// What is left to return of each line of a tax invoice or bill of supply; 404 bill.
ReturnableBill write_returnable_bill(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view number);

TillSeriesReply load_till_series(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view store_code,
                                 std::string_view till_code, const SeriesQuery& query);

}  // namespace tarvenel::store::sales
