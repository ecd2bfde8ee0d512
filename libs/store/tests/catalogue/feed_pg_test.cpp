// The till feed: its exact shape for the demo shop, what it leaves out, and the bootstrap.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "catalogue_fixture.hpp"
#include "core/error.hpp"

namespace tarvenel::store::catalogue {
namespace {

using namespace test_support;
using nlohmann::ordered_json;

// Builds the till feed from a database and compares it with the exact JSON expected, or with what
// the database itself answers where text order matters. Tests change the demo shop through SQL or
// add_item, then call feed(), which builds and writes the catalogue twice, requires equal bytes
// and hands back the parsed JSON; item_of() picks one item from it by SKU. The feed reflects the
// rows and the clock at the moment of the call, so changes must be made before it, and a later
// change needs a second call.
ordered_json feed(db::Pool& pool, std::string_view code = "QBN") {
    const Catalogue built = build_catalogue(pool, code);
    // built is const and named, so this call cannot take over its storage; the check below passes
    // a temporary, which a writer may consume.
    const std::string body = write_catalogue(built);
    // The route's writer, which writes in the items' own buffer, gives the same bytes.
    EXPECT_EQ(write_catalogue(build_catalogue(pool, code)), body);
    // ordered_json keeps keys in the order they were read. The library's default json type would
    // sort them, and the comparison below would no longer say anything about the declared order.
    const ordered_json parsed = ordered_json::parse(body);
    // Compact and in the declared order: writing it again gives the same bytes.
    EXPECT_EQ(parsed.dump(), body);
    return parsed;
}

// Gives a JSON null when no item has the SKU, which is how the tests ask whether an item was left
// out of the feed.
ordered_json item_of(const ordered_json& catalogue, std::string_view sku) {
    for (const auto& item : catalogue["items"])
        if (item["sku"] == sku) return item;
    return nullptr;
}

TEST(CatalogueFeed, DemoShopExactly) {
    auto shop = demo_shop();
    const ordered_json c = feed(shop.pool);
    // Whole dumps are compared rather than single fields, so key order and the absence of extra
    // keys are checked too.
    EXPECT_EQ(c["store"].dump(),
              R"({"jurisdiction":"MU","currency":"MUR","cash_rounding_unit":1,"barcode_mask":"21IIIIIWWWWWC"})");
    // Classes come in code order. A version without an end has no valid_to key at all, rather than
    // a null, and specific_minor appears for VATPET alone.
    EXPECT_EQ(c["tax_classes"].dump(),
              R"([{"code":"VATEXM","description":"Exempt supply","versions":[{"valid_from":"2000-01-01",)"
              R"("treatment":"exempt","rate_bps":0,"cess_bps":0}]},)"
              R"({"code":"VATPET","description":"VAT 15% plus PET levy, charged per bottle outside the VAT base",)"
              R"("versions":[{"valid_from":"2000-01-01","treatment":"standard","rate_bps":1500,"cess_bps":0,)"
              R"("specific_minor":300}]},)"
              R"({"code":"VATSTD","description":"VAT 15% — standard rated","versions":[{"valid_from":"2000-01-01",)"
              R"("treatment":"standard","rate_bps":1500,"cess_bps":0}]},)"
              R"({"code":"VATZERO","description":"Zero rated — basic foodstuffs","versions":[{"valid_from":)"
              R"("2000-01-01","treatment":"zero_rated","rate_bps":0,"cess_bps":0}]}])");
    // ASSERT, because the next line indexes the first item and must not run on an empty array.
    ASSERT_EQ(c["items"].size(), 20u);
    EXPECT_EQ(c["items"][0]["name"], "Arabica ground coffee 250 g");
    EXPECT_EQ(item_of(c, "PAINMS").dump(),
              R"({"id":"00000000-0000-7000-8000-000000001001","sku":"PAINMS","name":"House bread, pack of 6",)"
              R"("barcodes":["5901234500017"],"tax_class":"VATZERO","uom":"each","unit_price_minor":1200,)"
              R"("ceiling_kind":"gazetted","ceiling_minor":1200,"age_restricted":false})");
    // An item without barcodes still sends an empty array, whereas plu is left out when there is
    // none, as for PAINMS above.
    EXPECT_EQ(item_of(c, "PLTFRS").dump(),
              R"({"id":"00000000-0000-7000-8000-000000001005","sku":"PLTFRS","name":"Fresh chicken",)"
              R"("barcodes":[],"plu":"2301","tax_class":"VATZERO","uom":"kilogram","unit_price_minor":18000,)"
              R"("age_restricted":false})");
    // Both kinds of code on one item: 101 is short and goes to plu, while the 13-digit one stays
    // in barcodes.
    EXPECT_EQ(item_of(c, "SUG1KG").dump(),
              R"({"id":"00000000-0000-7000-8000-000000001013","sku":"SUG1KG","name":"White sugar 1 kg",)"
              R"("barcodes":["5901234500130"],"plu":"101","tax_class":"VATZERO","uom":"each",)"
              R"("unit_price_minor":3500,"age_restricted":false})");
    // With nothing to promote the key is still there, holding an empty array.
    EXPECT_EQ(c["promotions"].dump(), "[]");
}

TEST(CatalogueFeed, SendsOnlyActivePricedItemsWithTheirCodesSplit) {
    auto shop = demo_shop();
    db::Pool& pool = shop.pool;
    // Created without a price, so that the entry starting tomorrow is the one thing that could
    // bring it into the feed.
    const Uuid tomorrow = add_item(pool, "TMRW", "Priced from tomorrow", std::nullopt);
    pool.execute(
        "INSERT INTO price_list_entry (id, price_list_id, item_id, unit_price_minor, currency, valid_from) "
        "VALUES ($1, $2, $3, 500, 'MUR', now() + interval '1 day')",
        {Uuid::v7(), DEMO_PRICE_LIST, tomorrow});
    // The same the other way round: the entry began long ago but ended an hour before the feed is
    // built.
    const Uuid ended = add_item(pool, "ENDED", "Price ended", std::nullopt);
    pool.execute(
        "INSERT INTO price_list_entry (id, price_list_id, item_id, unit_price_minor, currency, valid_from, valid_to) "
        "VALUES ($1, $2, $3, 500, 'MUR', '2020-01-01', now() - interval '1 hour')",
        {Uuid::v7(), DEMO_PRICE_LIST, ended});
    // Added like the INLIVE item below, which does reach the feed, so the retire switch is what
    // keeps this one out.
    const Uuid retired = add_item(pool, "GONE", "Retired item");
    pool.execute("UPDATE item SET active = FALSE WHERE id = $1", {retired});

    // A retired category does not take its items out of the feed: INDEAD is still sent, but
    // without a category key.
    const Uuid live_cat = Uuid::v7(), dead_cat = Uuid::v7();
    pool.execute(
        "INSERT INTO item_category (id, tenant_id, code, name, active) VALUES ($1, $3, 'DAIRY', 'Dairy', TRUE), "
        "($2, $3, 'OLD', 'Old', FALSE)",
        {live_cat, dead_cat, DEMO_TENANT});
    const Uuid in_live = add_item(pool, "INLIVE", "In a live category");
    const Uuid in_dead = add_item(pool, "INDEAD", "In a retired category");
    pool.execute("UPDATE item SET category_id = $2 WHERE id = $1", {in_live, live_cat});
    pool.execute("UPDATE item SET category_id = $2 WHERE id = $1", {in_dead, dead_cat});

    const Uuid coded = add_item(pool, "CODED", "Many codes");
    // Codes are split by length in bytes, not characters: six or more make a barcode, fewer a
    // price look-up code. Three é are three characters but six bytes in UTF-8, so they count as a
    // barcode; a single é has two bytes. Of the short ones, 22222, 11111 and é, the feed sends the
    // lowest, 11111.
    for (const char* code : {"4006381333931", "22222", "11111", "ABCDEF", "\xc3\xa9\xc3\xa9\xc3\xa9", "\xc3\xa9"}) {
        pool.execute("INSERT INTO item_barcode (tenant_id, barcode, item_id) VALUES ($1, $2, $3)",
                     {DEMO_TENANT, std::string(code), coded});
    }

    // Two in-store lists pricing one item from the same instant: the later entry wins, every time.
    const Uuid tied = add_item(pool, "TIED", "Tied price", std::nullopt);
    const Uuid second_list = Uuid::v7();
    pool.execute("INSERT INTO price_list (id, tenant_id, code) VALUES ($1, $2, 'ZED')", {second_list, DEMO_TENANT});
    // The ids are drawn in this order because the tie is settled by id: version 7 ids start with a
    // timestamp, and the test counts on the second sorting after the first.
    const Uuid first_entry = Uuid::v7(), second_entry = Uuid::v7();
    // The winning entry is inserted first and has the higher price, so neither taking the last row
    // written nor taking the cheapest would give the expected 222.
    pool.execute(
        "INSERT INTO price_list_entry (id, price_list_id, item_id, unit_price_minor, currency, valid_from) "
        "VALUES ($1, $2, $3, 222, 'MUR', '2021-01-01'), ($4, $5, $3, 111, 'MUR', '2021-01-01')",
        {second_entry, DEMO_PRICE_LIST, tied, first_entry, second_list});

    // An open entry from 2020 overlapped by a later open one, and a newer entry on an online list:
    // the later in-store start prices the item, and the online list never does.
    const Uuid layered = add_item(pool, "LAYER", "Layered prices", 300);
    const Uuid online_list = Uuid::v7();
    pool.execute("INSERT INTO price_list (id, tenant_id, code, channel) VALUES ($1, $2, 'WEB', 'online')",
                 {online_list, DEMO_TENANT});
    pool.execute(
        "INSERT INTO price_list_entry (id, price_list_id, item_id, unit_price_minor, currency, valid_from) "
        "VALUES ($1, $2, $3, 400, 'MUR', '2022-01-01'), ($4, $5, $3, 50, 'MUR', '2023-01-01')",
        {Uuid::v7(), DEMO_PRICE_LIST, layered, Uuid::v7(), online_list});
    // A price on an online list does not count as a price at the till, so this item is missing
    // from the feed altogether rather than sent unpriced.
    const Uuid online_only = add_item(pool, "WEBONLY", "Priced online only", std::nullopt);
    pool.execute(
        "INSERT INTO price_list_entry (id, price_list_id, item_id, unit_price_minor, currency, valid_from) "
        "VALUES ($1, $2, $3, 70, 'MUR', '2021-01-01')",
        {Uuid::v7(), online_list, online_only});

    const ordered_json c = feed(pool);
    EXPECT_EQ(item_of(c, "LAYER")["unit_price_minor"], 400);
    EXPECT_TRUE(item_of(c, "WEBONLY").is_null());
    EXPECT_TRUE(item_of(c, "TMRW").is_null());
    EXPECT_TRUE(item_of(c, "ENDED").is_null());
    EXPECT_TRUE(item_of(c, "GONE").is_null());
    EXPECT_EQ(item_of(c, "INLIVE")["category"], "DAIRY");
    EXPECT_FALSE(item_of(c, "INDEAD").contains("category"));
    const ordered_json many = item_of(c, "CODED");
    EXPECT_EQ(many["barcodes"].dump(), R"(["4006381333931","ABCDEF","ééé"])");
    EXPECT_EQ(many["plu"], "11111");
    EXPECT_EQ(item_of(c, "TIED")["unit_price_minor"], 222);
    // The item list has to settle the tie as the feed does, or the back office would show 111
    // while the tills charge 222.
    const auto listed = load_items(pool, std::nullopt, "QBN", {std::string("TIED"), std::nullopt, false});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].unit_price_minor, 222);

    // Moving the start into the past is enough to bring the item in, so a second build must read
    // prices afresh and not reuse the first one's result.
    pool.execute("UPDATE price_list_entry SET valid_from = now() - interval '1 minute' WHERE item_id = $1", {tomorrow});
    EXPECT_EQ(item_of(feed(pool), "TMRW")["unit_price_minor"], 500);
}

// The items are put in order, and their codes split, outside the database: both must come out as
// the database's ORDER BY and min() give them, for names and codes that its collation and plain
// byte order could tell apart, for names that tie, and for names alike far into their texts.
TEST(CatalogueFeed, ItemsAndCodesInTheDatabasesTextOrder) {
    auto shop = demo_shop();
    db::Pool& pool = shop.pool;
    // Numbers the SKUs ORD01, ORD02 and so on. Names repeat, so the SKU is what shows whether tied
    // items came out in id order.
    int n = 0;
    for (const char* name : {"apple",    "Apple",   "apple pie", "applé",   "éclair", "Zebra", "_under",
                             "10 nails", "9 nails", "Äpfel",     "Ωmega",   "a",      "A",     "Twin",
                             "Twin",     "Twin",    "tWIN",      "Ａ wide", "a\tb",   "a b",   "🍎 fruit",
                             // Alike in their first 16 bytes and more, so that what follows decides.
                             "Long shared head", "Long shared head 2", "Long shared head 10", "Long shared headé",
                             "Long shared head 2"}) {
        add_item(pool, fmt::format("ORD{:02}", ++n), name);
    }
    const Uuid coded = add_item(pool, "CODES", "Codes in order");
    // The codes mix case, accents, digits and punctuation on both sides of the six-byte limit: é1
    // has three bytes and competes for plu, while ÉABCDE has seven and is sorted among the
    // barcodes.
    for (const char* code :
         {"zzzzzz", "ABCDEF", "abcdef", "ééé", "ÉABCDE", "4006381333931", "_12345", "b1", "B1", "é1", "a", "10", "9"}) {
        pool.execute("INSERT INTO item_barcode (tenant_id, barcode, item_id) VALUES ($1, $2, $3)",
                     {DEMO_TENANT, std::string(code), coded});
    }

    const ordered_json c = feed(pool);
    std::vector<std::string> skus;
    for (const auto& item : c["items"]) skus.push_back(item["sku"].get<std::string>());
    std::vector<std::string> expected;
    // The expected order is asked of the database, so the test holds under whatever collation it
    // runs with. The WHERE clause repeats the feed's conditions, active and priced now, because
    // the demo shop's own items are in both lists. It ignores the price list's channel, which is
    // enough here as this test adds no online entries.
    for (const auto& row :
         pool.query("SELECT i.sku FROM item i WHERE i.tenant_id = $1 AND i.active AND EXISTS "
                    "(SELECT 1 FROM price_list_entry e WHERE e.item_id = i.id AND e.valid_from <= now() "
                    "AND (e.valid_to IS NULL OR e.valid_to > now())) ORDER BY i.name, i.id",
                    {DEMO_TENANT})) {
        expected.push_back(row.get<std::string>(0));
    }
    EXPECT_EQ(skus, expected);

    // One query gives both halves of the split, with the same six-byte limit: the long codes as a
    // sorted array and the lowest of the short ones.
    const auto codes = pool.query_one(
        "SELECT array_to_json(array_agg(barcode ORDER BY barcode) FILTER (WHERE octet_length(barcode) >= 6))::text, "
        "min(barcode) FILTER (WHERE octet_length(barcode) < 6) FROM item_barcode WHERE item_id = $1",
        {coded});
    const ordered_json item = item_of(c, "CODES");
    EXPECT_EQ(item["barcodes"], ordered_json::parse(codes.get<std::string>(0)));
    EXPECT_EQ(item["plu"], codes.get<std::string>(1));
}

// A shop large enough that the feed's work is shared out over threads: every item still comes
// once, in the database's order, with its own price and codes, whichever share wrote it.
TEST(CatalogueFeed, ALargeShopComesOutAsTheDatabaseOrdersIt) {
    auto shop = demo_shop();
    db::Pool& pool = shop.pool;
    // Names repeat (ties go by id); some items are unpriced or retired; some have codes, a few
    // a price look-up code as well.
    pool.execute(R"(
WITH made AS (
    INSERT INTO item (id, tenant_id, sku, name, tax_class_id, uom, active)
    SELECT gen_random_uuid(), $1, 'BIG' || g, 'Item ' || (g * 7919 % 6000), $2, 'each', g % 17 <> 0
      FROM generate_series(1, 17000) AS g
    RETURNING id, substr(sku, 4)::int AS g),
priced AS (
    INSERT INTO price_list_entry (id, price_list_id, item_id, unit_price_minor, currency, valid_from)
    SELECT gen_random_uuid(), $3, id, 100 + g, 'MUR', '2020-01-01' FROM made WHERE g % 13 <> 0)
INSERT INTO item_barcode (tenant_id, barcode, item_id)
SELECT $1, code, id FROM made,
       LATERAL (VALUES ('3' || lpad(g::text, 12, '0')), ('2' || lpad(g::text, 12, '0')), ('Q' || g / 35)) AS codes(code)
 WHERE g % 5 = 0 AND (octet_length(code) = 13 OR g % 7 = 0))",
                 {DEMO_TENANT, VATSTD, DEMO_PRICE_LIST});

    // What the statement above makes: 7919 and 6000 share no factor, so the 17000 items spread
    // over 6000 names, two or three to a name. Items whose number divides by 17 are retired and
    // those dividing by 13 have no price. Those dividing by 5 get two 13-digit codes, listed with
    // the higher one first so that the feed has to sort them. Those dividing by 35 also get a
    // short one, from Q1 up to Q485.
    const ordered_json c = feed(pool);
    std::vector<std::string> got, expected;
    // Each item becomes one line of text, so a single comparison covers order, price and codes. A
    // missing plu is written as a dash, to match the query below.
    for (const auto& item : c["items"]) {
        got.push_back(fmt::format("{} {} {} {}", item["sku"].get<std::string>(), item["unit_price_minor"].get<int64_t>(),
                                  item["barcodes"].dump(), item.value("plu", "-")));
    }
    // The lateral join states the price rule in SQL: among the entries in force the latest start
    // wins, and on equal starts the highest id. COALESCE supplies the same [] and dash as the
    // lines built above.
    for (const auto& row : pool.query(R"(
SELECT i.sku || ' ' || p.unit_price_minor || ' ' ||
       COALESCE((SELECT array_to_json(array_agg(b.barcode ORDER BY b.barcode))::text FROM item_barcode b
                  WHERE b.item_id = i.id AND octet_length(b.barcode) >= 6), '[]') || ' ' ||
       COALESCE((SELECT min(b.barcode) FROM item_barcode b WHERE b.item_id = i.id AND octet_length(b.barcode) < 6), '-')
  FROM item i
  JOIN LATERAL (SELECT e.unit_price_minor FROM price_list_entry e
                 WHERE e.item_id = i.id AND e.valid_from <= now() AND (e.valid_to IS NULL OR e.valid_to > now())
                 ORDER BY e.valid_from DESC, e.id DESC LIMIT 1) p ON TRUE
 WHERE i.tenant_id = $1 AND i.active
 ORDER BY i.name, i.id)",
                                      {DEMO_TENANT})) {
        expected.push_back(row.get<std::string>(0));
    }
    // Guards against a set-up that quietly made too little. Of 17000 items 1000 are retired and
    // 1307 unpriced, 76 of them both, which leaves 14769 besides the demo shop's own 20.
    ASSERT_GT(expected.size(), 14000u);
    EXPECT_EQ(got, expected);
}

TEST(CatalogueFeed, TaxVersionsAndPromotionsAsTheTillsNeedThem) {
    auto shop = demo_shop();
    db::Pool& pool = shop.pool;
    const Uuid sugar = Uuid::v7(), empty = Uuid::v7();
    // NONE gets no rate version, and a class without versions must not be sent at all.
    pool.execute("INSERT INTO tax_class (id, tenant_id, code) VALUES ($1, $3, 'SUGAR'), ($2, $3, 'NONE')",
                 {sugar, empty, DEMO_TENANT});
    // The later version is inserted first, so the ascending order expected below has to come from
    // sorting by valid_from. The version for 2030 is sent although it is not yet in force.
    pool.execute(
        "INSERT INTO tax_rate_version (id, tax_class_id, valid_from, valid_to, treatment, rate_bps) VALUES "
        "(gen_random_uuid(), $1, '2030-01-01', NULL, 'standard', 1700), "
        "(gen_random_uuid(), $1, '2020-01-01', '2029-12-31', 'standard', 1500)",
        {sugar});
    // Four cases around the dates: a promotion that ended yesterday is still sent and one that
    // ended two days ago is not, one that starts in the future is sent ahead, and one switched off
    // is left out whatever its dates.
    pool.execute(
        "INSERT INTO promotion (id, tenant_id, code, name, kind, scope, percent_bps, starts_on, ends_on, active) "
        "VALUES "
        "(gen_random_uuid(), $1, 'YDAY', 'Ended yesterday', 'percent_off', 'all', 500, NULL, CURRENT_DATE - 1, TRUE), "
        "(gen_random_uuid(), $1, 'OLD', 'Ended two days ago', 'percent_off', 'all', 500, NULL, CURRENT_DATE - 2, "
        "TRUE), "
        "(gen_random_uuid(), $1, 'OFF', 'Switched off', 'percent_off', 'all', 500, NULL, NULL, FALSE), "
        "(gen_random_uuid(), $1, 'SOON', 'Starts later', 'percent_off', 'all', 500, '2099-01-01', NULL, TRUE)",
        {DEMO_TENANT});
    pool.execute(
        "INSERT INTO promotion (id, tenant_id, code, name, kind, scope, sku, buy_qty, pay_qty) VALUES "
        "(gen_random_uuid(), $1, 'B3P2', 'Three for two', 'multibuy', 'item', 'COK15L', 3, 2)",
        {DEMO_TENANT});

    const ordered_json c = feed(pool);
    // Stays null if SUGAR is missing, and the dump below then fails to match.
    ordered_json sugar_class;
    for (const auto& tc : c["tax_classes"]) {
        EXPECT_NE(tc["code"], "NONE");
        if (tc["code"] == "SUGAR") sugar_class = tc;
    }
    // No description was stored, and it comes out as an empty string, unlike valid_to, which is
    // dropped when there is none.
    EXPECT_EQ(
        sugar_class.dump(),
        R"({"code":"SUGAR","description":"","versions":[)"
        R"({"valid_from":"2020-01-01","valid_to":"2029-12-31","treatment":"standard","rate_bps":1500,"cess_bps":0},)"
        R"({"valid_from":"2030-01-01","treatment":"standard","rate_bps":1700,"cess_bps":0}]})");
    // Asked of the database rather than the local clock, so that the date follows the same time
    // zone as the CURRENT_DATE used in the insert.
    const std::string yesterday = pool.query_one("SELECT to_char(CURRENT_DATE - 1, 'YYYY-MM-DD')").get<std::string>(0);
    // Promotions come in code order, each with just the keys its kind uses: quantities for the
    // multibuy, percent_bps for the others.
    EXPECT_EQ(c["promotions"].dump(),
              R"([{"code":"B3P2","name":"Three for two","kind":"multibuy","scope":"item","sku":"COK15L",)"
              R"("buy_qty":3,"pay_qty":2},)"
              R"({"code":"SOON","name":"Starts later","kind":"percent_off","scope":"all","percent_bps":500,)"
              R"("starts_on":"2099-01-01"},)"
              R"({"code":"YDAY","name":"Ended yesterday","kind":"percent_off","scope":"all","percent_bps":500,)"
              R"("ends_on":")" +
                  yesterday + R"("}])");
}

TEST(CatalogueFeed, StoreWithoutMaskOrItemsAndUnknownCodes) {
    auto shop = demo_shop();
    db::Pool& pool = shop.pool;
    // Without a mask row the barcode_mask key disappears from the store object; it is not sent as
    // null or empty.
    pool.execute("DELETE FROM store_barcode_mask");
    pool.execute("UPDATE item SET active = FALSE");
    const ordered_json c = feed(pool);
    EXPECT_EQ(c["store"].dump(), R"({"jurisdiction":"MU","currency":"MUR","cash_rounding_unit":1})");
    EXPECT_EQ(c["items"].dump(), "[]");

    // Store codes are matched exactly: neither lower case nor a trailing blank is forgiven, and
    // the message quotes the code as it was given. The bootstrap must fail with the very same
    // text.
    for (auto code : {"qbn", "QBN ", "XXX"}) {
        const ApiError e = test::api_error([&] { build_catalogue(pool, code); });
        EXPECT_EQ(e.text(), fmt::format("store '{}' not found", code));
        const ApiError b = test::api_error([&] { load_bootstrap(pool, code); });
        EXPECT_EQ(b.text(), e.text());
    }
}

TEST(CatalogueFeed, BootstrapCarriesTheCatalogueThenTheBusiness) {
    auto shop = demo_shop();
    const std::string body = load_bootstrap(shop.pool, "QBN");
    const ordered_json b = ordered_json::parse(body);
    EXPECT_EQ(b.dump(), body);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b.begin().key(), "catalogue");
    // The embedded catalogue has to equal the feed byte for byte, so a till may read it from
    // either.
    EXPECT_EQ(b["catalogue"].dump(), write_catalogue(build_catalogue(shop.pool, "QBN")));
    EXPECT_EQ(b["business"].dump(),
              setup::write_business_profile(setup::load_business_profile(shop.pool, std::nullopt, "QBN")).dump());
}

}  // namespace
}  // namespace tarvenel::store::catalogue
