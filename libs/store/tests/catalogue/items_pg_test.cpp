// Item records: the checks, creation with barcodes and a first price, update against the prices
// already charged or queued, the retire switch, concurrent writers, and the item list's search.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "catalogue_fixture.hpp"
#include "core/error.hpp"

namespace tarvenel::store::catalogue {
namespace {

using namespace test_support;
using test::api_error;
using test::count;

// Covers item records from the plain checks to the searchable list. The table of ItemCheck rows
// drives validate_item without a database; the Items tests then save, update, price and retire
// through the pool, and read back both the rows and the price history. Later tests start eight
// writers at once, search and filter the list through skus() or load_items(), and read the tax
// rates in force today. A price is set at creation or through save_item_price; updating an item
// leaves it alone.
struct ItemCheck {
    const char* label;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(SaveItem&);
    const char* message;  // nullptr: accepted
};

// Each entry changes a body that would otherwise pass. A no-break space counts as blank in the
// name, while units must match exactly, with neither case nor blanks forgiven. "Mrp" without an
// amount gets the message about the missing half, so that is checked before the spelling of the
// kind.
const ItemCheck ITEM_CHECKS[] = {
    {"blank sku", [](SaveItem& b) { b.sku = " \t"; }, "an item needs a SKU"},
    {"blank name", [](SaveItem& b) { b.name = "\u00a0"; }, "an item needs a name"},
    {"unit in capitals", [](SaveItem& b) { b.uom = "Each"; }, "'Each' is not a unit this till can sell in"},
    {"unit with a blank", [](SaveItem& b) { b.uom = "each "; }, "'each ' is not a unit this till can sell in"},
    {"zero price", [](SaveItem& b) { b.unit_price_minor = 0; }, "a selling price must be greater than zero"},
    {"amount without kind", [](SaveItem& b) { b.ceiling_minor = 2000; },
     "a price ceiling needs both a kind and an amount"},
    {"kind without amount", [](SaveItem& b) { b.ceiling_kind = "Mrp"; },
     "a price ceiling needs both a kind and an amount"},
    {"kind in capitals",
     [](SaveItem& b) {
         b.ceiling_kind = "Gazetted";
         b.ceiling_minor = 2000;
     },
     "'Gazetted' is not a kind of price ceiling"},
    {"above the ceiling",
     [](SaveItem& b) {
         // The message gives both amounts in minor units, 150 and 120, not as 1.50 and 1.20.
         b.unit_price_minor = 150;
         b.ceiling_kind = "gazetted";
         b.ceiling_minor = 120;
     },
     "price 150 is above the gazetted of 120, so it could never be sold"},
    {"at the ceiling",
     [](SaveItem& b) {
         // Equal to the body's default price of 1500, so the ceiling itself is still an allowed
         // price.
         b.ceiling_kind = "mrp";
         b.ceiling_minor = 1500;
     },
     nullptr},
    {"sku with blanks", [](SaveItem& b) { b.sku = " A1 "; }, nullptr},
};

TEST(ItemChecks, InOrder) {
    for (const auto& c : ITEM_CHECKS) {
        // A fresh body for each entry, so that one change cannot leak into the next check.
        SaveItem body = save_item_body("A1");
        c.change(body);
        if (c.message) {
            EXPECT_EQ(api_error([&] { validate_item(body); }).text(), c.message) << c.label;
        } else {
            EXPECT_NO_THROW(validate_item(body)) << c.label;
        }
    }
}

// The tests of this fixture create items under SKUs and barcodes of their own, so none depends on
// rows that another one made.
class Items : public DemoSuite {};

TEST_F(Items, CreateStoresItemBarcodesAndFirstPrice) {
    SaveItem body = save_item_body(" NEW1 ");
    // Barcodes are trimmed and blank ones dropped: three go in, two are stored.
    body.barcodes = {" 1234567890123 ", "   ", "77"};
    body.ceiling_kind = "mrp";
    body.ceiling_minor = 2000;
    const CreatedItem created = save_new_item(pool(), std::nullopt, "QBN", body);
    // The SKU, unlike the barcodes, keeps its blanks both in the result and in the table.
    EXPECT_EQ(created.sku, " NEW1 ");
    auto row = pool().query_one("SELECT sku, ceiling_kind, ceiling_currency FROM item WHERE id = $1", {created.id});
    EXPECT_EQ(row.get<std::string>(0), " NEW1 ");
    EXPECT_EQ(row.get<std::string>(1), "mrp");
    // The body names no currency for the ceiling, so it is filled in on saving.
    EXPECT_EQ(row.get<std::string>(2), "MUR");
    EXPECT_EQ(pool()
                  .query_one("SELECT array_agg(barcode ORDER BY barcode)::text FROM item_barcode WHERE item_id = $1",
                             {created.id})
                  .get<std::string>(0),
              "{1234567890123,77}");
    // Creation writes one price entry with no end, so it holds until another is set.
    const auto history = load_price_history(pool(), DEMO_TENANT, created.id);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].unit_price_minor, 1500);
    EXPECT_FALSE(history[0].valid_to);

    // The same body again repeats the barcodes as well as the SKU; the SKU is what gets reported.
    EXPECT_EQ(api_error([&] { save_new_item(pool(), std::nullopt, "QBN", body); }).text(),
              "SKU ' NEW1 ' is already in use");
}

TEST_F(Items, CreateRefusalsLeaveNothingBehind) {
    SaveItem twice = save_item_body("TWICE");
    // These differ until the trailing blank is trimmed. A clash within one body gives the same
    // message as a clash with another item, which differs from the import, where a repeat inside a
    // row is accepted.
    twice.barcodes = {"5550001", "5550001 "};
    EXPECT_EQ(api_error([&] { save_new_item(pool(), std::nullopt, "QBN", twice); }).text(),
              "barcode 5550001 is already assigned to another item");
    SaveItem taken = save_item_body("TAKEN");
    // This barcode belongs to the demo shop's bread.
    taken.barcodes = {"5901234500017"};
    EXPECT_EQ(api_error([&] { save_new_item(pool(), std::nullopt, "QBN", taken); }).text(),
              "barcode 5901234500017 is already assigned to another item");
    SaveItem no_class = save_item_body("NOCLASS");
    no_class.tax_class = "";
    EXPECT_EQ(api_error([&] { save_new_item(pool(), std::nullopt, "QBN", no_class); }).text(),
              "tax class '' not found");
    SaveItem no_cat = save_item_body("NOCAT");
    // The message quotes the category code after trimming.
    no_cat.category_code = " dairyx ";
    EXPECT_EQ(api_error([&] { save_new_item(pool(), std::nullopt, "QBN", no_cat); }).text(),
              "category 'dairyx' not found");
    EXPECT_EQ(api_error([&] { save_new_item(pool(), std::nullopt, "qbn", save_item_body("X")); }).text(),
              "store 'qbn' not found");
    // At whatever step a refusal came, no item row may remain, so a corrected body can be saved
    // under the same SKU.
    EXPECT_EQ(count(pool(), "SELECT count(*) FROM item WHERE sku IN ('TWICE', 'TAKEN', 'NOCLASS', 'NOCAT')"), 0);
}

TEST_F(Items, UpdateReplacesBarcodesButNeverThePrice) {
    SaveItem body = save_item_body("UPD1");
    body.barcodes = {"8880001", "8880002"};
    const Uuid id = save_new_item(pool(), std::nullopt, "QBN", body).id;
    // A price far from the stored one, to show below that update ignores it.
    body.unit_price_minor = 9999;
    body.name = "Renamed";
    EXPECT_EQ(save_item(pool(), DEMO_TENANT, id, body), id);  // its own barcodes again
    EXPECT_EQ(count(pool(), "SELECT count(*) FROM item_barcode WHERE item_id = $1", {id}), 2);
    // The list replaces what is stored rather than adding to it, so an empty one removes all the
    // item's barcodes.
    body.barcodes.clear();
    save_item(pool(), DEMO_TENANT, id, body);
    EXPECT_EQ(count(pool(), "SELECT count(*) FROM item_barcode WHERE item_id = $1", {id}), 0);
    // Still the one entry of 1500 from creation; the 9999 left no trace.
    const auto history = load_price_history(pool(), DEMO_TENANT, id);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].unit_price_minor, 1500);
    EXPECT_EQ(api_error([&] { save_item(pool(), DEMO_TENANT, Uuid::v7(), body); }).kind(), ApiError::Kind::not_found);
}

// A new ceiling must hold for the prices the till charges now and will charge later, not only
// for the body's price, which update does not apply.
TEST_F(Items, UpdateRefusesACeilingBelowThePriceInForceOrAQueuedPrice) {
    SaveItem body = save_item_body("CEIL1", 1500);
    body.barcodes = {"9990001"};
    const Uuid id = save_new_item(pool(), std::nullopt, "QBN", body).id;
    // Emptied on purpose: had the refused update been partly applied, the stored barcode would be
    // gone, and the count further down would show it.
    body.barcodes = {};
    // 1000 is below the ceiling of 1200, so the body passes its own check and just the stored
    // price of 1500 can cause the refusal.
    body.unit_price_minor = 1000;
    body.ceiling_kind = "gazetted";
    body.ceiling_minor = 1200;
    EXPECT_EQ(api_error([&] { save_item(pool(), DEMO_TENANT, id, body); }).text(),
              "price 1500 is above the gazetted of 1200, so it could never be sold");
    // Nothing of the refused update stays.
    EXPECT_EQ(count(pool(), "SELECT count(*) FROM item WHERE id = $1 AND ceiling_minor IS NULL", {id}), 1);
    EXPECT_EQ(count(pool(), "SELECT count(*) FROM item_barcode WHERE item_id = $1", {id}), 1);

    // With no start given the price applies at once. It brings the price in force under 1200,
    // which leaves the 1300 queued for 30 days ahead as the one obstacle.
    save_item_price(pool(), DEMO_TENANT, id, {1100, std::nullopt});
    save_item_price(pool(), DEMO_TENANT, id, {1300, now() + std::chrono::hours(24 * 30)});
    EXPECT_EQ(api_error([&] { save_item(pool(), DEMO_TENANT, id, body); }).text(),
              "price 1300 is above the gazetted of 1200, so it could never be sold");
    // Raised to exactly the highest price still to come, which is enough.
    body.ceiling_minor = 1300;
    EXPECT_NO_THROW(save_item(pool(), DEMO_TENANT, id, body));
}

TEST_F(Items, RetireFlipsBackAndForth) {
    const Uuid id = save_new_item(pool(), std::nullopt, "QBN", save_item_body("RET1")).id;
    EXPECT_FALSE(toggle_item(pool(), DEMO_TENANT, id).active);
    EXPECT_TRUE(toggle_item(pool(), DEMO_TENANT, id).active);
    EXPECT_EQ(api_error([&] { toggle_item(pool(), DEMO_TENANT, Uuid::v7()); }).text().find("item '"), 0u);
}

// Eight writers fill the pool; each must finish on its own connection.
TEST(ItemWriters, EightConcurrentWritesNamingACategoryAllSucceed) {
    // As many connections as writers. A writer that asked for a second one while holding its first
    // could find none free once all eight are busy, and the timeout turns that wait into a
    // reported failure instead of a hang.
    auto shop = demo_shop(db::PoolOptions{.max_connections = 8, .acquire_timeout = std::chrono::milliseconds(5000)});
    shop.pool.execute("INSERT INTO item_category (id, tenant_id, code, name) VALUES ($1, $2, 'DAIRY', 'Dairy')",
                      {Uuid::v7(), DEMO_TENANT});
    // Four items made beforehand for the first four writers to update; the other four create new
    // ones.
    std::vector<Uuid> ids;
    for (int i = 0; i < 4; ++i)
        ids.push_back(save_new_item(shop.pool, std::nullopt, "QBN", save_item_body(fmt::format("U{}", i))).id);

    // Holds the threads until all eight have arrived, so that the writes overlap and do not simply
    // follow each other.
    std::latch go(8);
    std::vector<std::string> failures(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // i is captured by value because the loop goes on changing it while the threads run. The
        // rest is captured by reference and outlives them, as they are joined below.
        threads.emplace_back([&, i] {
            SaveItem body = save_item_body(fmt::format("C{}", i));
            body.category_code = "dairy";
            go.arrive_and_wait();
            try {
                if (i < 4) {
                    body.sku = fmt::format("U{}", i);
                    save_item(shop.pool, DEMO_TENANT, ids[i], body);
                } else {
                    save_new_item(shop.pool, std::nullopt, "QBN", body);
                }
            } catch (const std::exception& e) {
                // An exception leaving a thread's function would end the process. Each thread
                // writes to its own slot, so no lock is needed, and the slots are read after the
                // join.
                failures[i] = e.what();
            }
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& f : failures) EXPECT_EQ(f, "");
    // Four updated and four created, all linked to the category although the body spelled it in
    // lower case.
    EXPECT_EQ(count(shop.pool, "SELECT count(*) FROM item i JOIN item_category c ON c.id = i.category_id"), 8);
}

std::vector<std::string> skus(db::Pool& pool, ItemQuery q) {
    std::vector<std::string> out;
    for (const auto& item : load_items(pool, std::nullopt, "QBN", q)) out.push_back(item.sku);
    return out;
}

TEST(ItemList, SearchFoldsTypedTextAsTheStoredNames) {
    auto shop = demo_shop();
    db::Pool& pool = shop.pool;
    // Retires the demo items, so that the searches below can match just the six added here.
    pool.execute("UPDATE item SET active = FALSE");
    add_item(pool, "K1", "Café noir");
    add_item(pool, "K2", "CAFE CREME");
    add_item(pool, "K3", "Łódź pickles");
    add_item(pool, "K4", "Đakovo ham");
    add_item(pool, "cafe9", "Tea");
    add_item(pool, "K5", "50% off tin");

    struct Case {
        const char* q;
        std::vector<std::string> expected;
    };
    // Case and accents are folded on both sides, for letters such as Ł and Đ too. The text is
    // looked for in names and SKUs, which is how cafe9, named Tea, is found. _ and % work as
    // wildcards: c_fe matches cafe, and 50%tin matches "50% off tin". A blank search lists
    // everything active.
    const Case cases[] = {
        {"cafe", {"K2", "K1", "cafe9"}},  // by name: CAFE CREME, Café noir, Tea
        {"  CAFÉ ", {"K2", "K1", "cafe9"}},
        {"łódź", {"K3"}},
        {"ŁÓDŹ", {"K3"}},
        {"đakovo", {"K4"}},
        {"c_fe", {"K2", "K1", "cafe9"}},
        {"50%tin", {"K5"}},
        {"4006", {}},  // never a barcode
        {"   ", {"K5", "K2", "K1", "K4", "cafe9", "K3"}},
    };
    for (const auto& c : cases) {
        auto got = skus(pool, {std::string(c.q), std::nullopt, false});
        // Both sides are sorted, so this test checks which items match and not their order.
        std::sort(got.begin(), got.end());
        auto want = c.expected;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.q;
    }
}

TEST(ItemList, FiltersPricesAndLimit) {
    auto shop = demo_shop();
    db::Pool& pool = shop.pool;
    const Uuid cat = Uuid::v7();
    // The category is coded NONE on purpose, to collide with the filter word "none".
    pool.execute("INSERT INTO item_category (id, tenant_id, code, name, active) VALUES ($1, $2, 'NONE', 'Nun', FALSE)",
                 {cat, DEMO_TENANT});
    const Uuid in_cat = add_item(pool, "INCAT", "In the NONE category");
    pool.execute("UPDATE item SET category_id = $2 WHERE id = $1", {in_cat, cat});
    const Uuid retired = add_item(pool, "OLD1", "Retired one");
    pool.execute("UPDATE item SET active = FALSE WHERE id = $1", {retired});
    const Uuid unpriced = add_item(pool, "NOPRICE", "Unpriced", std::nullopt);
    save_item_price(pool, DEMO_TENANT, unpriced, {700, now() + std::chrono::hours(48)});
    const Uuid queued = add_item(pool, "QUEUED", "Queued", 1000);
    // Kept in a variable so that the start returned by the list can be compared with it.
    const Instant later = now() + std::chrono::hours(24);
    save_item_price(pool, DEMO_TENANT, queued, {1200, later});
    save_item_price(pool, DEMO_TENANT, queued, {1300, later + std::chrono::hours(24)});

    // "none" in lower case, once trimmed, asks for items without a category; in another spelling
    // it is a category code. 23 items are active here and INCAT has a category, which leaves 22.
    EXPECT_EQ(skus(pool, {std::nullopt, std::string(" none "), false}).size(), 22u);  // the demo's 20 and 2 more
    EXPECT_EQ(skus(pool, {std::nullopt, std::string("NONE"), false}), std::vector<std::string>{"INCAT"});
    EXPECT_EQ(skus(pool, {std::nullopt, std::string(" none"), false}).size(), 22u);
    EXPECT_EQ(skus(pool, {std::nullopt, std::string("None"), false}), std::vector<std::string>{"INCAT"});
    EXPECT_EQ(skus(pool, {std::string("Retired"), std::nullopt, false}).size(), 0u);
    EXPECT_EQ(skus(pool, {std::string("Retired"), std::nullopt, true}), std::vector<std::string>{"OLD1"});

    // Two prices are queued, 1200 in a day and 1300 a day later: the list shows the one in force
    // and the nearest to come.
    const auto items = load_items(pool, std::nullopt, "QBN", {std::string("queued"), std::nullopt, false});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].unit_price_minor, 1000);
    EXPECT_EQ(items[0].next_price_minor, 1200);
    EXPECT_EQ(items[0].next_price_from, later);
    const auto none = load_items(pool, std::nullopt, "QBN", {std::string("unpriced"), std::nullopt, false});
    ASSERT_EQ(none.size(), 1u);
    // An item whose first price lies ahead is listed with empty current fields, not left out as in
    // the feed.
    EXPECT_FALSE(none[0].unit_price_minor);
    EXPECT_FALSE(none[0].price_valid_from);
    EXPECT_EQ(none[0].next_price_minor, 700);
    const auto cat_item = load_items(pool, std::nullopt, "QBN", {std::string("INCAT"), std::nullopt, false});
    ASSERT_EQ(cat_item.size(), 1u);
    // The category is retired, yet the list still gives its name.
    EXPECT_EQ(cat_item[0].category_name, "Nun");

    const auto sugar = load_items(pool, std::nullopt, "QBN", {std::string("SUG1KG"), std::nullopt, false});
    ASSERT_EQ(sugar.size(), 1u);
    // The list shows an item's codes together, whatever their length; splitting off the short ones
    // is the feed's business.
    EXPECT_EQ(sugar[0].barcodes, (std::vector<std::string>{"101", "5901234500130"}));

    // One more than the list returns. The numbers are padded to three digits so that text order is
    // also number order, which makes "Bulk 501" the one cut off.
    pool.execute(
        "INSERT INTO item (id, tenant_id, sku, name, tax_class_id, uom) "
        "SELECT gen_random_uuid(), $1, 'BULK' || n, 'Bulk ' || lpad(n::text, 3, '0'), $2, 'each' "
        "FROM generate_series(1, 501) n",
        {DEMO_TENANT, VATSTD});
    const auto bulk = load_items(pool, std::nullopt, "QBN", {std::string("bulk"), std::nullopt, false});
    ASSERT_EQ(bulk.size(), 500u);
    EXPECT_EQ(bulk.back().name, "Bulk 500");
}

TEST(TaxClassList, RateInForceToday) {
    auto shop = demo_shop();
    db::Pool& pool = shop.pool;
    pool.execute(
        "INSERT INTO tax_class (id, tenant_id, code) VALUES (gen_random_uuid(), $1, 'ENDED'), "
        "(gen_random_uuid(), $1, 'TODAY'), (gen_random_uuid(), $1, 'LATER')",
        {DEMO_TENANT});
    // Puts a boundary on each side of today: ENDED stopped yesterday, TODAY has its last day
    // today, LATER starts tomorrow. The end date is included, so TODAY still has its rate.
    pool.execute(
        "INSERT INTO tax_rate_version (id, tax_class_id, valid_from, valid_to, treatment, rate_bps) "
        "SELECT gen_random_uuid(), id, CASE code WHEN 'LATER' THEN CURRENT_DATE + 1 ELSE '2020-01-01' END, "
        "CASE code WHEN 'ENDED' THEN CURRENT_DATE - 1 WHEN 'TODAY' THEN CURRENT_DATE END, 'standard', 900 "
        "FROM tax_class WHERE code IN ('ENDED', 'TODAY', 'LATER')");
    std::string listed;
    // Classes with no rate in force are listed all the same, with both rate and treatment empty.
    for (const auto& c : load_tax_classes(pool, std::nullopt, "QBN")) {
        listed += fmt::format("{}:{}:{} ", c.code, c.rate_bps ? std::to_string(*c.rate_bps) : "null",
                              c.treatment.value_or("null"));
    }
    EXPECT_EQ(listed,
              "ENDED:null:null LATER:null:null TODAY:900:standard VATEXM:0:exempt VATPET:1500:standard "
              "VATSTD:1500:standard VATZERO:0:zero_rated ");
}

}  // namespace
}  // namespace tarvenel::store::catalogue
