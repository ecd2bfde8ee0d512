#pragma once
// The gateway's invoice model, its exact JSON text, and the mapping of a sale document onto it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvenel/money/money.hpp"
#include "tarvenel/mra/result.hpp"
#include "tarvenel/mra/types.hpp"

namespace tarvenel::mra {

// Every field is text, none optional: the gateway wants every key, every value a string.
struct EInvoiceSeller {
    std::string name, tradeName, tan, brn, businessAddr, businessPhoneNo, ebsCounterNo, cashierID;
};

struct EInvoiceBuyer {
    std::string name, tan, brn, businessAddr, buyerType, nic;
};

struct EInvoiceItem {
    std::string itemNo, taxCode, nature, productCodeMra, productCodeOwn, itemDesc, quantity, unitPrice, discount,
        discountedValue, amtWoVatCur, amtWoVatMur, vatAmt, totalPrice;
};

struct EInvoice {
    std::string invoiceCounter, transactionType, personType, invoiceTypeDesc, currency, invoiceIdentifier,
        invoiceRefIdentifier, previousNoteHash, reasonStated, totalVatAmount, totalAmtWoVatCur, totalAmtWoVatMur,
        discountTotalAmount, totalAmtPaid, invoiceTotal, dateTimeInvoiceIssued;
    EInvoiceSeller seller;
    EInvoiceBuyer buyer;
    std::vector<EInvoiceItem> itemList;
    std::string salesTransactions;
};

void serialize_einvoice_seller(const EInvoiceSeller& seller, std::string& out);
void serialize_einvoice_buyer(const EInvoiceBuyer& buyer, std::string& out);
void serialize_einvoice_items(const std::vector<EInvoiceItem>& items, std::string& out);
// Compact JSON in the fixed member order; appended to `out`.
void serialize_einvoice(const EInvoice& invoice, std::string& out);
// "[" invoices joined by "," "]"; "[]" for none.
void serialize_einvoices(const std::vector<EInvoice>& invoices, std::string& out);

std::string einvoice_json(const EInvoice& invoice);
std::string einvoices_json(const std::vector<EInvoice>& invoices);

struct DocumentError {
    enum class Kind : std::uint8_t { rate_mismatch, missing_reference, money, no_lines };
    Kind kind = Kind::no_lines;
    VatTreatment treatment = VatTreatment::standard_rated;  // rate_mismatch
    std::int32_t rate_bps = 0;                              // rate_mismatch
    std::string invoice_type;                               // missing_reference: "DRN" or "CRN"
    std::string money_text;                                 // money: the money error's own text

    static DocumentError no_lines() { return {}; }
    static DocumentError rate_mismatch(VatTreatment treatment, std::int32_t rate_bps) {
        DocumentError e;
        e.kind = Kind::rate_mismatch;
        e.treatment = treatment;
        e.rate_bps = rate_bps;
        return e;
    }
    static DocumentError missing_reference(std::string invoice_type) {
        DocumentError e;
        e.kind = Kind::missing_reference;
        e.invoice_type = std::move(invoice_type);
        return e;
    }
    static DocumentError money(std::string text) {
        DocumentError e;
        e.kind = Kind::money;
        e.money_text = std::move(text);
        return e;
    }

    std::string message() const;
};

struct MappedInvoice {
    EInvoice invoice;
    std::vector<std::size_t> unsatisfied_lines;  // zero-based, ascending: lines without an exact split
};

// Pure: the same inputs give the same invoice.
Result<MappedInvoice, DocumentError> map_sale_document(const FiscalDocument& document, const FiscalProfile& profile);

// The split of a VAT-inclusive gross at a rate, as the mapper does it; exposed for its tests and
// for the certification documents.
struct VatSplit {
    std::int64_t net = 0;
    std::int64_t vat = 0;
    bool exact = true;
};
// Throws money::MoneyError on overflow or a zero divisor.
VatSplit split_vat(std::int64_t gross_minor, std::int32_t rate_bps);

// "CASH", "CARD", "CREDIT" or "BANK" from a tender method.
std::string_view payment_mode(std::string_view method);

}  // namespace tarvenel::mra
