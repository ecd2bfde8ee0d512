// The reads of the ledger: the stock list with average cost and value, one item's history with
// running balances, reorder suggestions and shrinkage.

#include <gtest/gtest.h>

#include <limits>

#include "stock/positions.hpp"
#include "stock/reports.hpp"
#include "stock_fixture.hpp"

namespace tarvenel::store::stock {
namespace {

using test::api_error;
using test::stock::ItemSpec;
using test::stock::StockSuite;

// Negating this still fits in 64 bits, since the type's minimum is one lower, so the cases below
// can use -MAX as the most oversold position without overflowing before the call under test.
constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();

// Value and the reorder rule alone: what the rows hold is fixed by the tests below.
TEST(StockArithmetic, ValueTruncatesTowardZeroAndNeverWraps) {
    // Quantities count thousandths of a unit while costs are per whole unit, so the product is
    // divided by 1000: 1500 * 333 / 1000 is 499.5, and the half is dropped. The negative twin
    // gives -499, where rounding down would give -500.
    EXPECT_EQ(stock_value_minor(1500, 333), 499);
    EXPECT_EQ(stock_value_minor(-1500, 333), -499);
    // The result fits although MAX * 1000 does not, so the product needs a type wider than 64 bits
    // before the division. One step more in cost, 1001, pushes the result itself out of range, and
    // that must be reported as an error.
    EXPECT_EQ(stock_value_minor(MAX, 1000), MAX);
    EXPECT_EQ(api_error([] { stock_value_minor(MAX, 1001); }).kind(), ApiError::Kind::database);
    EXPECT_EQ(api_error([] { stock_value_minor(-MAX, 2000); }).kind(), ApiError::Kind::database);
}

TEST(StockArithmetic, ReorderRule) {
    // With no fixed order quantity the rule refills to twice the level: 2 * 10000 - 3000 = 17000.
    // The result has a floor of 1000, one whole unit, so 2 * 400 - 300 = 500 becomes 1000. It is
    // not rounded to whole units otherwise, as 10200 shows.
    struct Case {
        std::int64_t on_hand, level;
        std::optional<std::int64_t> qty;
        std::int64_t suggest;
    };
    // A fixed order quantity is returned as it stands, even at -MAX on hand, where the shortfall
    // plays no part. The last row comes to MAX - 2, so a sum just under the limit must still be
    // computed and not refused.
    for (const Case& c : std::vector<Case>{{3000, 10000, {}, 17000},
                                           {9800, 10000, {}, 10200},
                                           {300, 400, {}, 1000},
                                           {-2000, 0, {}, 2000},
                                           {0, 10000, 24000, 24000},
                                           {-MAX, 0, 5000, 5000},
                                           {-(MAX / 2), MAX / 4, {}, MAX / 2 + 2 * (MAX / 4)}}) {
        EXPECT_EQ(suggested_milli("S", c.on_hand, c.level, c.qty), c.suggest) << c.on_hand << " " << c.level;
    }
    // Here twice the level less the on-hand figure is 3 * MAX. The answer is a 400 naming the
    // item, unlike the value above, whose overflow is a database-kind failure.
    const ApiError e = api_error([] { suggested_milli("BIG-1", -MAX, MAX, std::nullopt); });
    EXPECT_EQ(e.status(), 400);
    EXPECT_EQ(e.text(), "BIG-1: the quantity to reorder is too large to compute");
}

// Each test runs in a store of its own, so lists hold only what the test wrote.
class Reads : public StockSuite {
  protected:
    void SetUp() override {
        // The counter is raised before use, so the first store is R1. The lower-case "r1" asked
        // for in later tests therefore differs from a real code by case alone.
        code_ = fmt::format("R{}", ++stores_);
        store_id_ = Uuid::v7();
        // The new row copies tenant and timezone from the shop's store, so items added for that
        // tenant can be moved here as well. The code doubles as the store's name.
        pool().execute(
            "INSERT INTO store (id, tenant_id, code, name, timezone) SELECT $1, tenant_id, $2, $2, timezone "
            "FROM store WHERE id = $3",
            {store_id_, code_, shop().store_id});
    }
    // The fixture's movement() points at the shop's own store, so the store is replaced here. A
    // test that calls movement() directly writes to that other store, which is how some tests
    // prove that stores are kept apart.
    NewMovement here(std::string sku, std::string kind, std::int64_t qty) {
        NewMovement m = movement(std::move(sku), std::move(kind), qty);
        m.store_id = store_id_;
        return m;
    }
    // The cost is set on the movement before it is written, because a receipt's cost is what the
    // average is built from. The kind is a parameter so that a transfer in can carry a cost too.
    void receive_here(const std::string& sku, std::int64_t qty, std::int64_t cost, std::string kind = "goods_receipt") {
        NewMovement m = here(sku, std::move(kind), qty);
        m.unit_cost_minor = cost;
        move(m);
    }
    std::vector<StockPosition> positions(StockQuery q = {}) { return load_stock_positions(pool(), code_, q); }
    // Both readers take the store's code and not its id, so they also exercise the lookup by code.
    ItemMovementHistory history(const std::string& sku, HistoryQuery q = {}) {
        return load_item_movements(pool(), std::nullopt, code_, sku, q);
    }

    std::string code_;
    Uuid store_id_;
    // GoogleTest builds a new fixture object for each test, so the count has to be static: a plain
    // member would start again at 0 and give every store the code R1.
    static inline int stores_ = 0;
};

// The average weighs each receipt by its quantity: (1000 * 100 + 3000 * 101) / 4000 = 100.75, kept
// as 101. The value is then taken from the rounded average, 4000 * 101 / 1000 = 404, where the
// exact one would give 403.
TEST_F(Reads, AverageCostRoundsHalfAwayFromZero) {
    struct Case {
        std::vector<std::pair<std::int64_t, std::int64_t>> receipts;  // qty, unit cost
        std::int64_t sold;
        std::int64_t average;
        std::int64_t value;
    };
    // In the third row the average is 100.25, which rounds down to 100. The sale of 2500 leaves it
    // alone and lowers just the quantity, so the value is 1500 * 100 / 1000 = 150.
    const std::vector<Case> cases = {
        {{{1000, 100}, {3000, 101}}, 0, 101, 404},  // 100.75 goes up
        {{{1000, 100}, {1000, 101}}, 0, 101, 202},  // 100.5 goes away from zero
        {{{3000, 100}, {1000, 101}}, 2500, 100, 150},
        {{{1500, 333}}, 3000, 333, -499},  // sold past zero: a negative value
        {{}, 2000, 0, 0},                  // only sales: no cost, no value
    };
    std::vector<std::string> skus;
    for (const Case& c : cases) {
        skus.push_back(add_item());
        // The list of SKUs has already grown, so its size is 1 for the first case: odd cases come
        // in as transfers, even ones as goods receipts. Both kinds must feed the average in the
        // same way.
        for (auto [qty, cost] : c.receipts)
            receive_here(skus.back(), qty, cost, skus.size() % 2 ? "transfer_in" : "goods_receipt");
        // A quantity of zero would be refused by the ledger, so a case without sales writes no
        // sale.
        if (c.sold) move(here(skus.back(), "sale", c.sold));
    }
    const auto list = positions();
    ASSERT_EQ(list.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Rows are matched by SKU because the list is sorted by quantity on hand, not in the order
        // the cases were written.
        auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.sku == skus[i]; });
        ASSERT_NE(it, list.end());
        EXPECT_EQ(it->average_cost_minor, cases[i].average) << i;
        EXPECT_EQ(it->value_minor, cases[i].value) << i;
    }
}

TEST_F(Reads, StockListOrderFilterAndLimit) {
    const std::string b = next_sku(), a = next_sku(), c = next_sku(), idle = next_sku();
    // Beans is added and received before Apples with the same quantity, so the tie below comes out
    // right only if names decide it; creation order would put Beans first.
    add_item({.sku = b, .name = "Beans"});
    add_item({.sku = a, .name = "Apples", .active = false});  // retired items that moved are listed
    add_item({.sku = c, .name = "Corn"});
    add_item({.sku = idle, .name = "Idle"});
    receive_here(b, 2000, 10);
    receive_here(a, 2000, 10);
    move(here(c, "sale", 500));

    // The sale without any receipt leaves Corn at -500, below the two items tied at 2000.
    auto list = positions();
    ASSERT_EQ(list.size(), 3u);  // never moved: not listed
    EXPECT_EQ(list[0].sku, c);   // lowest first, then by name
    EXPECT_EQ(list[1].sku, a);
    EXPECT_EQ(list[2].sku, b);
    EXPECT_EQ(list[1].uom, "each");
    EXPECT_EQ(list[1].name, "Apples");

    // The bound is strict: 0 lets through just the oversold item, 2000 leaves out the two that
    // stand exactly there, and 2001 takes them in.
    EXPECT_EQ(positions({.below_milli = 0}).size(), 1u);
    EXPECT_EQ(positions({.below_milli = 2000}).size(), 1u);  // exactly at the bound: not listed
    EXPECT_EQ(positions({.below_milli = 2001}).size(), 3u);
    // A limit of zero or less is raised to 1 and neither refused nor read as "no limit".
    EXPECT_EQ(positions({.limit = 0}).size(), 1u);
    EXPECT_EQ(positions({.limit = -5}).size(), 1u);
    EXPECT_EQ(positions({.limit = 9999}).size(), 3u);
    // A store code that matches nothing gives an empty list and no error, and matching is
    // case-sensitive. The history of one item answers the same miss with a 404.
    EXPECT_TRUE(load_stock_positions(pool(), "r1", {}).empty());
    EXPECT_TRUE(load_stock_positions(pool(), "NOPE", {}).empty());
}

TEST_F(Reads, HistoryRunsItsBalanceInInsertOrder) {
    const std::string sku = add_item();
    add_item({.sku = next_sku(), .name = "unmoved"});
    // One transaction: every row has the same timestamps, only the id orders them.
    auto tx = pool().begin();
    // Selling before receiving takes the balance below zero on the first row, so the running
    // figures show whether rows are summed in the order they were inserted.
    NewMovement first = here(sku, "sale", 1000);
    first.actor_id = shop().owner.user_id;
    first.reference = "INV-1";
    stock_movement_insert(tx, first);
    NewMovement receipt = here(sku, "goods_receipt", 5000);
    receipt.unit_cost_minor = 90;
    stock_movement_insert(tx, receipt);
    stock_movement_insert(tx, here(sku, "customer_return_damaged", 300));
    // The quantity stays positive and the flag carries the direction, so this row takes 2000 off
    // the balance.
    NewMovement adjust = here(sku, "stocktake_adjustment", 2000);
    adjust.negative = true;
    adjust.reason = "count";
    stock_movement_insert(tx, adjust);
    tx.commit();

    const auto h = history(sku);
    EXPECT_EQ(h.sku, sku);
    EXPECT_EQ(h.on_hand_milli, 2000);
    ASSERT_EQ(h.movements.size(), 4u);
    // Newest first, so the balances read from the bottom up: -1000, then +5000 gives 4000, the
    // damaged return of 300 adds nothing, and the adjustment brings it to 2000.
    const std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> expected = {
        {"stocktake_adjustment", -2000, 2000},
        {"customer_return_damaged", 0, 4000},
        {"goods_receipt", 5000, 4000},
        {"sale", -1000, -1000},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(h.movements[i].kind, std::get<0>(expected[i]));
        EXPECT_EQ(h.movements[i].delta_milli, std::get<1>(expected[i])) << i;
        EXPECT_EQ(h.movements[i].balance_milli, std::get<2>(expected[i])) << i;
    }
    // The actor comes back as a display name looked up from the user id, and stays empty for a row
    // written without one. The cost and reason are likewise absent where the movement had none.
    EXPECT_EQ(h.movements[3].actor, "Marie Laval");
    EXPECT_EQ(h.movements[3].reference, "INV-1");
    EXPECT_EQ(h.movements[2].actor, std::nullopt);
    EXPECT_EQ(h.movements[2].unit_cost_minor, 90);
    EXPECT_EQ(h.movements[3].unit_cost_minor, std::nullopt);
    EXPECT_EQ(h.movements[3].reason, std::nullopt);
    EXPECT_EQ(h.movements[0].reason, "count");
}

// Rows stored in another order than their ids (as concurrent writers may leave them) still run
// their balance in id order when their timestamps tie.
TEST_F(Reads, HistoryBreaksTimestampTiesById) {
    const std::string sku = add_item();
    // Version 7 ids begin with a timestamp, and the test relies on the second one sorting after
    // the first.
    const Uuid earlier = Uuid::v7(), later = Uuid::v7();
    {
        auto tx = pool().begin();
        // The row with the later id is stored first, and one transaction gives both rows the same
        // default timestamps. Neither storage order nor time can then put them right.
        for (auto [id, kind, cost] : {std::tuple{later, "sale", std::optional<std::int64_t>()},
                                      std::tuple{earlier, "goods_receipt", std::optional<std::int64_t>(90)}}) {
            // The row is inserted by hand so that the test can choose its id. The currency is
            // filled in only beside a cost, so the sale has neither.
            tx.execute(
                "INSERT INTO stock_movement (id, tenant_id, store_id, item_id, kind, qty_milli, uom, unit_cost_minor, "
                "currency) SELECT $1, $2, $3, i.id, $4, $5, 'each', $6, CASE WHEN $6::bigint IS NOT NULL THEN 'MUR' "
                "END "
                "FROM item i WHERE i.tenant_id = $2 AND i.sku = $7",
                {id, shop().tenant_id, store_id_, kind, std::int64_t{kind == std::string("sale") ? 1000 : 5000}, cost,
                 sku});
        }
        tx.commit();
    }
    const auto h = history(sku);
    ASSERT_EQ(h.movements.size(), 2u);
    // In id order the receipt comes first, 5000, and the sale brings it to 4000. Summed in storage
    // order, the sale would show -1000 instead.
    EXPECT_EQ(h.movements[0].kind, "sale");
    EXPECT_EQ(h.movements[0].balance_milli, 4000);
    EXPECT_EQ(h.movements[1].kind, "goods_receipt");
    EXPECT_EQ(h.movements[1].balance_milli, 5000);
}

TEST_F(Reads, HistoryKeepsTheNewestAndCountsAll) {
    const std::string sku = add_item(), idle = add_item();
    {
        auto tx = pool().begin();
        // There are 50 rows more than the default limit returns, so the list has to be cut.
        for (int i = 0; i < 250; ++i) stock_movement_insert(tx, here(sku, "sale", 10));
        tx.commit();
    }
    auto h = history(sku);
    // The 200 newest rows are the 51st to the 250th, and the oldest of them shows 51 * -10 = -510.
    // Balances must therefore be summed over the whole history before the limit is applied; the
    // other way round, that row would show -10.
    EXPECT_EQ(h.movements.size(), 200u);
    EXPECT_EQ(h.on_hand_milli, -2500);
    EXPECT_EQ(h.movements.front().balance_milli, -2500);
    EXPECT_EQ(h.movements.back().balance_milli, -510);
    // Zero is raised to one row here as well, and a limit larger than the default may return more
    // than 200.
    EXPECT_EQ(history(sku, {.limit = 0}).movements.size(), 1u);
    EXPECT_EQ(history(sku, {.limit = 9999}).movements.size(), 250u);

    // An item that exists but has not moved is an empty history at zero, which callers can tell
    // from an unknown item, a 404.
    h = history(idle);
    EXPECT_EQ(h.on_hand_milli, 0);
    EXPECT_TRUE(h.movements.empty());
    // The second pair has a real item and a store code in the wrong case. The message still names
    // the item, so a missing store and a missing item read alike.
    for (const auto& miss : std::vector<std::pair<std::string, std::string>>{{code_, "GHOST"}, {"r1", sku}}) {
        const ApiError e = api_error([&] { load_item_movements(pool(), std::nullopt, miss.first, miss.second, {}); });
        EXPECT_EQ(e.status(), 404);
        EXPECT_EQ(e.text(), fmt::format("item '{}' not found", miss.second));
    }
}

// Past 64 bits: the database-kind failure, never a wrapped figure.
TEST_F(Reads, FiguresThatLeave64BitsFail) {
    const std::string valued = add_item(), piled = add_item();
    receive_here(valued, 1000, 1'000'000);
    // This brings the item to exactly 2^62, well inside 64 bits. At a cost of 1,000,000 a unit its
    // value is 2^62 * 1000, far outside.
    move(here(valued, "customer_return_restock", (std::int64_t{1} << 62) - 1000));
    // The writers refuse an on-hand past 64 bits now; a history written before that is still read
    // without wrapping. Its movements are written around the trigger that checks them.
    pool().execute("ALTER TABLE stock_movement DISABLE TRIGGER stock_movement_keeps_level");
    // The balance runs MAX, 2 * MAX, then back to MAX. Just the middle step overflows, so checking
    // the final sum alone would miss it.
    move(here(piled, "customer_return_restock", MAX));
    move(here(piled, "customer_return_restock", MAX));
    move(here(piled, "sale", MAX));
    // The trigger belongs to the table and not to this test's store, so it has to be on again
    // before other tests write movements.
    pool().execute("ALTER TABLE stock_movement ENABLE TRIGGER stock_movement_keeps_level");

    // The list's on-hand figures fit, the value does not.
    const ApiError value = api_error([&] { positions(); });
    // One item whose value overflows fails the whole list, even though the other item's row could
    // be computed.
    EXPECT_EQ(value.kind(), ApiError::Kind::database);
    // The final balance fits, the one after the second movement does not.
    const ApiError balance = api_error([&] { history(piled); });
    EXPECT_EQ(balance.kind(), ApiError::Kind::database);
}

TEST_F(Reads, ReorderListsWhatFellBelowItsLevel) {
    struct Spec {
        std::string name;
        // No level and a level of zero mean different things: without one the item is not
        // suggested however far it is oversold, with zero it is suggested once it falls below
        // zero.
        std::optional<std::int64_t> level, qty;
        std::int64_t on_hand;
        bool active;
        std::optional<std::int64_t> suggest;  // none: not listed
    };
    // The names begin with A to H so that the order by name is the order of this table. Being
    // exactly at the level is not enough (B and H), and retired items are left out here although
    // the stock list shows them. E would need 2 * 400 = 800 and gets the floor of 1000.
    const std::vector<Spec> specs = {
        {"A below", 10000, {}, 3000, true, 17000},
        {"B at level", 10000, {}, 10000, true, {}},
        {"C no level", {}, {}, -5000, true, {}},
        {"D retired", 10000, {}, 0, false, {}},
        {"E never moved", 400, {}, 0, true, 1000},
        {"F order qty", 10000, 24000, 9999, true, 24000},
        {"G level zero, oversold", 0, {}, -2000, true, 2000},
        {"H level zero, empty", 0, {}, 0, true, {}},
    };
    std::vector<std::string> skus;
    for (const Spec& s : specs) {
        skus.push_back(next_sku());
        add_item({.sku = skus.back(),
                  .name = s.name + " " + code_,
                  .active = s.active,
                  .reorder_level_milli = s.level,
                  .reorder_qty_milli = s.qty});
        // An on-hand of zero writes no movement in this store, so E has to be found through the
        // item itself and not through its movements.
        if (s.on_hand > 0) move(here(skus.back(), "customer_return_restock", s.on_hand));
        if (s.on_hand < 0) move(here(skus.back(), "sale", -s.on_hand));
        // If the query summed over stores, these 50000 would lift every item above its level and
        // empty the list.
        move(movement(skus.back(), "customer_return_restock", 50000));  // the shop's other store
    }

    // Deliveries: A's last from a retired supplier (so an earlier one counts), E only from a
    // retired one, F from a draft only. Any store of the tenant counts.
    auto supplier = [&](bool active) {
        // The code is the last 12 characters of the id, since ids made close together share their
        // leading time digits. It is stored as the name too, which the check on the supplier's
        // name below depends on.
        const Uuid id = Uuid::v7();
        pool().execute("INSERT INTO supplier (id, tenant_id, code, name, active) VALUES ($1, $2, $3, $3, $4)",
                       {id, shop().tenant_id, fmt::format("SUP-{}", id.str().substr(24)), active});
        return id;
    };
    auto deliver = [&](const Uuid& sup, const std::string& sku, std::string status, std::optional<std::string> when,
                       std::int64_t cost) {
        // The receipt time is stored for received purchases alone, so drafts and cancelled ones
        // have none. The purchase belongs to the shop's store and not to the one being listed.
        const Uuid id = Uuid::v7();
        pool().execute(
            "INSERT INTO purchase (id, tenant_id, store_id, supplier_id, number, status, received_at, currency) "
            "VALUES ($1, $2, $3, $4, $5, $6, CASE WHEN $6 = 'received' THEN $7::timestamptz END, 'MUR')",
            {id, shop().tenant_id, shop().store_id, sup, id.str(), status, when});
        // The unit cost is what the test reads back; the quantity and the zero totals just
        // complete the row.
        pool().execute(
            "INSERT INTO purchase_line (id, purchase_id, line_no, item_id, description, qty_milli, uom, "
            "unit_cost_minor, taxable_minor, tax_minor, total_minor) "
            "SELECT $1, $2, 1, i.id, i.name, 1000, i.uom, $3, 0, 0, 0 FROM item i WHERE i.tenant_id = $4 AND i.sku = "
            "$5",
            {Uuid::v7(), id, cost, shop().tenant_id, sku});
    };
    const Uuid live = supplier(true), gone = supplier(false);
    // The newest delivery costs 80 but comes from the retired supplier, so the expected cost is
    // 75, the later of the live supplier's two.
    deliver(live, skus[0], "received", "2026-01-01T00:00:00Z", 70);
    deliver(live, skus[0], "received", "2026-02-01T00:00:00Z", 75);
    deliver(gone, skus[0], "received", "2026-03-01T00:00:00Z", 80);
    deliver(gone, skus[4], "received", "2026-03-01T00:00:00Z", 80);
    deliver(live, skus[5], "draft", std::nullopt, 90);
    deliver(live, skus[5], "cancelled", std::nullopt, 91);

    const auto list = load_reorder_suggestions(pool(), code_);
    // The expected rows are the specs that have a suggestion: A, E, F and G.
    std::vector<std::size_t> listed;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        if (specs[i].suggest) listed.push_back(i);
    }
    // A wrong length has to stop the test here, because the loop below indexes both lists.
    ASSERT_EQ(list.size(), listed.size());
    for (std::size_t n = 0; n < listed.size(); ++n) {
        const Spec& s = specs[listed[n]];
        EXPECT_EQ(list[n].sku, skus[listed[n]]) << s.name;  // by name
        EXPECT_EQ(list[n].on_hand_milli, s.on_hand) << s.name;
        EXPECT_EQ(list[n].reorder_level_milli, *s.level) << s.name;
        EXPECT_EQ(list[n].suggest_milli, *s.suggest) << s.name;
    }
    EXPECT_EQ(list[0].supplier_id, live);
    EXPECT_EQ(list[0].supplier_name, fmt::format("SUP-{}", live.str().substr(24)));
    EXPECT_EQ(list[0].last_cost_minor, 75);
    // An item without a usable delivery is still suggested; its supplier and last cost are left
    // empty.
    for (std::size_t n = 1; n < list.size(); ++n) {
        EXPECT_EQ(list[n].supplier_id, std::nullopt) << list[n].name;
        EXPECT_EQ(list[n].supplier_name, std::nullopt);
        EXPECT_EQ(list[n].last_cost_minor, std::nullopt);
    }
    EXPECT_TRUE(load_reorder_suggestions(pool(), "NOPE").empty());
}

TEST_F(Reads, ShrinkageSumsTheLossKindsOnly) {
    const std::string a = add_item(), b = add_item();
    EXPECT_TRUE(load_shrinkage(pool(), code_).empty());
    // The kinds that are not losses carry 9000, more than any loss, so one counted by mistake
    // would show as a large extra line.
    for (auto [kind, qty] : std::vector<std::pair<std::string, std::int64_t>>{{"theft", 1000},
                                                                              {"theft", 500},
                                                                              {"damage", 2000},
                                                                              {"sale", 9000},
                                                                              {"internal_use", 9000},
                                                                              {"sample", 9000},
                                                                              {"transfer_out", 9000},
                                                                              {"purchase_return", 9000},
                                                                              {"customer_return_damaged", 100}}) {
        // The ledger refuses a theft without a reason, so every movement is simply given one.
        NewMovement m = here(kind == "damage" ? b : a, kind, qty);
        m.reason = "lost";
        move(m);
    }
    // A count that comes out lower takes stock away as well, but is not reported as shrinkage.
    NewMovement down = here(a, "stocktake_adjustment", 9000);
    down.negative = true;
    down.reason = "count";
    move(down);
    // Were stores mixed, this would add a fourth line.
    NewMovement elsewhere = movement(a, "expiry", 7000);  // the shop's other store
    elsewhere.reason = "old";
    move(elsewhere);

    const auto lines = load_shrinkage(pool(), code_);
    // Lines run from the largest quantity to the smallest, 2000, 1500 and 100, and the two thefts
    // are joined into one. By name, the damaged return would come first.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].kind, "damage");
    EXPECT_EQ(lines[0].movements, 1);
    EXPECT_EQ(lines[0].qty_milli, 2000);
    EXPECT_EQ(lines[1].kind, "theft");
    EXPECT_EQ(lines[1].movements, 2);
    EXPECT_EQ(lines[1].qty_milli, 1500);
    EXPECT_EQ(lines[2].kind, "customer_return_damaged");
    // This kind changes the on-hand by nothing, as the history test shows, so the report has to
    // sum recorded quantities and not changes in stock.
    EXPECT_EQ(lines[2].qty_milli, 100);
    EXPECT_TRUE(load_shrinkage(pool(), "NOPE").empty());
}

}  // namespace
}  // namespace tarvenel::store::stock
