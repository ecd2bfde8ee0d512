/*
 * Pins the JSON text that the serializer produces for an invoice, comparing a fully written-out
 * sample byte for byte. The sample then serves as the building block for checks on batches, on
 * appending to a buffer and on an invoice without items.
 */
#include "tarvenel/mra/einvoice.hpp"

#include <gtest/gtest.h>


namespace tarvenel::mra {
namespace {

// Several fields, such as invoiceRefIdentifier and most of the buyer, are left unset on purpose of
// coverage: the expected text has them as "" and not omitted.
EInvoice golden_invoice() {
    EInvoice v;
    v.invoiceCounter = "7";
    v.transactionType = "B2C";
    v.personType = "VATR";
    v.invoiceTypeDesc = "STD";
    v.currency = "MUR";
    v.invoiceIdentifier = "T01-000042";
    v.totalVatAmount = "15.00";
    v.totalAmtWoVatCur = v.totalAmtWoVatMur = "100.00";
    v.discountTotalAmount = "0.00";
    v.totalAmtPaid = v.invoiceTotal = "115.00";
    v.dateTimeInvoiceIssued = "20260301 08:05:09";
    // Values are matched to members by position, so reordering the struct would silently move them
    // to other keys.
    v.seller = {"Sunrise Ltd", "Sunrise", "T123", "C456", "1 Royal Rd", "2301234", "1", "marie"};
    v.buyer.buyerType = "NVTR";
    // The description mixes quotes, a backslash, a tab and a two-byte UTF-8 letter to exercise
    // escaping.
    v.itemList.push_back({"1", "TC01", "GOODS", "", "SKU-1", "Tea \"fine\"\\\t\xc3\xa9", "1", "100.00", "0.00",
                          "100.00", "100.00", "100.00", "15.00", "115.00"});
    v.salesTransactions = "CASH";
    return v;
}

TEST(EInvoiceJson, GoldenInvoiceByteForByte) {
    // Quotes, backslash and tab come out escaped, while the UTF-8 bytes pass through unchanged.
    // Amounts stay strings, which keeps "15.00" from becoming 15.
    const std::string expected =
        R"({"invoiceCounter":"7","transactionType":"B2C","personType":"VATR","invoiceTypeDesc":"STD",)"
        R"("currency":"MUR","invoiceIdentifier":"T01-000042","invoiceRefIdentifier":"","previousNoteHash":"",)"
        R"("reasonStated":"","totalVatAmount":"15.00","totalAmtWoVatCur":"100.00","totalAmtWoVatMur":"100.00",)"
        R"("discountTotalAmount":"0.00","totalAmtPaid":"115.00","invoiceTotal":"115.00",)"
        R"("dateTimeInvoiceIssued":"20260301 08:05:09",)"
        R"("seller":{"name":"Sunrise Ltd","tradeName":"Sunrise","tan":"T123","brn":"C456",)"
        R"("businessAddr":"1 Royal Rd","businessPhoneNo":"2301234","ebsCounterNo":"1","cashierID":"marie"},)"
        R"("buyer":{"name":"","tan":"","brn":"","businessAddr":"","buyerType":"NVTR","nic":""},)"
        R"("itemList":[{"itemNo":"1","taxCode":"TC01","nature":"GOODS","productCodeMra":"","productCodeOwn":"SKU-1",)"
        "\"itemDesc\":\"Tea \\\"fine\\\"\\\\\\t\xc3\xa9\","
        R"("quantity":"1","unitPrice":"100.00","discount":"0.00","discountedValue":"100.00",)"
        R"("amtWoVatCur":"100.00","amtWoVatMur":"100.00","vatAmt":"15.00","totalPrice":"115.00"}],)"
        R"("salesTransactions":"CASH"})";
    EXPECT_EQ(einvoice_json(golden_invoice()), expected);
}

TEST(EInvoiceJson, BatchIsABracketedListAndAppends) {
    const EInvoice v = golden_invoice();
    const std::string one = einvoice_json(v);
    EXPECT_EQ(einvoices_json({v}), "[" + one + "]");
    EXPECT_EQ(einvoices_json({v, v}), "[" + one + "," + one + "]");
    EXPECT_EQ(einvoices_json({}), "[]");
    // Existing content must survive, since serialize_einvoice appends to the buffer.
    std::string buffer = "prefix";
    serialize_einvoice(v, buffer);
    EXPECT_EQ(buffer, "prefix" + one);
    EInvoice empty;
    // An empty list is still written as [], so the key is present.
    EXPECT_NE(einvoice_json(empty).find(R"("itemList":[],)"), std::string::npos);
}

}  // namespace
}  // namespace tarvenel::mra
