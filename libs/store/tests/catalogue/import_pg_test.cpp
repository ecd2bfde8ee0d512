// Item import: each row's outcome and detail, the all-or-nothing commit, the dry run, and the
// failures that end the whole request.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "catalogue_fixture.hpp"
#include "core/error.hpp"

namespace tarvenel::store::catalogue {
namespace {

using namespace test_support;
using test::api_error;
using test::count;

// Runs item imports against a demo shop and compares the reports and the rows left in the
// database. row() makes one file row, run_import() takes a batch of them, and report_text() turns
// the result into text. A bad row is reported as refused and keeps the whole batch from being
// saved, while a bad request, a barcode held by another item or a failed statement throws instead.
// Line numbers in the reports are the row's index plus two.
SaveItem row(std::string sku, int64_t price, std::vector<std::string> barcodes = {}) {
    SaveItem r = save_item_body(std::move(sku), price);
    r.barcodes = std::move(barcodes);
    return r;
}

// Flattens the report into one text, so a mismatch shows every row at once. It leaves out dry_run,
// which lets the text of a dry run be compared with that of a real one.
std::string report_text(const ImportReport& r) {
    std::string out =
        fmt::format("created {} updated {} repriced {} refused {}\n", r.created, r.updated, r.repriced, r.refused);
    for (const auto& l : r.rows) out += fmt::format("{} {} {}: {}\n", l.line, l.sku, l.action, l.detail);
    return out;
}

TEST(ItemImport, ActionsAndDetails) {
    auto shop = demo_shop();
    db::Pool& pool = shop.pool;
    // Matched by LOWER1 in the file: SKUs are compared without regard to case, and the report
    // spells them as the file does.
    add_item(pool, "lower1", "Stored in lower case", 1250);
    // A retired item is still found by its SKU, so its row is an update and not a second create.
    const Uuid retired = add_item(pool, "RET9", "Retired", 995);
    pool.execute("UPDATE item SET active = FALSE WHERE id = $1", {retired});
    add_item(pool, "NOPR", "No price", std::nullopt);

    SaveItem bad_class = row("BADTC", 100);
    bad_class.tax_class = "VATX";
    SaveItem bad_cat = row("BADCAT", 100);
    bad_cat.category_code = " snacks ";
    ImportRequest req{{
                          row(" NEW1 ", 995, {"4000000000001", "4000000000001"}),  // line 2
                          row("LOWER1", 1300),                                     // 3: stored as lower1
                          row("RET9", 995),                                        // 4
                          row("NOPR", 500),                                        // 5
                          row("new1", 100),                                        // 6: repeat of 2
                          row(" ", 100),                                           // 7
                          row("", 100),                                            // 8: repeat of 7
                          row("NEW1", 100),                                        // 9: repeat of 6
                          bad_class,                                               // 10
                          bad_cat,                                                 // 11
                      },
                      false};
    req.rows[5].name = "";
    const ImportReport r = run_import(pool, std::nullopt, "QBN", req);
    EXPECT_EQ(report_text(r),
              "created 1 updated 1 repriced 2 refused 6\n"
              "2 NEW1 create: new item at 9.95\n"
              "3 LOWER1 reprice: 12.50 → 13.00\n"
              "4 RET9 update: details updated, price unchanged\n"
              "5 NOPR reprice: priced at 5.00\n"
              "6 new1 refused: SKU 'new1' is also on line 2\n"
              "7  refused: an item needs a SKU\n"
              "8  refused: SKU '' is also on line 7\n"
              "9 NEW1 refused: SKU 'NEW1' is also on line 6\n"
              "10 BADTC refused: tax class 'VATX' not found\n"
              "11 BADCAT refused: category 'snacks' not found\n");
    // A refused row keeps the whole file out.
    EXPECT_EQ(count(pool, "SELECT count(*) FROM item WHERE sku = 'NEW1'"), 0);
    // LOWER1 and NEW1 were good rows, yet neither the new price nor the barcode may be there.
    EXPECT_EQ(count(pool, "SELECT count(*) FROM price_list_entry WHERE unit_price_minor = 1300"), 0);
    EXPECT_EQ(count(pool, "SELECT count(*) FROM item_barcode WHERE barcode = '4000000000001'"), 0);
}

TEST(ItemImport, DryRunThenRealRunThenTheSameFileAgain) {
    auto shop = demo_shop();
    db::Pool& pool = shop.pool;
    add_item(pool, "OLD1", "Old", 1250);
    // The blanks around 77 are trimmed before it is stored, as the later look-up for '77' shows.
    ImportRequest req{{row("FRESH1", 995, {"4000000000018", " 77 "}), row("OLD1", 1300, {"4000000000025"})}, true};
    const ImportReport dry = run_import(pool, std::nullopt, "QBN", req);
    EXPECT_TRUE(dry.dry_run);
    EXPECT_EQ(count(pool, "SELECT count(*) FROM item WHERE sku = 'FRESH1'"), 0);
    EXPECT_EQ(count(pool, "SELECT count(*) FROM item_barcode WHERE barcode = '4000000000025'"), 0);

    req.dry_run = false;
    const ImportReport real = run_import(pool, std::nullopt, "QBN", req);
    EXPECT_FALSE(real.dry_run);
    // A dry run has to predict the real one exactly, down to the wording of each row.
    EXPECT_EQ(report_text(real), report_text(dry));
    EXPECT_EQ(count(pool, "SELECT count(*) FROM item WHERE sku = 'FRESH1' AND name = 'Test item'"), 1);
    EXPECT_EQ(count(pool,
                    "SELECT count(*) FROM item_barcode WHERE barcode IN ('4000000000018', '77', "
                    "'4000000000025')"),
              3);

    // The items already hold these barcodes: nothing fails, nothing changes.
    req.rows[1].unit_price_minor = 1300;
    const ImportReport again = run_import(pool, std::nullopt, "QBN", req);
    EXPECT_EQ(report_text(again),
              "created 0 updated 2 repriced 0 refused 0\n"
              "2 FRESH1 update: details updated, price unchanged\n"
              "3 OLD1 update: details updated, price unchanged\n");
    EXPECT_EQ(count(pool,
                    "SELECT count(*) FROM item_barcode WHERE barcode IN ('4000000000018', '77', "
                    "'4000000000025')"),
              3);
}

TEST(ItemImport, FailuresThatEndTheRequest) {
    auto shop = demo_shop();
    db::Pool& pool = shop.pool;
    EXPECT_EQ(api_error([&] { run_import(pool, std::nullopt, "QBN", {}); }).text(), "that file had no rows in it");
    ImportRequest big;
    // One row over the limit. The rows are all alike, so if the size were not checked first they
    // would come back as repeats in a report.
    big.rows.assign(5001, row("X", 100));
    EXPECT_EQ(api_error([&] { run_import(pool, std::nullopt, "QBN", big); }).text(),
              "5001 rows is more than one import can carry; split the file into 5000-row parts");
    EXPECT_EQ(api_error([&] {
                  run_import(pool, std::nullopt, "qbn", {{row("X", 100)}, false});
              }).text(),
              "store 'qbn' not found");

    // A barcode that belongs to a demo item ends the request instead of refusing its row, and ZZ1,
    // which was fine, must not stay behind.
    ImportRequest taken{{row("ZZ1", 100), row("ZZ2", 100, {"5901234500017"})}, false};
    EXPECT_EQ(api_error([&] { run_import(pool, std::nullopt, "QBN", taken); }).text(),
              "barcode 5901234500017 is already assigned to another item");
    EXPECT_EQ(count(pool, "SELECT count(*) FROM item WHERE sku = 'ZZ1'"), 0);

    // A look-up whose statement fails has aborted the transaction: that is the request's end, not
    // a refused row.
    SaveItem broken = row("ZZ3", 100);
    // The byte 0xFF cannot occur in UTF-8, so the database rejects the parameter itself. That
    // surfaces as a DbError, not as a "not found" on the row.
    broken.tax_class = "\xff";
    EXPECT_THROW(run_import(pool, std::nullopt, "QBN", {{broken}, false}), db::DbError);
}

TEST(ItemImport, FiveThousandRowsAndATiedPrice) {
    auto shop = demo_shop();
    db::Pool& pool = shop.pool;
    // Two in-store lists with entries from the same instant: the import compares with the same
    // entry the feed sends, the later one.
    const Uuid tied = add_item(pool, "TIED", "Tied", std::nullopt);
    const Uuid second_list = Uuid::v7();
    pool.execute("INSERT INTO price_list (id, tenant_id, code) VALUES ($1, $2, 'ZED')", {second_list, DEMO_TENANT});
    const Uuid first = Uuid::v7(), second = Uuid::v7();
    pool.execute(
        "INSERT INTO price_list_entry (id, price_list_id, item_id, unit_price_minor, currency, valid_from) "
        "VALUES ($1, $2, $3, 222, 'MUR', '2021-01-01'), ($4, $5, $3, 111, 'MUR', '2021-01-01')",
        {second, DEMO_PRICE_LIST, tied, first, second_list});
    ImportRequest req;
    // 222 is the later entry's price, so the row is an update. Compared with the other entry's 111
    // it would be a reprice.
    req.rows.push_back(row("TIED", 222));
    // Runs from 1 to 4999, which with TIED makes exactly 5000 rows, the largest batch accepted.
    for (int i = 1; i < 5000; ++i) req.rows.push_back(row(fmt::format("BULK{}", i), 100 + i));
    const ImportReport r = run_import(pool, std::nullopt, "QBN", req);
    EXPECT_EQ(r.rows[0].action, "update");
    EXPECT_EQ(r.created, 4999);
    EXPECT_EQ(r.rows[9].line, 11);
    EXPECT_EQ(count(pool, "SELECT count(*) FROM item WHERE sku LIKE 'BULK%'"), 4999);
}

}  // namespace
}  // namespace tarvenel::store::catalogue
