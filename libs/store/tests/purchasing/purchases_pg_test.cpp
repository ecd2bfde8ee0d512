// Raising, listing and reading purchases through their services, against a real database.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <set>
#include <thread>

#include "purchase_fixture.hpp"

namespace tarvenel::store::purchasing {
namespace {

using test::purchasing::PurchaseTest;
using test::purchasing::refusal;

// Checks how purchases are raised, numbered, listed and read back, by calling the services against
// a shop that the fixture sets up anew for each test. A purchase usually enters through draft or
// add_purchase; where a test needs a number, an order date or a mass of rows that the services
// would not give, it writes them straight into the tables with SQL. Results are then read through
// load_purchase, load_purchases or plain counts and compared with worked values, often from a
// table of cases. One test creates purchases from several threads, and the last sends SQL past the
// services to see what the database itself refuses.
constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();

class Purchases : public PurchaseTest {
  protected:
    // TEA takes the default unit each and RICE is kept by the kilogram, so a test can tell whether
    // the unit is carried over. The inserts use tax_class, which the base class's member
    // initialisers have filled before SetUp runs.
    void SetUp() override {
        add_item("TEA", "Ceylon tea");
        add_item("RICE", "Basmati 5 kg", "kilogram");
    }
    // A purchase written straight into the table, numbered as given.
    void insert_purchase(const Uuid& store_id, const std::string& number, const std::string& status = "draft") {
        // Status $6 is used twice: a received purchase gets a received_at, any other status leaves
        // it null. No lines are written, and the number bypasses the service, so a test can plant
        // one that numbering would not produce.
        pool().execute(
            "INSERT INTO purchase (id, tenant_id, store_id, supplier_id, number, status, received_at, currency) "
            "VALUES ($1, $2, $3, $4, $5, $6, CASE WHEN $6 = 'received' THEN now() END, 'MUR')",
            {Uuid::v7(), shop.tenant_id, store_id, supplier, number, status});
    }
    std::vector<std::string> numbers(const PurchaseQuery& query, const std::string& code = "AB") {
        std::vector<std::string> out;
        for (const auto& p : load_purchases(pool(), std::nullopt, code, query)) out.push_back(p.number);
        // Sorted because callers compare which purchases were found, not their order; the order is
        // checked in TheListShowsTheNewest200.
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(Purchases, LineAmountsTruncateAndTheHeaderSumsThem) {
    struct Case {
        SaveLine line;
        std::int64_t taxable;
        std::int64_t total;
    };
    // Each taxable amount is qty_milli * unit_cost_minor / 1000 with the fraction dropped, and the
    // tax is added afterwards: 3 * 333 / 1000 gives 0.
    const std::vector<Case> cases = {
        {{"RICE", 2500, 1999, 750}, 4997, 5747},  // 4997.5 truncated
        {{"TEA", 1000, 100, 0}, 100, 100},
        {{"TEA", 1, 999, 0}, 0, 0},
        {{"TEA", 3, 333, 0}, 0, 0},
        {{"TEA", 1000, 333, 0}, 333, 333},
        {{"TEA", 2000, 0, 0}, 0, 0},
        {{"TEA", 1000, 500, -80}, 500, 420},  // a negative tax is taken as given
    };
    std::vector<SaveLine> lines;
    for (const auto& c : cases) lines.push_back(c.line);
    const PurchaseDetail d = load_purchase(pool(), shop.tenant_id, draft(lines).id);

    // The loop below indexes d.items by case, so a wrong size has to stop the test here.
    ASSERT_EQ(d.items.size(), cases.size());
    std::int64_t taxable = 0, tax = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const PurchaseLineView& l = d.items[i];
        EXPECT_EQ(l.line_no, static_cast<std::int32_t>(i + 1));
        EXPECT_EQ(l.taxable_minor, cases[i].taxable);
        EXPECT_EQ(l.tax_minor, cases[i].line.tax_minor);
        EXPECT_EQ(l.total_minor, cases[i].total);
        taxable += cases[i].taxable;
        tax += cases[i].line.tax_minor;
    }
    // The request gave only the sku; description and unit come from the item.
    EXPECT_EQ(d.items[0].description, "Basmati 5 kg");
    EXPECT_EQ(d.items[0].uom, "kilogram");
    // The header adds the truncated lines, not the exact products: 4997 + 100 + 0 + 0 + 333 + 0 +
    // 500 = 5930, where keeping the fractions until the end would give 5932. Tax is 750 - 80 =
    // 670, so gross is 6600.
    EXPECT_EQ(d.taxable_minor, taxable);
    EXPECT_EQ(d.tax_minor, tax);
    EXPECT_EQ(d.gross_minor, taxable + tax);
    EXPECT_EQ(d.lines, static_cast<std::int64_t>(cases.size()));
    EXPECT_EQ(d.status, PurchaseStatus::draft);
    EXPECT_EQ(d.currency, "MUR");
    EXPECT_EQ(d.received_at, std::nullopt);
}

TEST_F(Purchases, ARefusedCreationLeavesNothing) {
    struct Case {
        std::string name;
        std::string store;
        std::vector<SaveLine> lines;
        std::string answer;
        // Left out by the rows that use the fixture's supplier; only the unknown-supplier row sets
        // it.
        std::optional<Uuid> supplier = std::nullopt;
    };
    const Uuid nobody = Uuid::v7();
    // Several overflow rows sit right at the edge of 64 bits. MAX / 2 + 1 is 2^62, so two of them
    // make 2^63, one more than MAX. In the total row the taxable amount is exactly MAX and one
    // unit of tax tips it over. In the gross row taxable comes to MAX - 5 and tax to 10, which
    // both fit, but their sum does not. The message names the line at which the running sums first
    // fail, counted from 1. A negative cost is refused by the database and not by the service,
    // hence 500.
    const std::vector<Case> cases = {
        {"no lines", "AB", {}, "400 a purchase needs at least one line"},
        {"no store", "ZZ", {{"TEA", 1000, 1}}, "404 store 'ZZ' not found"},
        {"store code case", "ab", {{"TEA", 1000, 1}}, "404 store 'ab' not found"},
        {"no supplier", "AB", {{"TEA", 1000, 1}}, fmt::format("404 supplier '{}' not found", nobody.str()), nobody},
        {"third line empty", "AB", {{"TEA", 1000, 1}, {"RICE", 1000, 1}, {"TEA", 0, 1}}, "400 line 3 has no quantity"},
        {"negative quantity", "AB", {{"TEA", -5, 1}}, "400 line 1 has no quantity"},
        {"unknown sku", "AB", {{"TEA", 1000, 1}, {"COFFEE", 1000, 1}}, "404 item 'COFFEE' not found"},
        {"sku case", "AB", {{"tea", 1000, 1}}, "404 item 'tea' not found"},
        {"negative cost", "AB", {{"TEA", 1000, -1}}, "500"},
        // Amounts past 64 bits: the line's quotient, its total, and each of the header's sums.
        {"taxable", "AB", {{"TEA", 1000, 1}, {"TEA", MAX, MAX}}, "400 line 2 comes to more than a purchase can record"},
        {"total", "AB", {{"TEA", 1000, MAX, 1}}, "400 line 1 comes to more than a purchase can record"},
        {"taxable sum",
         "AB",
         {{"TEA", 1000, MAX / 2 + 1}, {"TEA", 1000, MAX / 2 + 1}},
         "400 line 2 comes to more than a purchase can record"},
        {"tax sum",
         "AB",
         {{"TEA", 1000, 0, MAX}, {"TEA", 1000, 0, 1}},
         "400 line 2 comes to more than a purchase can record"},
        {"negative tax sum",
         "AB",
         {{"TEA", 1000, 0, std::numeric_limits<std::int64_t>::min()}, {"TEA", 1000, 0, -1}},
         "400 line 2 comes to more than a purchase can record"},
        {"gross",
         "AB",
         {{"TEA", 1000, MAX - 5}, {"TEA", 1000, 0, 10}},
         "400 line 2 comes to more than a purchase can record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal([&] {
                      add_purchase(pool(), std::nullopt, c.store,
                                   {.supplier_id = c.supplier.value_or(supplier), .lines = c.lines});
                  }),
                  c.answer);
    }
    // Counted across the whole tables, without a tenant filter, so the test depends on no other
    // purchases being present. A header left behind after one of its lines was refused would show
    // up here.
    EXPECT_EQ(rows("SELECT count(*) FROM purchase"), 0);
    EXPECT_EQ(rows("SELECT count(*) FROM purchase_line"), 0);
    // The refused ones took no number either.
    EXPECT_EQ(draft({{"TEA", 1000, 1}}).number, "PO-AB-000001");
}

// The next number is one more than the highest trailing digits among the store's own purchases,
// whatever their prefix or status. The cancelled 41 therefore counts and leads to 42, while the
// 900 in the other store does not.
TEST_F(Purchases, NumbersContinueFromTheStoresHighestTrailingDigits) {
    const Uuid other_store = shop.add_store("X2");
    EXPECT_EQ(draft({{"TEA", 1000, 1}}).number, "PO-AB-000001");
    insert_purchase(shop.store_id, "PO-AB-000041", "cancelled");
    insert_purchase(shop.store_id, "LEGACY");  // no trailing digits: counts as none
    insert_purchase(other_store, "PO-X2-000900");
    EXPECT_EQ(draft({{"TEA", 1000, 1}}).number, "PO-AB-000042");

    // A new prefix does not restart the count: 42 under PO is followed by 43 under ORD.
    pool().execute(
        "INSERT INTO numbering_format (tenant_id, document_type, prefix, pad) VALUES ($1, 'purchase', 'ORD', 6)",
        {shop.tenant_id});
    EXPECT_EQ(draft({{"TEA", 1000, 1}}).number, "ORD-AB-000043");

    // The pad is a minimum width. At 4, 12344 + 1 keeps its five digits, while 900 + 1 in the
    // other store is filled up to 0901.
    pool().execute("UPDATE numbering_format SET pad = 4 WHERE tenant_id = $1", {shop.tenant_id});
    insert_purchase(shop.store_id, "ORD-AB-12344");
    EXPECT_EQ(draft({{"TEA", 1000, 1}}).number, "ORD-AB-12345");  // longer than the pad: never cut
    EXPECT_EQ(draft({{"TEA", 1000, 1}}, "X2").number, "ORD-X2-0901");
}

TEST_F(Purchases, ParallelCreationsTakeDistinctConsecutiveNumbers) {
    constexpr int N = 10;
    // One slot per thread, so the writes need no lock. Both vectors are declared outside the inner
    // block, whose end joins the jthreads before anything is read.
    std::vector<std::string> got(N);
    std::vector<std::string> failures(N);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < N; ++i) {
            threads.emplace_back([&, i] {
                // An exception leaving a thread's function would end the whole test program, so
                // its text is kept and checked after the join.
                try {
                    got[i] = draft({{"TEA", 1000, 10}}).number;
                } catch (const std::exception& e) {
                    failures[i] = e.what();
                }
            });
        }
    }
    for (const auto& f : failures) EXPECT_EQ(f, "");
    std::set<std::string> distinct(got.begin(), got.end());
    std::set<std::string> expected;
    for (int i = 1; i <= N; ++i) expected.insert(fmt::format("PO-AB-{:06}", i));
    // Comparing sets catches both kinds of error: a number given twice would make the set smaller,
    // and a skipped one would bring in a number past 000010.
    EXPECT_EQ(distinct, expected);
}

TEST_F(Purchases, FreeTextIsTrimmedAndRetiredPartiesCanBeNamed) {
    pool().execute("UPDATE supplier SET active = false WHERE id = $1", {supplier});
    pool().execute("UPDATE item SET active = false WHERE sku = 'TEA'");
    struct Case {
        std::optional<std::string> supplier_ref;
        std::string notes;
        std::optional<std::string> stored_ref;
        std::string stored_notes;
    };
    // Blank text is stored differently in the two fields: a supplier reference becomes null, notes
    // become an empty string. Tabs and line ends are trimmed like spaces, and blanks inside the
    // text stay.
    const std::vector<Case> cases = {
        {std::nullopt, "", std::nullopt, ""},
        {"   ", "  ", std::nullopt, ""},
        {" INV-9\t", "  left at the back door \n", "INV-9", "left at the back door"},
    };
    for (const auto& c : cases) {
        const auto created = add_purchase(
            pool(), std::nullopt, "AB",
            {.supplier_id = supplier, .supplier_ref = c.supplier_ref, .notes = c.notes, .lines = {{"TEA", 1000, 5}}});
        const PurchaseDetail d = load_purchase(pool(), shop.tenant_id, created.id);
        EXPECT_EQ(d.supplier_ref, c.stored_ref);
        EXPECT_EQ(d.notes, c.stored_notes);
        EXPECT_EQ(d.supplier_name, "Café Moulu");
    }
}

TEST_F(Purchases, TheListFiltersByStatusAndFoldedSearch) {
    const Uuid lukasz = add_supplier("SUP2", "Łukasz Trading");
    const Uuid shouty = add_supplier("SUP3", "CAFE MOULU EXPRESS");
    const Uuid plain = add_supplier("SUP4", "Bala & Sons");
    auto raise = [&](const Uuid& who, std::optional<std::string> ref) {
        return add_purchase(pool(), std::nullopt, "AB",
                            {.supplier_id = who, .supplier_ref = ref, .lines = {{"TEA", 1000, 5}}});
    };
    const auto p1 = raise(supplier, std::nullopt);  // Café Moulu
    const auto p2 = raise(lukasz, "DN-ÉTÉ-7");      // received below
    const auto p3 = raise(shouty, std::nullopt);    // cancelled below
    const auto p4 = raise(plain, "INV_100%");
    receive_goods(pool(), shop.tenant_id, p2.id);
    cancel_draft(pool(), shop.tenant_id, p3.id);
    const auto all = std::vector<std::string>{p1.number, p2.number, p3.number, p4.number};

    struct Case {
        PurchaseQuery query;
        std::vector<std::string> expected;
    };
    // An empty status means no filter, but a status that matches none, even if only its case
    // differs, gives an empty list rather than a refusal. The search is trimmed, ignores case and
    // accents, and looks in the supplier's name, the reference and the number. Given together,
    // both filters must hold: cafe finds p1 and p3 by name, and draft leaves only p1 because p3
    // was cancelled. A lone % finds all four, though only p4's reference contains that character.
    const std::vector<Case> cases = {
        {{}, all},
        {{.status = ""}, all},
        {{.status = "received"}, {p2.number}},
        {{.status = "draft"}, {p1.number, p4.number}},
        {{.status = "Received"}, {}},
        {{.status = "lost"}, {}},
        {{.q = "cafe"}, {p1.number, p3.number}},
        {{.status = "draft", .q = " CAFÉ "}, {p1.number}},
        {{.q = "lukasz"}, {p2.number}},  // Ł is folded by the database's dictionary alone
        {{.q = "ete"}, {p2.number}},     // the supplier's reference
        {{.q = "po-ab-000004"}, {p4.number}},
        {{.q = "   "}, all},
        {{.q = "%"}, all},
        {{.q = "inv_1"}, {p4.number}},
        {{.q = "nothing like it"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("status={} q={}", c.query.status.value_or("-"), c.query.q.value_or("-")));
        std::vector<std::string> expected = c.expected;
        // The helper numbers() returns its result sorted, so the expectation is put in the same
        // order.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(numbers(c.query), expected);
    }
    // An unknown store gives an empty list here, whereas creating a purchase in one is refused
    // with 404.
    EXPECT_TRUE(load_purchases(pool(), std::nullopt, "ZZ", {}).empty());

    const auto listed = load_purchases(pool(), std::nullopt, "AB", {.status = "received"});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].supplier_name, "Łukasz Trading");
    EXPECT_EQ(listed[0].supplier_ref, "DN-ÉTÉ-7");
    EXPECT_EQ(listed[0].lines, 1);
    EXPECT_TRUE(listed[0].received_at.has_value());
}

TEST_F(Purchases, TheListShowsTheNewest200) {
    // Row n is dated 300 - n minutes ago, so 250 is the newest, and the ids, being random, cannot
    // supply the order. The 200 newest run from 250 down to 51.
    pool().execute(
        "INSERT INTO purchase (id, tenant_id, store_id, supplier_id, number, currency, ordered_at) "
        "SELECT gen_random_uuid(), $1, $2, $3, 'PO-AB-' || lpad(n::text, 6, '0'), 'MUR', "
        "       now() - make_interval(mins => 300 - n) "
        "  FROM generate_series(1, 250) AS n",
        {shop.tenant_id, shop.store_id, supplier});
    const auto listed = load_purchases(pool(), std::nullopt, "AB", {});
    ASSERT_EQ(listed.size(), 200u);
    EXPECT_EQ(listed.front().number, "PO-AB-000250");
    EXPECT_EQ(listed.back().number, "PO-AB-000051");
    // These rows have no lines, yet they must still be listed, with a count of 0.
    EXPECT_EQ(listed.back().lines, 0);
}

TEST_F(Purchases, TheDetailKeepsTheNameALineWasWrittenWith) {
    const auto created = draft({{"TEA", 1500, 200, 30}, {"RICE", 2000, 10}});
    // Both fields change after the line is written: the detail shows the new sku, read from the
    // item, but the old name, kept on the line.
    pool().execute("UPDATE item SET name = 'Assam tea', sku = 'TEA-2' WHERE sku = 'TEA'");
    const PurchaseDetail d = load_purchase(pool(), shop.tenant_id, created.id);
    EXPECT_EQ(d.number, created.number);
    ASSERT_EQ(d.items.size(), 2u);
    EXPECT_EQ(d.items[0].sku, "TEA-2");
    EXPECT_EQ(d.items[0].description, "Ceylon tea");
    EXPECT_EQ(d.items[0].qty_milli, 1500);
    EXPECT_EQ(d.items[0].unit_cost_minor, 200);
    // 1500 * 200 / 1000 = 300, plus 30 tax.
    EXPECT_EQ(d.items[0].total_minor, 330);
    EXPECT_EQ(d.items[1].sku, "RICE");

    const Uuid unknown = Uuid::v7();
    EXPECT_EQ(refusal([&] { load_purchase(pool(), shop.tenant_id, unknown); }),
              fmt::format("404 purchase '{}' not found", unknown.str()));
}

TEST_F(Purchases, TheDatabaseFreezesAReceivedPurchaseAlone) {
    const Uuid draft_id = draft({{"TEA", 1000, 5}, {"RICE", 1000, 5}}).id;
    const Uuid received_id = received({{"TEA", 1000, 5}, {"RICE", 1000, 5}});
    const std::vector<std::string> statements = {
        "UPDATE purchase SET notes = 'changed' WHERE id = $1",
        "DELETE FROM purchase_line WHERE purchase_id = $1 AND line_no = 2",
        "UPDATE purchase_line SET qty_milli = 5 WHERE purchase_id = $1",
    };
    for (const auto& sql : statements) {
        SCOPED_TRACE(sql);
        try {
            pool().execute(sql, {received_id});
            ADD_FAILURE() << "a received purchase was changed";
        } catch (const db::DbError& e) {
            // 23001 is PostgreSQL's restrict_violation; checking the code tells a deliberate
            // refusal from, say, a mistake in the SQL.
            EXPECT_EQ(e.sqlstate(), "23001");
        }
        // The same statement goes through on a draft, so the refusal depends on the purchase's
        // status and not on the statement.
        EXPECT_EQ(pool().execute(sql, {draft_id}), 1);
    }
}

}  // namespace
}  // namespace tarvenel::store::purchasing
