// Recording bills against a real database: what one bill writes, what a repeat and a failure
// leave behind, numbering, credit notes and sales on account, alone and under concurrency.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>

#include "core/error.hpp"
#include "sales_fixture.hpp"

namespace tarvenel::test::sales {
namespace {

using store::ApiError;
using Kind = ApiError::Kind;

// Reads the counter through a subquery inside COALESCE, so a till without a row for the year
// answers 0 instead of no row. The column holds the next number to give out: after one bill it
// reads 2, not 1.
std::int64_t series(SalesShop& s, const std::string& till, const std::string& year = "26") {
    return s.rows(
        "SELECT COALESCE((SELECT ds.next_sequence FROM document_series ds JOIN till t ON t.id = ds.till_id "
        "WHERE t.code = $1 AND ds.fiscal_year = $2), 0)::bigint",
        {till, year});
}

// Every row a bill can leave, summed: a failure must leave this where it stood.
std::int64_t footprint(SalesShop& s) {
    // Adding the devices' last_sequence makes a used-up outbox sequence show even when its outbox
    // row is gone. document_series is not part of the sum, so the tests check the bill counter
    // separately through series().
    return s.rows(
        "SELECT (SELECT count(*) FROM sale_document) + (SELECT count(*) FROM sale_line) + "
        "(SELECT count(*) FROM sale_line_tax) + (SELECT count(*) FROM tender) + "
        "(SELECT count(*) FROM stock_movement) + (SELECT count(*) FROM fiscal_entry) + "
        "(SELECT count(*) FROM sync_outbox) + COALESCE((SELECT sum(last_sequence) FROM sync_device), 0)");
}

// Posts one bill with two lines and two tenders and counts its rows table by table, then posts the
// identical submission again. The second call must answer with the first document, flagged as a
// duplicate, and leave both the footprint and the number series where they were.
TEST(RecordBill, WritesEveryRowOnceAndARepeatChangesNothing) {
    SalesShop s;
    const std::string a = s.item(), b = s.item();
    // Quantities are in thousandths and amounts in minor units: the second line is half a unit
    // with a taxable amount of 20.00.
    auto bill = bill_of({line(a, 2000), line(b, 500, 2000)});
    // The card tender is computed as the payable less the 1000 paid in cash, so the two add up to
    // the bill whatever the builder made of the lines.
    bill.tenders = {
        {.method = "cash", .amount_minor = 1000, .currency = "MUR"},
        {.method = "card", .amount_minor = bill.payable_minor - 1000, .currency = "MUR", .masked = "411111******1111"}};
    bill.fiscal = store::sales::FiscalSubmission{"MU", "{}", "hash-1"};

    const RecordedBill first = s.record(bill);
    EXPECT_EQ(first.number, "AB01-26-000001");
    EXPECT_EQ(first.fiscal_state, "pending");
    EXPECT_FALSE(first.duplicate);
    EXPECT_EQ(s.rows("SELECT count(*) FROM sale_line WHERE document_id = $1", {first.document_id}), 2);
    EXPECT_EQ(s.rows("SELECT count(*) FROM sale_line_tax t JOIN sale_line l ON l.id = t.line_id "
                     "WHERE l.document_id = $1",
                     {first.document_id}),
              2);
    // The VAT return reads the document's tax per rate, written with its components.
    EXPECT_EQ(s.rows("SELECT count(*) FROM sale_document_rate r JOIN sale_document d ON d.id = r.document_id "
                     "WHERE d.id = $1 AND r.taxable_minor = d.taxable_minor AND r.tax_minor = d.tax_minor "
                     "AND r.first_taxable_minor = d.taxable_minor",
                     {first.document_id}),
              1);
    EXPECT_EQ(s.rows("SELECT count(*) FROM tender WHERE document_id = $1", {first.document_id}), 2);
    EXPECT_EQ(s.rows("SELECT count(*) FROM sale_document WHERE id = $1 AND cashier_id = $2",
                     {first.document_id, s.cashier.user_id}),
              1);
    // The fixture brings in no stock, so the position goes below zero by exactly what was sold:
    // selling more than is on hand does not refuse a bill.
    EXPECT_EQ(s.on_hand(a), -2000);
    EXPECT_EQ(s.on_hand(b), -500);
    // Number 1 was taken by this bill, so the counter stands at 2.
    EXPECT_EQ(series(s, "01"), 2);
    EXPECT_EQ(s.rows("SELECT max(sequence) FROM sync_outbox"), 1);
    // The outbox payload carries the client's own reference, which ties the queued message to this
    // submission.
    EXPECT_EQ(
        s.rows("SELECT count(*) FROM sync_outbox WHERE payload->>'number_client_ref' = $1", {bill.client_ref.str()}),
        1);

    // Taken after the first recording, so that any row the repeat adds shows up as a difference.
    const std::int64_t before = footprint(s);
    const RecordedBill repeat = s.record(bill);
    EXPECT_EQ(repeat.document_id, first.document_id);
    EXPECT_EQ(repeat.number, first.number);
    EXPECT_EQ(repeat.fiscal_state, "pending");
    EXPECT_TRUE(repeat.duplicate);
    EXPECT_EQ(footprint(s), before);
    EXPECT_EQ(series(s, "01"), 2);

    // The next bill takes the next number and the next outbox sequence.
    EXPECT_EQ(s.record(bill_of({line(a)})).number, "AB01-26-000002");
    EXPECT_EQ(s.rows("SELECT max(sequence) FROM sync_outbox"), 2);
    // The second bill goes on with the device row that the first one used; a second store_server
    // row would start a sequence of its own.
    EXPECT_EQ(s.rows("SELECT count(*) FROM sync_device WHERE kind = 'store_server'"), 1);
}

// The VAT return reads these rows: a line with two rates counts its taxable under each, and once
// overall under the lower; two components at one rate count it once.
TEST(RecordBill, WritesTheDocumentsTaxPerRate) {
    SalesShop s;
    auto two_rates = line(s.item(), 1000, 1000);
    // Rates are in basis points: on a taxable amount of 1000, 1500 gives 150 and 100 gives 10.
    two_rates.taxes = {TaxSubmission{"VAT", 1500, 150}, TaxSubmission{"LEVY", 100, 10}};
    auto one_rate_twice = line(s.item(), 1000, 400);
    // Two components of 1000 basis points on 400 give 40 each. Grouped by rate they must become
    // one row with tax 80 and taxable 400, not 800.
    one_rate_twice.taxes = {TaxSubmission{"CGST", 1000, 40}, TaxSubmission{"SGST", 1000, 40}};
    auto lines = std::vector{line(s.item(), 1000, 2000), two_rates, one_rate_twice};
    // Replacing the components leaves the tax and gross set by the builder out of date, so both
    // are worked out again before bill_of receives the lines.
    for (auto& l : lines) {
        l.tax_minor = 0;
        for (const auto& t : l.taxes) l.tax_minor += t.amount_minor;
        l.gross_minor = l.taxable_minor + l.tax_minor;
    }
    const RecordedBill bill = s.record(bill_of(std::move(lines)));

    std::vector<std::string> rates;
    for (const auto& row : s.pool().query("SELECT rate_bps || ' ' || taxable_minor || ' ' || tax_minor || ' ' || "
                                          "first_taxable_minor FROM sale_document_rate WHERE document_id = $1 "
                                          "ORDER BY rate_bps",
                                          {bill.document_id})) {
        rates.push_back(row.get<std::string>(0));
    }
    // Rate 1500 gets 2000 from the first line and 1000 from the two-rate line: taxable 3000, tax
    // 300 + 150 = 450. Its last figure is 2000, because the two-rate line was already counted
    // under 100, its lower rate. The last figures add up to 1000 + 400 + 2000 = 3400, the taxable
    // total of the three lines.
    EXPECT_EQ(rates, (std::vector<std::string>{"100 1000 10 1000", "1000 400 80 400", "1500 3000 450 2000"}));
}

// The reports over long periods read a document's lines summed per item, with the item's
// category when sold and which row leads each category of the document. What the writer adds with
// the lines equals what the migration's fill derives from the stored lines, for lines of one item
// twice, two items of one category, items without one, a category that reads as none and a credit
// note.
TEST(RecordBill, WritesTheDocumentsLinesPerItem) {
    SalesShop s;
    const auto category = [&](std::string_view code, std::string_view name) {
        const Uuid id = Uuid::v7();
        s.pool().execute("INSERT INTO item_category (id, tenant_id, code, name) VALUES ($1, $2, $3, $4)",
                         {id, s.shop.tenant_id, code, name});
        return id;
    };
    const Uuid food = category("FOOD", "Food");
    // A real category whose code is the word none. It must stay apart from items that have no
    // category at all, whose category_id is null.
    const Uuid none = category("none", "Uncategorised");
    const auto item = [&](const std::string& sku, std::optional<Uuid> in) {
        s.shop.add_item({.sku = sku, .category = in});
        return sku;
    };
    const std::string rice = item("RICE", food), dhal = item("DHAL", food), soap = item("SOAP", std::nullopt),
                      salt = item("SALT", none);
    // Rice is sold on two lines and must end as one row of 2500 with taxable 1200. Rice and dhal
    // share a category, so one of the two rows leads it for this document.
    const RecordedBill sold = s.record(bill_of({line(rice, 1000, 500), line(dhal, 2000, 300), line(rice, 1500, 700),
                                                line(soap, 1000, 100), line(salt, 500, 50)}));
    s.record(bill_of({line(soap, 3000, 900)}, "02"));
    s.record(credit_note(sold.number, {{rice, 1}, {soap, 4}}, 500));

    // Folds the whole table into one string so that two states can be compared at once. The order
    // by document number and sku keeps it stable, and store and issue time are compared with the
    // document itself, so a wrong copy shows as f.
    constexpr std::string_view ROWS = R"(
SELECT string_agg(concat_ws(' ', i.sku, x.kind, x.store_id = d.store_id, x.issued_at = d.issued_at, x.category_id,
                            x.leads, x.qty_milli, x.taxable_minor, x.tax_minor, x.gross_minor), '; '
                  ORDER BY d.number, i.sku)
  FROM sale_document_item x JOIN sale_document d ON d.id = x.document_id JOIN item i ON i.id = x.item_id)";
    const std::string written = s.pool().query_one(ROWS).get<std::string>(0);
    // The rows written with the bills are already held in `written`. Emptying the table makes the
    // fill build everything from the stored lines, so the second string owes nothing to the
    // writer.
    s.pool().execute("DELETE FROM sale_document_item");
    s.pool().execute("SELECT tarvenel_fill_document_items()");
    EXPECT_EQ(written, s.pool().query_one(ROWS).get<std::string>(0));
    // Soap has no category and appears in all three documents, leading the null category once in
    // each: 3. Salt does not count here, since its category has an id.
    EXPECT_EQ(s.rows("SELECT count(*) FROM sale_document_item WHERE leads AND category_id IS NULL"), 3) << written;
}

// Records one document of each kind and follows the stock of a single item. The sale and the bill
// of supply each take 1000 off; the proforma, the training bill and the debit note take nothing.
TEST(RecordBill, KindsMoveStockAsTheyShould) {
    SalesShop s;
    const std::string sku = s.item();
    auto proforma = bill_of({line(sku)}, "01", "proforma");
    proforma.tenders.clear();
    auto training = bill_of({line(sku)}, "01", "training");
    // Recorded before the others because the debit note has to name an existing document in
    // reverses_number.
    const auto sale = s.record(bill_of({line(sku)}));
    auto debit = bill_of({line(sku)}, "01", "debit_note");
    debit.reverses_number = sale.number;
    auto supply = bill_of({line(sku)}, "01", "bill_of_supply");
    for (const auto& b : {proforma, training, debit}) s.record(b);
    // Four documents are stored by now, yet only the sale has moved stock.
    EXPECT_EQ(s.on_hand(sku), -1000);
    s.record(supply);
    EXPECT_EQ(s.on_hand(sku), -2000);

    // Returns: restock comes back on the shelf, damaged and expired are written off.
    const auto big = s.record(bill_of({line(sku, 3000), line(sku, 3000), line(sku, 3000)}));
    // What the credit note line says about the goods, and the movement kind and reason expected
    // for it. No disposition means restock and leaves the reason null; damaged and expired share
    // one kind and differ in the reason.
    const struct {
        std::optional<std::string> disposition;
        std::string kind;
        std::optional<std::string> reason;
    } returns[] = {{std::nullopt, "customer_return_restock", std::nullopt},
                   {"damaged", "customer_return_damaged", "returned damaged"},
                   {"expired", "customer_return_damaged", "returned expired"}};
    std::int32_t original = 0;
    for (const auto& r : returns) {
        auto note = credit_note(big.number, {{sku, ++original}}, 1000);
        note.lines[0].return_disposition = r.disposition;
        const auto recorded = s.record(note);
        auto row = s.pool().query_one("SELECT kind, reason, reference FROM stock_movement WHERE document_id = $1",
                                      {recorded.document_id});
        EXPECT_EQ(row.get<std::string>(0), r.kind);
        EXPECT_EQ(row.get<std::optional<std::string>>(1), r.reason);
        // The movement refers to the credit note's own number, not to the bill it reverses.
        EXPECT_EQ(row.get<std::string>(2), recorded.number);
    }
    // Of the 3000 returned only the restocked 1000 counts again: -2000 - 9000 + 1000 = -10000.
    EXPECT_EQ(s.on_hand(sku), -2000 - 9000 + 1000);
}

// Makes bills fail at different steps of the recording and checks after each that no row was left
// and the counter still stands at 2. The bill recorded at the end proves it by taking 000002.
TEST(RecordBill, AFailureAfterNumberingLeavesNoGapAndNoRows) {
    SalesShop s;
    const std::string sku = s.item();
    // Uses up number 1 and creates the series row, so that a lost number would show as a counter
    // above 2.
    s.record(bill_of({line(sku)}));
    const std::int64_t before = footprint(s);

    const struct {
        std::string name;
        BillSubmission bill;
        Kind kind;
        std::string message;
    } failures[] = {
        {"item of the second line", bill_of({line(sku), line("NO-SUCH")}), Kind::not_found, "item 'NO-SUCH' not found"},
        {"stock writer", bill_of({line(sku), line(sku, 0)}), Kind::bad_request,
         fmt::format("{}: a movement quantity must be positive; direction comes from the kind", sku)},
        {"unknown shift",
         [&] {
             // The item is unknown as well. The expected message names the shift, which fixes that
             // the shift is checked before the lines are resolved.
             auto b = bill_of({line("NO-SUCH")});
             b.shift_id = Uuid::v7();
             return b;
         }(),
         Kind::not_found, "shift '' not found"},
    };
    for (const auto& f : failures) {
        const ApiError e = api_error([&] { s.record(f.bill); });
        EXPECT_EQ(e.kind(), f.kind) << f.name;
        // The shift id is made inside the lambda, so the table can hold no finished message; the
        // text is built here from the bill that was posted.
        if (f.name == "unknown shift") {
            EXPECT_EQ(e.text(), fmt::format("shift '{}' not found", f.bill.shift_id->str()));
        } else {
            EXPECT_EQ(e.text(), f.message) << f.name;
        }
        EXPECT_EQ(footprint(s), before) << f.name;
        EXPECT_EQ(series(s, "01"), 2) << f.name;
    }
    // A database refusal after numbering (a tax component twice on a line) is no different.
    auto twice = bill_of({line(sku)});
    // The two amounts add up to 150, the tax the line already had, so the totals still agree and
    // the refusal comes from the repeated component.
    twice.lines[0].taxes = {{"VAT", 1500, 100}, {"VAT", 1500, 50}};
    // This one surfaces as DbError and not as ApiError, so api_error is not used here.
    EXPECT_THROW(s.record(twice), store::db::DbError);
    EXPECT_EQ(footprint(s), before);
    EXPECT_EQ(s.record(bill_of({line(sku)})).number, "AB01-26-000002");
}

TEST(RecordBill, UnknownTillAndCustomer) {
    SalesShop s;
    const std::string sku = s.item();
    // The shop has tills 01 and 02. The error names the till together with its store code.
    auto bill = bill_of({line(sku)}, "09");
    EXPECT_EQ(api_error([&] { s.record(bill); }).text(), "till 'AB/09' not found");
    bill = bill_of({line(sku)});
    bill.customer_id = Uuid::v7();
    EXPECT_EQ(api_error([&] { s.record(bill); }).text(), "customer '" + bill.customer_id->str() + "' not found");
}

// One submitted number and its outcome. No number asks for a composed one, which is different from
// an empty string: that is refused. The message is compared only when series_after is 0.
struct NumberCase {
    std::string name;
    std::optional<std::string> number;
    std::string till = "01";
    std::int64_t series_after = 0;  // 0: refused
    std::string message{};
};

// The cases share one shop and one counter, so their order matters: every accepted number sets the
// starting point of the next case.
TEST(AssignBillNumber, TakesTheTillsOwnNumberOrComposesTheNext) {
    SalesShop s;
    const std::string sku = s.item();
    // Starts the series in mid-year, so the composed number is 000413 and the counter then reads
    // 414.
    s.pool().execute(
        "INSERT INTO document_series (tenant_id, till_id, fiscal_year, next_sequence) VALUES ($1, $2, '26', 413)",
        {s.shop.tenant_id, s.shop.lane("01")});
    // An accepted number moves the counter to one past itself if it is higher: 500 gives 501.
    // Number 100 leaves it at 501, since moving back would hand out used numbers again. The old
    // prefix and the free shape still have their trailing digits read: 600 gives 601 and 650 gives
    // 651.
    const NumberCase cases[] = {
        {"composed", std::nullopt, "01", 414},
        {"own higher moves the series", "AB01-26-000500", "01", 501},
        {"own lower leaves it", "AB01-26-000100", "01", 501},
        {"old prefix is allowed", "XY01-26-000600", "01", 601},
        {"any other shape is taken as sent", "R77-000650", "01", 651},
        {"another till's number", "AB02-26-000700", "01", 0, "number AB02-26-000700 does not belong to till 01 in 26"},
        {"another year's number", "AB01-25-000700", "01", 0, "number AB01-25-000700 does not belong to till 01 in 26"},
        {"no sequence", "AB01-26-", "01", 0, "cannot read a sequence out of 'AB01-26-'"},
        {"letter in the sequence", "AB01-26-00A1", "01", 0, "cannot read a sequence out of 'AB01-26-00A1'"},
        {"too long", "AB01-26-000000001", "01", 0, "document number is 17 characters, maximum is 16"},
        {"illegal character", "AB01_26", "01", 0, "document number contains illegal character '_'"},
        {"empty", "", "01", 0, "document number cannot be empty"},
    };
    for (const auto& c : cases) {
        auto bill = bill_of({line(sku)}, c.till);
        bill.number = c.number;
        if (c.series_after == 0) {
            const ApiError e = api_error([&] { s.record(bill); });
            EXPECT_EQ(e.text(), c.message) << c.name;
            EXPECT_EQ(e.status(), 400) << c.name;
            continue;
        }
        const auto recorded = s.record(bill);
        // A number that was sent is stored as it came; only the case without one expects the
        // composed value.
        EXPECT_EQ(recorded.number, c.number ? *c.number : "AB01-26-000413") << c.name;
        EXPECT_EQ(series(s, "01"), c.series_after) << c.name;
    }
    // The other till still composes its own numbers without a clash.
    EXPECT_EQ(s.record(bill_of({line(sku)}, "02")).number, "AB02-26-000001");
}

// With the counter one past 999999 a composed number would need a seventh digit. The bill is
// refused instead of being given a longer number or starting over.
TEST(AssignBillNumber, AFullSeriesRefusesComposedNumbers) {
    SalesShop s;
    const std::string sku = s.item();
    s.pool().execute(
        "INSERT INTO document_series (tenant_id, till_id, fiscal_year, next_sequence) VALUES ($1, $2, '26', 1000000)",
        {s.shop.tenant_id, s.shop.lane("01")});
    const ApiError e = api_error([&] { s.record(bill_of({line(sku)})); });
    EXPECT_EQ(e.text(), "sequence 1000000 exceeds the per-till annual maximum of 999999");
    auto own = bill_of({line(sku)});
    // At 15 characters this passes the limit of 16, so the length rule does not stop it. The
    // refusal is of kind database, unlike the 400 answers for malformed numbers.
    own.number = "AB01-26-1000000";
    EXPECT_EQ(api_error([&] { s.record(own); }).kind(), Kind::database);
}

// Forty bills at once, twenty for each till. Each till must end with its own unbroken run from 1
// to 20, while all of them share one outbox sequence.
TEST(RecordBillConcurrency, NumbersStayGaplessAndConsecutiveOnTwoTills) {
    SalesShop s;
    const std::string sku = s.item();
    std::mutex m;
    std::map<std::string, std::vector<std::string>> numbers;
    in_parallel(40, [&](int i) {
        const std::string till = i % 2 == 0 ? "01" : "02";
        const auto recorded = s.record(bill_of({line(sku)}, till));
        // Taken after the bill is recorded, so it guards the map without putting the recordings in
        // a queue.
        std::lock_guard lock(m);
        numbers[till].push_back(recorded.number);
    });
    for (const std::string till : {"01", "02"}) {
        // Threads finish in any order. The sequence is padded with zeros to six digits, so sorting
        // as text is the same as sorting by number.
        std::sort(numbers[till].begin(), numbers[till].end());
        ASSERT_EQ(numbers[till].size(), 20u);
        for (int n = 1; n <= 20; ++n) EXPECT_EQ(numbers[till][n - 1], fmt::format("AB{}-26-{:06}", till, n));
        EXPECT_EQ(series(s, till), 21);
    }
    // The outbox numbers every bill once, without a gap.
    EXPECT_EQ(s.rows("SELECT count(DISTINCT sequence) FROM sync_outbox"), 40);
    // Forty different sequences with a highest of 40 leave no room for a gap, provided they start
    // at 1 or above.
    EXPECT_EQ(s.rows("SELECT max(sequence) FROM sync_outbox"), 40);
}

// Ten threads post the same client reference. One may record it; the other nine must come back
// with that document's id and the duplicate flag, and stock must move once.
TEST(RecordBillConcurrency, OneClientRefPostedInParallelRecordsOneBill) {
    SalesShop s;
    const std::string sku = s.item();
    const auto bill = bill_of({line(sku)});
    std::mutex m;
    std::set<Uuid> ids;
    std::atomic<int> first{0};
    in_parallel(10, [&](int i) {
        auto copy = bill;
        copy.till_code = i % 2 == 0 ? "01" : "02";  // the till's lock alone cannot keep them apart
        const auto recorded = s.record(copy);
        // Counts the callers told that they made the bill. Two of them would mean that the
        // reference did not hold under concurrency.
        if (!recorded.duplicate) first.fetch_add(1);
        std::lock_guard lock(m);
        ids.insert(recorded.document_id);
    });
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_EQ(first.load(), 1);
    EXPECT_EQ(s.rows("SELECT count(*) FROM sale_document"), 1);
    EXPECT_EQ(s.on_hand(sku), -1000);
}

TEST(RecordBillConcurrency, ParallelCreditNotesNeverOverReturn) {
    SalesShop s;
    const std::string sku = s.item();
    const auto sale = s.record(bill_of({line(sku, 5000), line(sku, 2000)}));
    std::atomic<int> recorded{0}, refused{0};
    in_parallel(10, [&](int i) {
        // Two tills, both lines in one order and the other, so the line locks are taken crosswise.
        auto note = i % 2 == 0 ? credit_note(sale.number, {{sku, 1}, {sku, 2}}, 1000, "01")
                               : credit_note(sale.number, {{sku, 2}, {sku, 1}}, 1000, "02");
        try {
            s.record(note);
            recorded.fetch_add(1);
        } catch (const ApiError& e) {
            // The expected refusal is that nothing is left to return. An exception that is not an
            // ApiError, such as a database error from a deadlock, passes this handler and is
            // reported by in_parallel.
            EXPECT_EQ(e.kind(), Kind::unbalanced) << e.text();
            refused.fetch_add(1);
        }
    });
    EXPECT_EQ(recorded.load(), 2);
    EXPECT_EQ(refused.load(), 8);
    EXPECT_EQ(s.rows("SELECT COALESCE(sum(qty_milli), 0)::bigint FROM sale_line WHERE reverses_line_no = 2"), 2000);
    EXPECT_EQ(s.rows("SELECT COALESCE(sum(qty_milli), 0)::bigint FROM sale_line WHERE reverses_line_no = 1"), 2000);
}

// The limit is 2000 and each bill puts 1150 on account. Either one fits alone, but together they
// come to 2300, so the check must see what the other till has just recorded.
TEST(RecordBillConcurrency, TwoSalesOnAccountAgainstOneLimitPassOnlyOne) {
    SalesShop s;
    const std::string sku = s.item();
    const Uuid customer = s.add_customer("Anil Seetohul", 2000);
    std::atomic<int> passed{0};
    std::mutex m;
    std::vector<std::string> messages;
    in_parallel(2, [&](int i) {
        auto bill = bill_of({line(sku)}, i == 0 ? "01" : "02");
        bill.customer_id = customer;
        bill.tenders = {{.method = "account", .amount_minor = bill.payable_minor, .currency = "MUR"}};
        try {
            s.record(bill);
            passed.fetch_add(1);
        } catch (const ApiError& e) {
            std::lock_guard lock(m);
            messages.push_back(e.text());
        }
    });
    EXPECT_EQ(passed.load(), 1);
    ASSERT_EQ(messages.size(), 1u);
    // Which till loses is open, but the text is not: the loser is told the sum of both bills, so
    // its check counted the winner's amount.
    EXPECT_EQ(messages[0], "Anil Seetohul would owe 23.00 against a limit of 20.00");
}

TEST(RecordBill, SalesOnAccount) {
    SalesShop s;
    const std::string sku = s.item();
    // A limit of 0 means no credit at all, not an unlimited one: a single cent is refused below.
    const Uuid customer = s.add_customer("Anil Seetohul", 0);
    const auto on_account = [&](std::string kind, std::optional<Uuid> who, std::int64_t amount) {
        auto bill = bill_of({line(sku)}, "01", std::move(kind));
        bill.customer_id = who;
        bill.tenders = {{.method = "account", .amount_minor = amount, .currency = "MUR"}};
        // Pays the remainder in cash so that the tenders cover the bill. An amount above the
        // payable gets no cash line and reaches the check as it is.
        if (amount < bill.payable_minor) {
            bill.tenders.push_back({.method = "cash", .amount_minor = bill.payable_minor - amount, .currency = "MUR"});
        }
        return bill;
    };
    EXPECT_EQ(api_error([&] { s.record(on_account("tax_invoice", std::nullopt, 100)); }).text(),
              "a sale on account needs a customer on the bill");
    // The bill comes to 1150, so 1151 is one cent too much.
    EXPECT_EQ(api_error([&] { s.record(on_account("tax_invoice", customer, 1151)); }).text(),
              "more was put on account than the bill comes to");
    EXPECT_EQ(api_error([&] { s.record(on_account("tax_invoice", customer, 1)); }).text(),
              "Anil Seetohul would owe 0.01 against a limit of 0.00");
    // A bill of supply is not held against the limit, and its amount counts afterwards.
    s.record(on_account("bill_of_supply", customer, 1150));
    // The three refused bills left no tender behind; the one row belongs to the bill of supply.
    EXPECT_EQ(s.rows("SELECT count(*) FROM tender WHERE method = 'account'"), 1);
}

// The note is built by a function because the number of the sale exists only once the test has
// recorded it.
struct NoteCase {
    std::string name;
    std::function<BillSubmission(const std::string& sale, const std::string& sku)> note;
    Kind kind;
    std::string message;
};

TEST(CreditNotes, AreCheckedAgainstWhatIsLeftOfEachLine) {
    SalesShop s;
    const std::string sku = s.item(), other = s.item();
    // Line 1: 1000 of `sku`, of which 500 came back already; line 2: 3000 of `other`.
    const auto sale = s.record(bill_of({line(sku, 1000), line(other, 3000), line(sku, 1000)}));
    s.record(credit_note(sale.number, {{sku, 1}}, 500));
    auto proforma = bill_of({line(sku)}, "01", "proforma");
    proforma.tenders.clear();
    // This quote, the training bill and the earlier credit note are recorded because a note
    // against any of them must be refused.
    const auto quote = s.record(proforma);
    const auto rehearsal = s.record(bill_of({line(sku)}, "01", "training"));
    const auto earlier_note = s.record(credit_note(sale.number, {{other, 2}}, 1000));

    const NoteCase cases[] = {
        {"over-return",
         [](auto& n, auto& k) {
             return credit_note(n, {{k, 1}}, 1000);
         },
         Kind::unbalanced, "line 1 (" + sku + " as sold): 0.500 left to return, 1 requested"},
        {"two lines of one note add up",
         [](auto& n, auto& k) {
             // Either 300 would fit in the 500 that is left. Only the sum of 600 is too much, so
             // lines naming the same original must be added up before the check.
             return credit_note(n, {{k, 1}, {k, 1}}, 300);
         },
         Kind::unbalanced, "line 1 (" + sku + " as sold): 0.500 left to return, 0.600 requested"},
        {"no such original line",
         [](auto& n, auto& k) {
             return credit_note(n, {{k, 7}}, 100);
         },
         Kind::not_found, "original line '7' not found"},
        {"zero",
         [](auto& n, auto& k) {
             return credit_note(n, {{k, 1}}, 0);
         },
         Kind::bad_request, "line 1: a return quantity must be positive"},
        {"unnamed line",
         [](auto& n, auto& k) {
             auto note = credit_note(n, {{k, 1}}, 100);
             note.lines[0].reverses_line_no.reset();
             return note;
         },
         Kind::bad_request, "every credit note line must name the original line it reverses"},
        {"another item",
         [&](auto& n, auto&) {
             return credit_note(n, {{sku, 2}}, 100);
         },
         Kind::bad_request, "line 1: " + sku + " is not the item of line 2 of " + sale.number},
        {"unknown document",
         [](auto&, auto& k) {
             return credit_note("ZZ99-26-000001", {{k, 1}}, 100);
         },
         Kind::not_found, "document 'ZZ99-26-000001' not found"},
        {"a proforma",
         [&](auto&, auto& k) {
             return credit_note(quote.number, {{k, 1}}, 100);
         },
         Kind::bad_request, "document " + quote.number + " is a proforma; it cannot be reversed"},
        {"a training document",
         [&](auto&, auto& k) {
             return credit_note(rehearsal.number, {{k, 1}}, 100);
         },
         Kind::bad_request, "document " + rehearsal.number + " is a training; it cannot be reversed"},
        {"a credit note",
         [&](auto&, auto& k) {
             return credit_note(earlier_note.number, {{k, 1}}, 100);
         },
         Kind::bad_request, "document " + earlier_note.number + " is a credit_note; it cannot be reversed"},
        {"debit note of a proforma",
         [&](auto&, auto& k) {
             // A debit note also names a document through reverses_number and is held to the same
             // rule about kinds.
             auto note = bill_of({line(k)}, "01", "debit_note");
             note.reverses_number = quote.number;
             return note;
         },
         Kind::bad_request, "document " + quote.number + " is a proforma; it cannot be reversed"},
    };
    // Taken after all the preparing documents, so the comparison at the end covers just the
    // refused notes.
    const std::int64_t before = footprint(s);
    for (const auto& c : cases) {
        const ApiError e = api_error([&] { s.record(c.note(sale.number, sku)); });
        EXPECT_EQ(e.kind(), c.kind) << c.name;
        EXPECT_EQ(e.text(), c.message) << c.name;
    }
    EXPECT_EQ(footprint(s), before);

    // What is left is taken, by lines of one note together, and a credit note takes the customer
    // of the bill it reverses.
    const auto last = s.record(credit_note(sale.number, {{sku, 1}, {sku, 1}}, 250));
    // 250 + 250 takes exactly the 500 that was left, and the two lines are stored separately
    // although they reverse the same original.
    EXPECT_EQ(s.rows("SELECT count(*) FROM sale_line WHERE document_id = $1", {last.document_id}), 2);
}

}  // namespace
}  // namespace tarvenel::test::sales
