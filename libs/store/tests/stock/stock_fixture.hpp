/*
 * Sets up items and stock movements in a database that all tests of a suite share, then reads the
 * results back. Nothing is cleared between tests, so they stay apart by taking a new sku each from
 * next_sku. Movements pass through the real stock writer, while items are inserted and balances
 * read with plain SQL.
 */
#pragma once
// One set-up shop per suite, and the few rows the stock tests need that other modules own
// (items, suppliers, purchases), written with plain SQL.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shop.hpp"
#include "stock/movement_writer.hpp"

namespace tarvenel::test::stock {

namespace db = store::db;
using store::stock::NewMovement;

struct ItemSpec {
    std::string sku{};
    std::string name{};
    std::string uom = "each";
    bool active = true;
    // When unset, the reorder columns are stored as NULL, not as zero.
    std::optional<int64_t> reorder_level_milli{};
    std::optional<int64_t> reorder_qty_milli{};
};

class StockSuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { shop_ = fresh_shop(); }
    static void TearDownTestSuite() { shop_.reset(); }

    static Shop& shop() { return *shop_; }
    static db::Pool& pool() { return shop_->pool; }

    // A new sku of the suite's tenant, unique across its tests.
    static std::string next_sku(std::string_view stem = "SKU") { return fmt::format("{}-{}", stem, ++serial_); }

    static Uuid add_item(const ItemSpec& spec) {
        const Uuid id = Uuid::v7();
        // An empty name falls back to the sku. The tax class is whichever one of the tenant the
        // subquery finds, so tests should not depend on which it is.
        pool().execute(
            "INSERT INTO item (id, tenant_id, sku, name, tax_class_id, uom, active, reorder_level_milli, "
            "reorder_qty_milli) SELECT $1, $2, $3, $4, (SELECT id FROM tax_class WHERE tenant_id = $2 LIMIT 1), "
            "$5, $6, $7, $8",
            {id, shop().tenant_id, spec.sku, spec.name.empty() ? spec.sku : spec.name, spec.uom, spec.active,
             spec.reorder_level_milli, spec.reorder_qty_milli});
        return id;
    }
    static std::string add_item(std::string_view stem = "SKU") {
        std::string sku = next_sku(stem);
        add_item(ItemSpec{.sku = sku});
        return sku;
    }

    // The quantity is given without a sign, for sales too: the kind tells the direction. The uom
    // matches the default of ItemSpec; for an item in another unit, change the returned value
    // before passing it to move.
    static NewMovement movement(std::string sku, std::string kind, int64_t qty) {
        NewMovement m;
        m.tenant_id = shop().tenant_id;
        m.store_id = shop().store_id;
        m.sku = std::move(sku);
        m.kind = std::move(kind);
        m.qty_milli = qty;
        m.uom = "each";
        m.currency = "MUR";
        return m;
    }
    // Each movement in a committed transaction of its own.
    static void move(const NewMovement& m) {
        // If the writer throws, commit is not reached and the exception goes on to the test.
        auto tx = pool().begin();
        store::stock::stock_movement_insert(tx, m);
        tx.commit();
    }
    static void receive(const std::string& sku, int64_t qty, int64_t unit_cost) {
        NewMovement m = movement(sku, "goods_receipt", qty);
        m.unit_cost_minor = unit_cost;
        move(m);
    }
    static void sell(const std::string& sku, int64_t qty) { move(movement(sku, "sale", qty)); }

    static int64_t on_hand(const std::string& sku) {
        auto row = pool().query_opt(
            "SELECT p.on_hand_milli FROM stock_position p JOIN item i ON i.id = p.item_id "
            "WHERE p.store_id = $1 AND i.tenant_id = $2 AND i.sku = $3",
            {shop().store_id, shop().tenant_id, sku});
        // Zero also stands for a sku with no position row, so it does not prove that a movement
        // was recorded; movements_of can tell the two apart.
        return row ? row->get<int64_t>(0) : 0;
    }
    static int64_t movements_of(const std::string& sku) {
        return count(pool(),
                     "SELECT count(*) FROM stock_movement m JOIN item i ON i.id = m.item_id "
                     "WHERE i.tenant_id = $1 AND i.sku = $2",
                     {shop().tenant_id, sku});
    }

  private:
    static inline std::optional<Shop> shop_;
    // Not reset with the shop, so the numbers keep rising across suites in the same binary.
    static inline int serial_ = 0;
};

}  // namespace tarvenel::test::stock
