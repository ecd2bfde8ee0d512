// The dashboard's low stock, read from the kept positions (rows folded so far, and changes not yet
// folded into them), held against the same list summed from the movement ledger.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pg_fixture.hpp"
#include "reports/reports.hpp"
#include "shop.hpp"

namespace tarvenel::test::reports {
namespace {

// The eight lowest positions under their level as the dashboard listed them from the ledger.
constexpr std::string_view SUMMED = R"(
SELECT i.sku, p.on_hand_milli
  FROM stock_position p
  JOIN item i ON i.id = p.item_id
 WHERE p.store_id = $1 AND p.on_hand_milli < COALESCE(i.reorder_level_milli, 10000)
 ORDER BY p.on_hand_milli ASC
 LIMIT 8)";

class KeptLowStock : public ::testing::Test {
  protected:
    Shop shop = fresh_shop();

    void move(const std::string& sku, std::int64_t delta) {
        shop.pool.execute(
            "INSERT INTO stock_movement (id, tenant_id, store_id, item_id, kind, qty_milli, uom) "
            "SELECT $1, $2, $3, i.id, $4, $5, 'each' FROM item i WHERE i.tenant_id = $2 AND i.sku = $6",
            {Uuid::v7(), shop.tenant_id, shop.store_id, delta >= 0 ? "customer_return_restock" : "sale",
             delta >= 0 ? delta : -delta, sku});
    }
    void fold() { shop.pool.execute("SELECT tarvenel_fold_stock_levels()"); }

    std::vector<std::string> summed() {
        std::vector<std::string> out;
        for (const auto& row : shop.pool.query(SUMMED, {shop.store_id})) {
            out.push_back(fmt::format("{} {}", row.get<std::string>(0), row.get<std::int64_t>(1)));
        }
        return out;
    }
    std::vector<std::string> kept() {
        std::vector<std::string> out;
        for (const auto& s : store::reports::read_low_stock(shop.pool, shop.store_id)) {
            out.push_back(fmt::format("{} {}", s.sku, s.on_hand_milli));
        }
        return out;
    }
};

TEST_F(KeptLowStock, EqualsTheLedgersListWhateverIsLeftToFold) {
    struct Case {
        std::string sku;
        std::optional<std::int64_t> level;
        std::vector<std::int64_t> folded;  // moved, then folded into the item's row
        std::vector<std::int64_t> later;   // moved after the last fold
    };
    // Distinct positions, so that the order of the list is one.
    const std::vector<Case> cases = {
        {"ROW-LOW", std::nullopt, {9001}, {}},
        {"ROW-LOW-THEN-FILLED", std::nullopt, {2002}, {50000}},
        {"ROW-HIGH-THEN-SOLD", std::nullopt, {40000}, {-39997}},
        {"CHANGES-ONLY", std::nullopt, {}, {7004}},
        {"CHANGES-ONLY-HIGH", std::nullopt, {}, {70000}},
        {"LEVEL-ROW", 20000, {15005}, {}},
        {"LEVEL-CHANGED-TO-LOW", 20000, {30000}, {-10006}},
        {"LEVEL-ROW-AT-IT", 20000, {20000}, {}},
        {"NEGATIVE-ROW", std::nullopt, {-250}, {}},
        {"NEGATIVE-CHANGES", std::nullopt, {1000}, {-1500, 8}},
        {"ZERO", 0, {1000}, {-1000}},
        {"MANY-LOW-1", std::nullopt, {101}, {}},
        {"MANY-LOW-2", std::nullopt, {}, {102}},
        {"MANY-LOW-3", std::nullopt, {103}, {}},
        {"MANY-LOW-4", std::nullopt, {1000}, {-896}},
    };
    for (const auto& c : cases) shop.add_item({.sku = c.sku, .reorder_level_milli = c.level});
    // A row a stocktake made before the item ever moved here holds no position.
    shop.add_item({.sku = "LOCKED-NEVER-MOVED"});
    shop.pool.execute(
        "INSERT INTO stock_level (store_id, item_id) SELECT $1, id FROM item WHERE tenant_id = $2 AND sku = $3",
        {shop.store_id, shop.tenant_id, "LOCKED-NEVER-MOVED"});

    EXPECT_EQ(kept(), std::vector<std::string>{});
    for (const auto& c : cases) {
        for (const auto m : c.folded) move(c.sku, m);
    }
    EXPECT_EQ(kept(), summed()) << "nothing folded yet";
    fold();
    EXPECT_EQ(kept(), summed()) << "all folded";
    for (const auto& c : cases) {
        for (const auto m : c.later) move(c.sku, m);
    }
    const std::vector<std::string> expected = {"NEGATIVE-CHANGES -492", "NEGATIVE-ROW -250", "ROW-HIGH-THEN-SOLD 3",
                                               "MANY-LOW-1 101",        "MANY-LOW-2 102",    "MANY-LOW-3 103",
                                               "MANY-LOW-4 104",        "CHANGES-ONLY 7004"};
    EXPECT_EQ(summed(), expected);
    EXPECT_EQ(kept(), summed()) << "changes left after the fold";
    fold();
    EXPECT_EQ(kept(), summed()) << "folded again";
}

}  // namespace
}  // namespace tarvenel::test::reports
