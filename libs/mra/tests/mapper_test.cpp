/*
 * Checks how a VAT-inclusive amount is split into net and VAT, and how a sale document becomes a
 * gateway invoice or is refused with an exact message. Three helpers build a fixed seller, a line
 * and a document; the mapping tests alter just the fields they are about and pass the result to
 * map_sale_document, so an expectation can be traced back to a few inputs. The parameterised
 * suites pair a case struct with a table of values, and the test body reads its case through
 * GetParam. Texts are compared whole, so a reworded message or a changed number format fails here.
 */
#include <gtest/gtest.h>

#include <limits>

#include "tarvenel/mra/einvoice.hpp"

namespace tarvenel::mra {
namespace {

using money::Currency;
using money::Money;

// The seller's values are positional, so reordering that struct's fields would move them without
// an error; the last one, "1", is what MapsALineIntoItemAndTotals expects as ebsCounterNo.
// tax_codes stays at its default, which the code_mra column of RateCase relies on.
FiscalProfile sunrise_profile() {
    FiscalProfile p;
    p.endpoint = "http://127.0.0.1:1";
    p.seller = {"Sunrise Ltd", "Sunrise", "T123", "C456", "1 Royal Rd", "2301234", "1"};
    return p;
}

FiscalLine line(std::int64_t gross, std::int32_t rate = 1500, VatTreatment t = VatTreatment::standard_rated,
                std::int64_t qty_milli = 1000) {
    FiscalLine l;
    l.description = "Tea";
    l.sku = "SKU-1";
    l.gross = Money{gross, Currency::MUR};
    l.discount = Money{0, Currency::MUR};
    l.qty_milli = qty_milli;
    l.rate_bps = rate;
    l.treatment = t;
    return l;
}

// Kind, buyer, cashier, tender method and reference stay at their defaults, so the tests cover
// those too: with no kind set the mapper answers STD.
FiscalDocument document(std::vector<FiscalLine> lines) {
    FiscalDocument d;
    d.number = "T01-000042";
    d.invoice_counter = "7";
    d.lines = std::move(lines);
    d.issued_at = Instant{std::chrono::seconds{1772352309}};  // 2026-03-01 08:05:09 UTC
    return d;
}

// exact says whether some candidate base reproduced the gross. Even where it is false, net + vat
// must equal the gross, as in 10 + 1 = 11.
struct SplitCase {
    std::int64_t gross;
    std::int32_t rate;
    std::int64_t net;
    std::int64_t vat;
    bool exact;
};

class VatSplitTable : public ::testing::TestWithParam<SplitCase> {};

// Traced for 11 at 1500 bps: 11 * 10000 / 11500 = 9.57 rounds to 10, whose VAT of 1.5 rounds to 2
// and gives 12. The bases 9, 11, 8 and 12 give 10, 13, 9 and 14, so the split falls back to net 10
// with the remaining 1 as VAT. For 100 the rounded base 87 fits at once, since 13.05 rounds to 13.
TEST_P(VatSplitTable, TriesTheNeighboursOfTheRoundedBase) {
    const SplitCase& c = GetParam();
    const VatSplit s = split_vat(c.gross, c.rate);
    EXPECT_EQ(s.net, c.net);
    EXPECT_EQ(s.vat, c.vat);
    EXPECT_EQ(s.exact, c.exact);
}

INSTANTIATE_TEST_SUITE_P(Splits, VatSplitTable,
                         ::testing::Values(SplitCase{11500, 1500, 10000, 1500, true},
                                           SplitCase{100, 1500, 87, 13, true},
                                           SplitCase{11, 1500, 10, 1, false},  // none of 10, 9, 11, 8, 12 adds up
                                           SplitCase{999, 0, 999, 0, true}, SplitCase{0, 1500, 0, 0, true},
                                           // Beyond 64 bits only in the intermediate product.
                                           SplitCase{std::numeric_limits<std::int64_t>::max() / 2, 1500,
                                                     4010161755154250350, 601524263273137553, true}));

TEST(VatSplit, OverflowAndZeroDivisorAreMoneyErrors) {
    // The divisor is 10000 - 5000 = 5000, so the base would be twice the largest 64-bit amount.
    EXPECT_THROW(split_vat(std::numeric_limits<std::int64_t>::max(), -5000), money::MoneyError);
    // Here 10000 + rate is zero.
    EXPECT_THROW(split_vat(100, -10000), money::MoneyError);
}

TEST(Mapper, MapsALineIntoItemAndTotals) {
    auto d = document({line(11500), line(11)});
    // Larger than the line's gross of 0.11, yet the totals below do not move: the mapper takes the
    // gross as it stands and only reports the discount.
    d.lines[1].discount = Money{50, Currency::MUR};
    const auto r = map_sale_document(d, sunrise_profile());
    ASSERT_TRUE(r) << r.error().message();
    const EInvoice& v = r->invoice;
    // These indices count from 0 while itemNo counts from 1, so the same line is 1 here and "2"
    // below.
    EXPECT_EQ(r->unsatisfied_lines, std::vector<std::size_t>{1});
    EXPECT_EQ(v.itemList[1].amtWoVatCur, "0.10");
    EXPECT_EQ(v.itemList[1].vatAmt, "0.01");
    EXPECT_EQ(v.itemList[1].totalPrice, "0.11");
    EXPECT_EQ(v.itemList[1].itemNo, "2");
    EXPECT_EQ(v.totalAmtWoVatCur, "100.10");
    EXPECT_EQ(v.totalAmtWoVatMur, "100.10");
    EXPECT_EQ(v.totalVatAmount, "15.01");
    EXPECT_EQ(v.totalAmtPaid, "115.11");
    EXPECT_EQ(v.invoiceTotal, "115.11");
    EXPECT_EQ(v.discountTotalAmount, "0.50");
    // The time is written in UTC, with no shift to local time.
    EXPECT_EQ(v.dateTimeInvoiceIssued, "20260301 08:05:09");
    EXPECT_EQ(v.invoiceTypeDesc, "STD");
    EXPECT_EQ(v.seller.cashierID, "");
    EXPECT_EQ(v.seller.ebsCounterNo, "1");
}

// code_mra is the tax code under the profile's default table, code_legacy the one under
// tax_codes_legacy; the two tables swap TC01 and TC02 between standard and zero rated. Both are
// empty where ok is false, because the test returns before reading them.
struct RateCase {
    VatTreatment treatment;
    std::int32_t rate;
    bool ok;
    const char* code_mra;
    const char* code_legacy;
};

class RateAgainstTreatment : public ::testing::TestWithParam<RateCase> {};

// In the table standard_rated and exempt_body pass at 1500 and are refused at 0, while zero_rated
// and exempt are refused with a positive rate. What counts is whether the rate is above zero:
// out_of_scope at -1 still maps.
TEST_P(RateAgainstTreatment, OnlyTaxedTreatmentsCarryARate) {
    const RateCase& c = GetParam();
    auto d = document({line(1000, c.rate, c.treatment)});
    const auto r = map_sale_document(d, sunrise_profile());
    if (!c.ok) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "a " + std::string(label(c.treatment)) + " supply cannot carry a rate of " +
                                           std::to_string(c.rate) +
                                           " bps \u2014 one of the two is wrong, and either way the VAT would be "
                                           "misdeclared");
        return;
    }
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->invoice.itemList[0].taxCode, c.code_mra);
    // Only the code table changes between the two mappings, so a different code can come from
    // nothing else.
    auto legacy = sunrise_profile();
    legacy.tax_codes = tax_codes_legacy();
    EXPECT_EQ(map_sale_document(d, legacy)->invoice.itemList[0].taxCode, c.code_legacy);
}

INSTANTIATE_TEST_SUITE_P(Rates, RateAgainstTreatment,
                         ::testing::Values(RateCase{VatTreatment::standard_rated, 1500, true, "TC01", "TC02"},
                                           RateCase{VatTreatment::standard_rated, 0, false, "", ""},
                                           RateCase{VatTreatment::zero_rated, 0, true, "TC02", "TC01"},
                                           RateCase{VatTreatment::zero_rated, 1500, false, "", ""},
                                           RateCase{VatTreatment::exempt, 0, true, "TC03", "TC03"},
                                           RateCase{VatTreatment::non_fiscal, 0, true, "TC04", "TC04"},
                                           RateCase{VatTreatment::exempt_body, 1500, true, "TC05", "TC05"},
                                           RateCase{VatTreatment::exempt_body, 0, false, "", ""},
                                           RateCase{VatTreatment::out_of_scope, 0, true, "TC06", "TC06"},
                                           RateCase{VatTreatment::out_of_scope, -1, true, "TC06", "TC06"},
                                           RateCase{VatTreatment::exempt, 100, false, "", ""}));

// The line's gross is 1.00 in each case, so its net is 0.87 and unit_price is that net divided by
// the printed quantity.
struct QuantityCase {
    std::int64_t qty_milli;
    const char* quantity;
    const char* unit_price;
};

class Quantity : public ::testing::TestWithParam<QuantityCase> {};

// A quantity is printed only when it is a positive whole number of units; 1500, 0 and -2000
// thousandths become "1", with the whole net as the unit price. For 2000 the price is 87 / 2 =
// 43.5 cents, cut to 0.43, so quantity times unit price can fall short of the net.
TEST_P(Quantity, WholeUnitsOrOne) {
    const auto r = map_sale_document(document({line(100, 1500, VatTreatment::standard_rated, GetParam().qty_milli)}),
                                     sunrise_profile());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->invoice.itemList[0].quantity, GetParam().quantity);
    EXPECT_EQ(r->invoice.itemList[0].unitPrice, GetParam().unit_price);
}

INSTANTIATE_TEST_SUITE_P(Quantities, Quantity,
                         ::testing::Values(QuantityCase{2000, "2", "0.43"}, QuantityCase{1500, "1", "0.87"},
                                           QuantityCase{0, "1", "0.87"}, QuantityCase{-2000, "1", "0.87"},
                                           QuantityCase{3000, "3", "0.29"}));

struct MethodCase {
    const char* method;
    const char* mode;
};

class PaymentMethod : public ::testing::TestWithParam<MethodCase> {};

// Case does not matter, and a name holding both words, Credit_CARD, goes to CARD and not to
// CREDIT. meal_voucher, loyalty_points and an empty method map to CASH instead of failing.
TEST_P(PaymentMethod, MapsToTheGatewaysMode) {
    auto d = document({line(100)});
    d.tender_method = GetParam().method;
    EXPECT_EQ(map_sale_document(d, sunrise_profile())->invoice.salesTransactions, GetParam().mode);
}

INSTANTIATE_TEST_SUITE_P(Methods, PaymentMethod,
                         ::testing::Values(MethodCase{"cash", "CASH"}, MethodCase{"card", "CARD"},
                                           MethodCase{"gift_card", "CARD"}, MethodCase{"store_credit", "CREDIT"},
                                           MethodCase{"Credit_CARD", "CARD"}, MethodCase{"upi", "BANK"},
                                           MethodCase{"wallet", "BANK"}, MethodCase{"bank_transfer", "BANK"},
                                           MethodCase{"meal_voucher", "CASH"}, MethodCase{"loyalty_points", "CASH"},
                                           MethodCase{"account", "CREDIT"}, MethodCase{"", "CASH"}));

// Buyer is filled by position: name, NIC, TAN, BRN, address, an order BuyerTextsAndNotes pins with
// a different value in each. nullopt is a sale without a buyer.
struct BuyerCase {
    std::optional<Buyer> buyer;
    const char* transaction_type;
    const char* buyer_type;
};

class BuyerType : public ::testing::TestWithParam<BuyerCase> {};

// A blank TAN differs from an absent one. A no-break space and a space are no registration, but
// being present they also keep the BRN from counting, so that buyer is B2C; with no TAN at all the
// same BRN gives B2B. A BRN of spaces counts as none.
TEST_P(BuyerType, OnlyARealTanIsVatRegistered) {
    auto d = document({line(100)});
    d.buyer = GetParam().buyer;
    const auto r = map_sale_document(d, sunrise_profile());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->invoice.transactionType, GetParam().transaction_type);
    EXPECT_EQ(r->invoice.buyer.buyerType, GetParam().buyer_type);
}

INSTANTIATE_TEST_SUITE_P(Buyers, BuyerType,
                         ::testing::Values(BuyerCase{std::nullopt, "B2C", "NVTR"},
                                           BuyerCase{Buyer{"Acme", {}, "20123456", {}, {}}, "B2B", "VATR"},
                                           BuyerCase{Buyer{"Acme", {}, "20123456", "C0711", {}}, "B2B", "VATR"},
                                           // A BRN alone is a business, but not a VAT-registered one.
                                           BuyerCase{Buyer{"Acme", {}, {}, "C0711", {}}, "B2B", "NVTR"},
                                           BuyerCase{Buyer{"Acme", {}, {}, "   ", {}}, "B2C", "NVTR"},
                                           BuyerCase{Buyer{"Acme", {}, "\u00a0 ", "C0711", {}}, "B2C", "NVTR"},
                                           BuyerCase{Buyer{"Walk-in", "N123", {}, {}, "Port Louis"}, "B2C", "NVTR"}));

// Each text has its own value, so two fields swapped in the mapping would fail the test.
TEST(Mapper, BuyerTextsAndNotes) {
    auto d = document({line(100)});
    d.kind = DocumentKind::credit_note;
    d.reference_number = "T01-000041";
    d.reason = "Goods returned by customer";
    d.previous_note_hash = "abc";
    d.cashier = "E7";
    d.buyer = Buyer{"Acme", "N1", "T9", "B8", "Rd"};
    const auto r = map_sale_document(d, sunrise_profile());
    ASSERT_TRUE(r);
    const EInvoice& v = r->invoice;
    EXPECT_EQ(v.invoiceTypeDesc, "CRN");
    EXPECT_EQ(v.invoiceRefIdentifier, "T01-000041");
    EXPECT_EQ(v.reasonStated, "Goods returned by customer");
    EXPECT_EQ(v.previousNoteHash, "abc");
    EXPECT_EQ(v.seller.cashierID, "E7");
    EXPECT_EQ(v.buyer.name, "Acme");
    EXPECT_EQ(v.buyer.tan, "T9");
    EXPECT_EQ(v.buyer.brn, "B8");
    EXPECT_EQ(v.buyer.businessAddr, "Rd");
    EXPECT_EQ(v.buyer.nic, "N1");
}

struct FailureCase {
    DocumentKind kind;
    std::vector<FiscalLine> lines;
    const char* message;
};

class MapperFailure : public ::testing::TestWithParam<FailureCase> {};

// Where a case has two faults, the expected message pins which check runs first; moving a check in
// the mapper changes what the user is told.
TEST_P(MapperFailure, RefusesWholeDocument) {
    auto d = document(GetParam().lines);
    d.kind = GetParam().kind;
    const auto r = map_sale_document(d, sunrise_profile());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), GetParam().message);
}

FiscalLine in_eur(FiscalLine l) {
    l.gross.currency = Currency::EUR;
    return l;
}

// A discount does not alter the net or the VAT, but its currency must still match the document's.
FiscalLine discount_in_usd(FiscalLine l) {
    l.discount = Money{1, Currency::USD};
    return l;
}

// The overflow case needs two lines: at rate 0 the first has the largest 64-bit amount as its net,
// and only adding the second line's 1 to the total goes beyond the range.
INSTANTIATE_TEST_SUITE_P(
    Failures, MapperFailure,
    ::testing::Values(
        // "no lines" comes before the missing reference.
        FailureCase{DocumentKind::credit_note, {}, "a document needs at least one line"},
        FailureCase{DocumentKind::credit_note,
                    {line(100)},
                    "a CRN must reference the invoiceIdentifier of an already-fiscalised invoice"},
        FailureCase{DocumentKind::debit_note,
                    {line(100)},
                    "a DRN must reference the invoiceIdentifier of an already-fiscalised invoice"},
        FailureCase{DocumentKind::invoice, {in_eur(line(100))}, "money error: currency mismatch: MUR vs EUR"},
        FailureCase{DocumentKind::invoice, {discount_in_usd(line(100))}, "money error: currency mismatch: MUR vs USD"},
        // The rate check runs before the currency check on the same line.
        FailureCase{DocumentKind::invoice,
                    {in_eur(line(100, 0))},
                    "a standard rated supply cannot carry a rate of 0 bps \u2014 one of the two is wrong, and either "
                    "way the VAT would be misdeclared"},
        FailureCase{DocumentKind::invoice,
                    {line(std::numeric_limits<std::int64_t>::max(), 0, VatTreatment::zero_rated),
                     line(1, 0, VatTreatment::zero_rated)},
                    "money error: monetary overflow"}));

// Credit and debit notes are refused without a reference; these kinds map with the field left
// empty.
TEST(Mapper, ProformaAndTrainingNeedNoReference) {
    for (const auto& [kind, type] : {std::pair{DocumentKind::proforma, "PRF"}, std::pair{DocumentKind::training, "TRN"},
                                     std::pair{DocumentKind::invoice, "STD"}}) {
        auto d = document({line(100)});
        d.kind = kind;
        const auto r = map_sale_document(d, sunrise_profile());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->invoice.invoiceTypeDesc, type);
        EXPECT_EQ(r->invoice.invoiceRefIdentifier, "");
    }
}

}  // namespace
}  // namespace tarvenel::mra
