/*
 * Turns a fiscal document and a seller profile into the gateway's invoice and writes that invoice
 * as JSON. Mapping checks the document, splits each line into net and VAT, adds the totals from
 * those same line values and reports problems as a DocumentError. Amounts are whole minor units
 * until they are formatted as text. The writers append to one shared string, with nested objects
 * written in place, so members must be written in sequence and each object closed.
 */
#include "tarvenel/mra/einvoice.hpp"

#include <fmt/format.h>

#include <chrono>

#include "tarvenel/base/json_string.hpp"
#include "tarvenel/money/money.hpp"
#include "tarvenel/text/unicode.hpp"
#include "tarvenel/pricing/vat.hpp"

namespace tarvenel::mra {

namespace {

// Writes `"key":"value"` members, with the commas between them.
class ObjectWriter {
  public:
    explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
    ObjectWriter& text(std::string_view key, std::string_view value) {
        start(key);
        append_json_string(out_, value);
        return *this;
    }
    // Writes the key and returns the output, to which the caller must append exactly one complete
    // JSON value before using the writer again.
    std::string& raw(std::string_view key) {
        start(key);
        return out_;
    }
    void close() { out_ += '}'; }

  private:
    // The comma goes in front of each member except the first, so no trailing comma has to be
    // removed at the end.
    void start(std::string_view key) {
        if (!first_) out_ += ',';
        first_ = false;
        append_json_string(out_, key);
        out_ += ':';
    }
    std::string& out_;
    bool first_ = true;
};

// Quantities and amounts are JSON strings here, not numbers, so the text made by the mapping is
// sent unchanged.
void serialize_item(const EInvoiceItem& i, std::string& out) {
    ObjectWriter w(out);
    w.text("itemNo", i.itemNo)
        .text("taxCode", i.taxCode)
        .text("nature", i.nature)
        .text("productCodeMra", i.productCodeMra)
        .text("productCodeOwn", i.productCodeOwn)
        .text("itemDesc", i.itemDesc)
        .text("quantity", i.quantity)
        .text("unitPrice", i.unitPrice)
        .text("discount", i.discount)
        .text("discountedValue", i.discountedValue)
        .text("amtWoVatCur", i.amtWoVatCur)
        .text("amtWoVatMur", i.amtWoVatMur)
        .text("vatAmt", i.vatAmt)
        .text("totalPrice", i.totalPrice);
    w.close();
}

}  // namespace

void serialize_einvoice_seller(const EInvoiceSeller& s, std::string& out) {
    ObjectWriter w(out);
    w.text("name", s.name)
        .text("tradeName", s.tradeName)
        .text("tan", s.tan)
        .text("brn", s.brn)
        .text("businessAddr", s.businessAddr)
        .text("businessPhoneNo", s.businessPhoneNo)
        .text("ebsCounterNo", s.ebsCounterNo)
        .text("cashierID", s.cashierID);
    w.close();
}

void serialize_einvoice_buyer(const EInvoiceBuyer& b, std::string& out) {
    ObjectWriter w(out);
    w.text("name", b.name)
        .text("tan", b.tan)
        .text("brn", b.brn)
        .text("businessAddr", b.businessAddr)
        .text("buyerType", b.buyerType)
        .text("nic", b.nic);
    w.close();
}

void serialize_einvoice_items(const std::vector<EInvoiceItem>& items, std::string& out) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        serialize_item(items[i], out);
    }
    out += ']';
}

void serialize_einvoice(const EInvoice& v, std::string& out) {
    ObjectWriter w(out);
    w.text("invoiceCounter", v.invoiceCounter)
        .text("transactionType", v.transactionType)
        .text("personType", v.personType)
        .text("invoiceTypeDesc", v.invoiceTypeDesc)
        .text("currency", v.currency)
        .text("invoiceIdentifier", v.invoiceIdentifier)
        .text("invoiceRefIdentifier", v.invoiceRefIdentifier)
        .text("previousNoteHash", v.previousNoteHash)
        .text("reasonStated", v.reasonStated)
        .text("totalVatAmount", v.totalVatAmount)
        .text("totalAmtWoVatCur", v.totalAmtWoVatCur)
        .text("totalAmtWoVatMur", v.totalAmtWoVatMur)
        .text("discountTotalAmount", v.discountTotalAmount)
        .text("totalAmtPaid", v.totalAmtPaid)
        .text("invoiceTotal", v.invoiceTotal)
        .text("dateTimeInvoiceIssued", v.dateTimeInvoiceIssued);
    // The argument is evaluated before the call, so the key is already in the string when the
    // nested object starts. That object uses its own writer with its own comma state, and w can
    // carry on with salesTransactions afterwards.
    serialize_einvoice_seller(v.seller, w.raw("seller"));
    serialize_einvoice_buyer(v.buyer, w.raw("buyer"));
    serialize_einvoice_items(v.itemList, w.raw("itemList"));
    w.text("salesTransactions", v.salesTransactions);
    w.close();
}

void serialize_einvoices(const std::vector<EInvoice>& invoices, std::string& out) {
    out += '[';
    for (std::size_t i = 0; i < invoices.size(); ++i) {
        if (i > 0) out += ',';
        serialize_einvoice(invoices[i], out);
    }
    out += ']';
}

std::string einvoice_json(const EInvoice& invoice) {
    std::string out;
    serialize_einvoice(invoice, out);
    return out;
}

// Gives an array even for a single invoice, and "[]" for none, whereas einvoice_json gives a bare
// object.
std::string einvoices_json(const std::vector<EInvoice>& invoices) {
    std::string out;
    serialize_einvoices(invoices, out);
    return out;
}

// ---- Mapping ------------------------------------------------------------------------------------

std::string DocumentError::message() const {
    switch (kind) {
        case Kind::rate_mismatch:
            return fmt::format(
                "a {} supply cannot carry a rate of {} bps \u2014 one of the two is wrong, and either way the VAT "
                "would be misdeclared",
                label(treatment), rate_bps);
        case Kind::missing_reference:
            return fmt::format("a {} must reference the invoiceIdentifier of an already-fiscalised invoice",
                               invoice_type);
        case Kind::money:
            return fmt::format("money error: {}", money_text);
        case Kind::no_lines:
            break;
    }
    return "a document needs at least one line";
}

namespace {

std::string_view invoice_type(DocumentKind kind) {
    switch (kind) {
        case DocumentKind::debit_note:
            return "DRN";
        case DocumentKind::credit_note:
            return "CRN";
        case DocumentKind::proforma:
            return "PRF";
        case DocumentKind::training:
            return "TRN";
        case DocumentKind::invoice:
            break;
    }
    return "STD";
}

// Gives the date as eight digits, a space and the time, padded with zeros, so five past nine reads
// 09:05:00. No time zone offset is added.
std::string issued_text(Instant at) {
    using namespace std::chrono;
    // floor rounds towards the past, also for times before the epoch, so the time of day never
    // comes out negative. Fractions of a second are dropped.
    const auto secs = floor<seconds>(at);
    const auto day = floor<days>(secs);
    const year_month_day ymd{day};
    const hh_mm_ss hms{secs - day};
    return fmt::format("{:04}{:02}{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                       hms.minutes().count(), hms.seconds().count());
}

// Text made only of white space counts as missing, so it cannot turn a buyer into a business.
bool blank(const std::optional<std::string>& text) { return !text || unicode::trim(*text).empty(); }

}  // namespace

// The till splits its lines with the same engine, so a line the till priced exactly maps exactly.
VatSplit split_vat(std::int64_t gross_minor, std::int32_t rate_bps) {
    pricing::VatSplit split;
    switch (pricing::split_vat(gross_minor, rate_bps, split)) {
        case pricing::Status::ok:
            return {split.net, split.vat, split.exact};
        case pricing::Status::division_by_zero:
            throw money::MoneyError::division_by_zero();
        default:
            throw money::MoneyError::overflow();
    }
}

// Looks for parts of words in any ASCII case, and the order of the tests decides when several
// match. "Credit card" contains both "credit" and "card" and must come out as CARD, so that test
// is first. A method that matches nothing is sent as CASH.
std::string_view payment_mode(std::string_view method) {
    std::string lower(method);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const auto has = [&](std::string_view part) { return lower.find(part) != std::string::npos; };
    if (has("card")) return "CARD";
    // A sale on the customer's account is a credit sale: sending it as cash would declare money
    // that was never received.
    if (has("credit") || has("account")) return "CREDIT";
    if (has("bank") || has("upi") || has("wallet")) return "BANK";
    return "CASH";
}

// Maps one document without changing it. The first problem found ends the work with an error, so a
// caller never gets a partly filled invoice. A line whose split is not exact is no error: it is
// still mapped, and its index is noted.
Result<MappedInvoice, DocumentError> map_sale_document(const FiscalDocument& doc, const FiscalProfile& profile) {
    if (doc.lines.empty()) return DocumentError::no_lines();
    if ((doc.kind == DocumentKind::debit_note || doc.kind == DocumentKind::credit_note) && !doc.reference_number) {
        return DocumentError::missing_reference(std::string(invoice_type(doc.kind)));
    }

    MappedInvoice out;
    EInvoice& inv = out.invoice;
    std::int64_t total_net = 0, total_vat = 0, total_gross = 0, total_discount = 0;
    try {
        for (std::size_t i = 0; i < doc.lines.size(); ++i) {
            const FiscalLine& line = doc.lines[i];
            // A treatment that calls for a rate must have one above zero, and the others must have
            // none. Checking this before the split keeps a contradictory line out of the totals.
            if (needs_positive_rate(line.treatment) != (line.rate_bps > 0)) {
                return DocumentError::rate_mismatch(line.treatment, line.rate_bps);
            }
            const VatSplit split = split_vat(line.gross.minor, line.rate_bps);
            // These indexes count from 0, while itemNo in the invoice counts from 1.
            if (!split.exact) out.unsatisfied_lines.push_back(i);

            std::string quantity = "1";
            std::int64_t unit_price = split.net;
            // Only a positive whole quantity is written as such: 3000 becomes "3". Anything else,
            // such as 1500 for a weighed item, is sent as quantity 1 with the full net as its unit
            // price.
            if (line.qty_milli > 0 && line.qty_milli % 1000 == 0) {
                const std::int64_t units = line.qty_milli / 1000;
                quantity = std::to_string(units);
                // Integer division drops the remainder, so a net of 10000 over 3 units gives 3333.
                // The line and invoice totals use split.net and are not affected.
                unit_price = split.net / units;
            }

            if (line.gross.currency != doc.currency) {
                // Thrown and caught within this function, so a wrong currency takes the same way
                // out as an overflow or a failed split.
                throw money::MoneyError::currency_mismatch(doc.currency, line.gross.currency);
            }
            // The totals are sums of the line values and not a split of the total gross, so they
            // agree with the items listed. Lines split as 10000 plus 1500 and 10000 plus 0 give
            // 20000 net, 1500 VAT and 21500 gross.
            total_net = money::checked_add(total_net, split.net);
            total_vat = money::checked_add(total_vat, split.vat);
            total_gross = money::checked_add(total_gross, line.gross.minor);
            if (line.discount.currency != doc.currency) {
                throw money::MoneyError::currency_mismatch(doc.currency, line.discount.currency);
            }
            // Discounts are reported and summed but not subtracted here, so they leave net, VAT
            // and gross unchanged.
            total_discount = money::checked_add(total_discount, line.discount.minor);

            const std::string net_text = money::format_minor(split.net);
            inv.itemList.push_back(EInvoiceItem{
                .itemNo = std::to_string(i + 1),
                .taxCode = profile.tax_codes.code_for(line.treatment),
                .nature = line.nature,
                .productCodeMra = line.product_code_mra.value_or(""),
                .productCodeOwn = line.sku.value_or(""),
                .itemDesc = line.description,
                .quantity = quantity,
                .unitPrice = money::format_minor(unit_price),
                .discount = money::format_minor(line.discount.minor),
                .discountedValue = net_text,
                .amtWoVatCur = net_text,
                .amtWoVatMur = net_text,
                .vatAmt = money::format_minor(split.vat),
                .totalPrice = money::format_minor(line.gross.minor),
            });
        }
    } catch (const money::MoneyError& e) {
        return DocumentError::money(e.what());
    }

    inv.invoiceCounter = doc.invoice_counter;
    inv.invoiceIdentifier = doc.number;
    inv.invoiceTypeDesc = std::string(invoice_type(doc.kind));
    inv.currency = std::string(money::to_string(doc.currency));
    // Optional values that are absent are sent as empty strings, so the JSON has the same members
    // for each document.
    inv.invoiceRefIdentifier = doc.reference_number.value_or("");
    inv.previousNoteHash = doc.previous_note_hash.value_or("");
    inv.reasonStated = doc.reason.value_or("");
    inv.totalVatAmount = money::format_minor(total_vat);
    inv.totalAmtWoVatCur = inv.totalAmtWoVatMur = money::format_minor(total_net);
    inv.discountTotalAmount = money::format_minor(total_discount);
    inv.totalAmtPaid = inv.invoiceTotal = money::format_minor(total_gross);
    inv.dateTimeInvoiceIssued = issued_text(doc.issued_at);

    // B2B follows the identifier the buyer has (TAN, else BRN); only a real TAN makes the buyer
    // VAT-registered, a BRN alone does not.
    inv.transactionType = "B2C";
    // B2C and NVTR are the starting values, and they stand for a sale without a buyer.
    inv.buyer.buyerType = "NVTR";
    if (doc.buyer) {
        const Buyer& b = *doc.buyer;
        const std::optional<std::string>& identifier = b.tan ? b.tan : b.brn;
        if (!blank(identifier)) inv.transactionType = "B2B";
        if (!blank(b.tan)) inv.buyer.buyerType = "VATR";
        inv.buyer.name = b.name;
        inv.buyer.tan = b.tan.value_or("");
        inv.buyer.brn = b.brn.value_or("");
        inv.buyer.businessAddr = b.addr.value_or("");
        inv.buyer.nic = b.nic.value_or("");
    }
    inv.personType = "VATR";

    const Seller& s = profile.seller;
    // Filled by position, unlike the items above, so the order here must follow the struct. Only
    // the cashier comes from the document, and the rest is the profile's seller.
    inv.seller = EInvoiceSeller{s.legal_name,
                                s.trade_name,
                                s.tan,
                                s.brn,
                                s.business_addr,
                                s.business_phone,
                                s.ebs_counter_no,
                                doc.cashier.value_or("")};
    inv.salesTransactions = std::string(payment_mode(doc.tender_method));
    return out;
}

}  // namespace tarvenel::mra
