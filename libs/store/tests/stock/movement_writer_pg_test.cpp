// The ledger's writer against a real database: what each kind does to on-hand, what the table
// refuses and how the writer words it, and that nothing of a refused movement remains.

#include <gtest/gtest.h>

#include "stock_fixture.hpp"

namespace tarvenel::store::stock {
namespace {

using test::api_error;
using test::stock::StockSuite;

class Ledger : public StockSuite {};

// The code's table of kinds and the view's CASE must agree: a movement of each kind (both
// directions of the stocktake flag) moves the view's on-hand by exactly the table's effect.
TEST_F(Ledger, EveryKindMovesOnHandAsItsRuleSays) {
    for (const auto& rule : MOVEMENT_KINDS) {
        for (bool negative : {false, true}) {
            if (negative && rule.effect != Effect::by_flag) continue;
            const std::string sku = add_item();
            NewMovement m = movement(sku, std::string(rule.text), 2000);
            m.negative = negative;
            m.unit_cost_minor = 100;
            m.reason = "counted";
            move(m);
            EXPECT_EQ(on_hand(sku), movement_delta(rule.text, 2000, negative)) << rule.text << " " << negative;
            EXPECT_EQ(movements_of(sku), 1) << rule.text;
        }
    }
    EXPECT_EQ(movement_delta("customer_return_damaged", 2000, false), 0);
    EXPECT_EQ(movement_delta("stocktake_adjustment", 2000, true), -2000);
    EXPECT_EQ(shrinkage_kinds(), (std::vector<std::string>{"customer_return_damaged", "damage", "expiry", "theft"}));
}

TEST_F(Ledger, OnHandIsTheSumAndMayGoNegative) {
    const std::string sku = add_item();
    sell(sku, 1000);
    sell(sku, 1000);
    EXPECT_EQ(on_hand(sku), -2000);
    receive(sku, 5500, 120);
    EXPECT_EQ(on_hand(sku), 3500);
}

struct Refusal {
    std::string name;
    std::string kind;
    int64_t qty;
    bool known_sku;
    bool negative;
    std::optional<int64_t> cost;
    std::optional<std::string> reason;
    int status;           // 0: a database failure (500 at the boundary)
    std::string message;  // {} is the sku
};

class LedgerRefusals : public StockSuite, public ::testing::WithParamInterface<Refusal> {};

TEST_P(LedgerRefusals, NothingIsWritten) {
    const Refusal& c = GetParam();
    const std::string sku = c.known_sku ? add_item() : next_sku("NONE");
    NewMovement m = movement(sku, c.kind, c.qty);
    m.negative = c.negative;
    m.unit_cost_minor = c.cost;
    m.reason = c.reason;
    {
        auto tx = pool().begin();  // dropped after the failure: rolled back
        if (c.status == 0) {
            EXPECT_THROW(stock_movement_insert(tx, m), db::DbError);
        } else {
            const ApiError e = api_error([&] { stock_movement_insert(tx, m); });
            EXPECT_EQ(e.status(), c.status);
            EXPECT_EQ(e.text(), fmt::format(fmt::runtime(c.message), sku));
        }
    }
    EXPECT_EQ(movements_of(sku), 0);
}

const std::string QTY = "{}: a movement quantity must be positive; direction comes from the kind";

INSTANTIATE_TEST_SUITE_P(
    Writer, LedgerRefusals,
    ::testing::Values(
        // The quantity comes before the item.
        Refusal{"zero_unknown_sku", "sale", 0, false, false, {}, {}, 400, QTY},
        Refusal{"negative_qty", "sale", -5, true, false, {}, {}, 400, QTY},
        Refusal{"unknown_sku", "sale", 1000, false, false, {}, {}, 404, "item '{}' not found"},
        Refusal{"sale_flagged_negative",
                "sale",
                1000,
                true,
                true,
                {},
                {},
                400,
                "{}: a sale movement is missing something the ledger requires"},
        Refusal{"damage_flagged_negative",
                "damage",
                1000,
                true,
                true,
                {},
                "dropped",
                400,
                "{}: a damage movement is missing something the ledger requires"},
        Refusal{"receipt_without_cost",
                "goods_receipt",
                1000,
                true,
                false,
                {},
                {},
                400,
                "{}: a goods_receipt movement is missing something the ledger requires"},
        Refusal{"transfer_in_without_cost",
                "transfer_in",
                1000,
                true,
                false,
                {},
                {},
                400,
                "{}: a transfer_in movement is missing something the ledger requires"},
        Refusal{"damage_without_reason",
                "damage",
                1000,
                true,
                false,
                {},
                {},
                400,
                "{}: a damage movement is missing something the ledger requires"},
        Refusal{"damage_empty_reason",
                "damage",
                1000,
                true,
                false,
                {},
                "",
                400,
                "{}: a damage movement is missing something the ledger requires"},
        Refusal{"theft_blank_reason",
                "theft",
                1000,
                true,
                false,
                {},
                "   ",
                400,
                "{}: a theft movement is missing something the ledger requires"},
        Refusal{"adjustment_without_reason",
                "stocktake_adjustment",
                1000,
                true,
                true,
                {},
                {},
                400,
                "{}: a stocktake_adjustment movement is missing something the ledger requires"},
        // Outside the thirteen kinds: the kind check, whose name is not a table check's.
        Refusal{"unknown_kind", "breakage", 1000, true, false, {}, {}, 0, ""},
        // The refused row's own text holds the table checks' name; only the constraint counts.
        Refusal{"kind_spelling_a_check_name", "stock_movement_check", 1000, true, false, {}, {}, 0, ""},
        Refusal{"unknown_kind_unknown_sku", "breakage", 1000, false, false, {}, {}, 404, "item '{}' not found"}),
    [](const auto& info) { return info.param.name; });

// An on-hand that left 64 bits would fail every reader of the positions for good (the ledger is
// append-only), so the writers refuse the movement that would take it there, in either direction,
// one movement or a batch, and name the item it concerns; up to the kept range, writes go on.
TEST_F(Ledger, AnOnHandPastTheKeptRangeIsRefused) {
    constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t RANGE = std::int64_t{1} << 62;
    const std::string text =
        "{}: the stock on hand would pass the largest quantity the store can keep: check the quantity; nothing was "
        "recorded";
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::int64_t>> before;  // kind, quantity: committed first
        std::vector<std::pair<std::string, std::int64_t>> batch;   // then in one batch, the last one refused
    };
    const std::vector<Case> cases = {
        {"one sale of the largest quantity", {}, {{"sale", MAX}}},
        {"a second sale past the range", {{"sale", RANGE}}, {{"sale", 1}, {"sale", RANGE}}},
        {"a restock past the range", {{"customer_return_restock", RANGE - 5}}, {{"customer_return_restock", MAX}}},
        {"lines that add up past it", {{"sale", RANGE / 2}}, {{"sale", RANGE / 4}, {"sale", RANGE / 4 + 1}}},
    };
    for (const auto& c : cases) {
        const std::string other = add_item(), sku = add_item();
        for (const auto& [kind, qty] : c.before) move(movement(sku, kind, qty));
        const std::int64_t before = on_hand(sku), count = movements_of(sku);
        std::vector<NewMovement> batch{movement(other, "sale", 1000)};
        for (const auto& [kind, qty] : c.batch) batch.push_back(movement(sku, kind, qty));
        {
            auto tx = pool().begin();
            const ApiError e = api_error([&] { stock_movements_insert(tx, batch); });
            EXPECT_EQ(e.status(), 400) << c.name;
            EXPECT_EQ(e.text(), fmt::format(fmt::runtime(text), sku)) << c.name;
        }
        {
            // One movement at a time, in one transaction: the last is refused.
            auto tx = pool().begin();
            for (std::size_t i = 1; i + 1 < batch.size(); ++i) stock_movement_insert(tx, batch[i]);
            const ApiError e = api_error([&] { stock_movement_insert(tx, batch.back()); });
            EXPECT_EQ(e.text(), fmt::format(fmt::runtime(text), sku)) << c.name;
        }
        EXPECT_EQ(on_hand(sku), before) << c.name;
        EXPECT_EQ(kept_on_hand(sku), before) << c.name;
        EXPECT_EQ(movements_of(sku), count) << c.name;
        EXPECT_EQ(movements_of(other), 0) << c.name;
    }

    // The edge itself is kept, and the other way back from it too.
    const std::string sku = add_item();
    move(movement(sku, "sale", RANGE));
    move(movement(sku, "customer_return_restock", RANGE));
    move(movement(sku, "customer_return_restock", RANGE));
    EXPECT_EQ(on_hand(sku), RANGE);
    EXPECT_EQ(kept_on_hand(sku), RANGE);
}

TEST_F(Ledger, AMissingReferencedRowIsADatabaseFailure) {
    const std::string sku = add_item();
    for (auto field :
         {&NewMovement::actor_id, &NewMovement::shift_id, &NewMovement::document_id, &NewMovement::purchase_id}) {
        NewMovement m = movement(sku, "sale", 1000);
        m.*field = Uuid::v7();
        auto tx = pool().begin();
        EXPECT_THROW(stock_movement_insert(tx, m), db::DbError);
    }
    EXPECT_EQ(movements_of(sku), 0);
}

TEST_F(Ledger, StoresWhatItIsGiven) {
    const std::string retired = next_sku("OLD");
    add_item({.sku = retired, .name = "Old stock", .active = false});
    const std::string sku = add_item();

    auto tx = pool().begin();
    NewMovement costed = movement(sku, "sale", 1000);
    costed.unit_cost_minor = 250;
    costed.reference = "INV-1";
    costed.actor_id = shop().owner.user_id;
    costed.uom = "kilogram";  // not compared with the item's own unit
    stock_movement_insert(tx, costed);
    NewMovement plain = movement(sku, "sale", 2000);
    plain.currency = "MUR";  // without a cost the currency is not stored
    stock_movement_insert(tx, plain);
    stock_movement_insert(tx, movement(retired, "customer_return_restock", 3000));
    tx.commit();

    auto rows = pool().query(
        "SELECT m.unit_cost_minor, m.currency, m.reference, m.actor_id, m.uom, m.occurred_at, m.recorded_at, "
        "       m.id::text "
        "  FROM stock_movement m JOIN item i ON i.id = m.item_id "
        " WHERE i.tenant_id = $1 AND i.sku IN ($2, $3) ORDER BY m.qty_milli",
        {shop().tenant_id, sku, retired});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].get<std::optional<int64_t>>(0), 250);
    EXPECT_EQ(rows[0].get<std::optional<std::string>>(1), "MUR");
    EXPECT_EQ(rows[0].get<std::optional<std::string>>(2), "INV-1");
    EXPECT_EQ(rows[0].get<std::optional<Uuid>>(3), shop().owner.user_id);
    EXPECT_EQ(rows[0].get<std::string>(4), "kilogram");
    EXPECT_TRUE(rows[1].is_null(0));
    EXPECT_TRUE(rows[1].is_null(1));
    EXPECT_TRUE(rows[1].is_null(2));
    EXPECT_TRUE(rows[1].is_null(3));
    // One transaction, one pair of timestamps; version-7 ids in insert order.
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(rows[i].get<Instant>(5), rows[0].get<Instant>(5));
        EXPECT_EQ(rows[i].get<Instant>(6), rows[0].get<Instant>(6));
        EXPECT_EQ(Uuid::parse(rows[i].get<std::string>(7))->version(), 7);
        EXPECT_LT(rows[i - 1].get<std::string>(7), rows[i].get<std::string>(7));
    }
    EXPECT_EQ(on_hand(retired), 3000);
}

TEST_F(Ledger, RowsCannotBeChangedOrDeleted) {
    const std::string sku = add_item();
    sell(sku, 1000);
    for (std::string_view sql : {"UPDATE stock_movement SET qty_milli = 5 WHERE item_id = "
                                 "(SELECT id FROM item WHERE tenant_id = $1 AND sku = $2)",
                                 "DELETE FROM stock_movement WHERE item_id = "
                                 "(SELECT id FROM item WHERE tenant_id = $1 AND sku = $2)"}) {
        try {
            pool().execute(sql, {shop().tenant_id, sku});
            ADD_FAILURE() << sql;
        } catch (const db::DbError& e) {
            EXPECT_TRUE(e.is_restrict_violation()) << e.what();
        }
    }
    EXPECT_EQ(on_hand(sku), -1000);
}

}  // namespace
}  // namespace tarvenel::store::stock
