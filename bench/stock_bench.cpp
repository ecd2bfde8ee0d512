// The stock reads and the stocktake on a large ledger, each beside the same SQL run alone on the
// same database in the same run: 20,000 items, 1,000,000 movements in the measured store and
// 200,000 in a second store of the tenant. Prints milliseconds per call (median of the runs) and
// the ratio to the SQL alone.
//
//   bench/run_stock.sh

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_store.hpp"
#include "bench_timing.hpp"
#include "core/session.hpp"
#include "stock/positions.hpp"
#include "stock/reports.hpp"
#include "stock/stocktake.hpp"

namespace store = tarvenel::store;
namespace stock = tarvenel::store::stock;
using tarvenel::Uuid;

namespace {

using tarvenel::bench::elapsed_ms;
using tarvenel::bench::median;

constexpr int ITEMS = 20'000;
constexpr int MOVEMENTS = 1'000'000;
constexpr int OTHER_STORE_MOVEMENTS = 200'000;
constexpr int COUNT_LINES = 500;

struct Ids {
    Uuid tenant, store, other_store, user;
};

Ids seed(store::db::Pool& pool) {
    Ids ids{Uuid::v7(), Uuid::v7(), Uuid::v7(), Uuid::v7()};
    const Uuid tax = Uuid::v7();
    tarvenel::bench::insert_tenant(pool, ids.tenant);
    pool.execute(
        "INSERT INTO store (id, tenant_id, code, name, timezone) VALUES ($1, $2, 'A', 'A', 'UTC'), "
        "($3, $2, 'B', 'B', 'UTC')",
        {ids.store, ids.tenant, ids.other_store});
    pool.execute("INSERT INTO app_user (id, tenant_id, login, display_name) VALUES ($1, $2, 'bench', 'Bench')",
                 {ids.user, ids.tenant});
    pool.execute("INSERT INTO tax_class (id, tenant_id, code) VALUES ($1, $2, 'VAT15')", {tax, ids.tenant});
    // Every tenth item has a reorder level, half of those with an order quantity.
    pool.execute(
        "INSERT INTO item (id, tenant_id, sku, name, tax_class_id, uom, reorder_level_milli, reorder_qty_milli) "
        "SELECT gen_random_uuid(), $1, 'SKU' || n, 'Item ' || lpad(n::text, 6, '0'), $2, 'each', "
        "       CASE WHEN n % 10 = 0 THEN 40000 END, CASE WHEN n % 20 = 0 THEN 24000 END "
        "  FROM generate_series(1, $3::int) n",
        {ids.tenant, tax, ITEMS});
    // Per item: receipts with a cost, then sales, losses and adjustments, spread over a year.
    const char* movements = R"(
INSERT INTO stock_movement (id, tenant_id, store_id, item_id, kind, qty_milli, uom, negative, unit_cost_minor,
                            currency, reason, occurred_at, recorded_at)
SELECT gen_random_uuid(), $1, $2, i.id, k.kind, 1000 + (n % 7) * 500, 'each', k.kind = 'stocktake_adjustment' AND n % 2 = 0,
       CASE WHEN k.kind = 'goods_receipt' THEN 100 + n % 50 END, CASE WHEN k.kind = 'goods_receipt' THEN 'MUR' END,
       CASE WHEN k.kind IN ('damage', 'stocktake_adjustment') THEN 'bench' END,
       now() - (n || ' minutes')::interval, now() - (n || ' minutes')::interval
  FROM generate_series(1, $3::int) n
  JOIN LATERAL (SELECT id FROM item WHERE tenant_id = $1 AND sku = 'SKU' || (1 + n % $4::int)) i ON TRUE
  JOIN LATERAL (SELECT (ARRAY['goods_receipt','sale','sale','sale','sale','sale','damage','stocktake_adjustment',
                              'sale','goods_receipt'])[1 + (n / $4::int) % 10] AS kind) k ON TRUE)";
    pool.execute(movements, {ids.tenant, ids.store, MOVEMENTS, ITEMS});
    pool.execute(movements, {ids.tenant, ids.other_store, OTHER_STORE_MOVEMENTS, ITEMS});
    pool.batch("ANALYZE");
    return ids;
}

// The route's work and the SQL alone, run in turn `runs` times each so that both see the same
// load and caches; prints the medians in milliseconds and their ratio.
void compare(const char* name, int runs, const std::function<void()>& ours, const std::function<void()>& alone) {
    std::vector<double> a, b;
    for (int i = 0; i < runs; ++i) {
        a.push_back(elapsed_ms(ours));
        b.push_back(elapsed_ms(alone));
    }
    const double x = median(a), y = median(b);
    std::printf("%-44s %10.1f %10.1f %8.2f\n", name, x, y, x / y);
    std::fflush(stdout);
}

// With BENCH_EXPLAIN set, the plan of a statement as it ran.
void explain(store::db::Pool& pool, const char* name, const char* sql, const store::db::Params& params) {
    if (!std::getenv("BENCH_EXPLAIN")) return;
    std::printf("-- %s\n", name);
    for (const auto& row : pool.query(std::string("EXPLAIN (ANALYZE, BUFFERS) ") + sql, params)) {
        std::printf("%s\n", std::string(row.text(0)).c_str());
    }
}

// The statements the routes run, written out on their own.
constexpr const char* POSITIONS_ALONE = R"(
SELECT i.sku, i.name, i.uom, p.on_hand_milli, p.last_movement_at,
       COALESCE((SELECT sum(m.unit_cost_minor * m.qty_milli) / NULLIF(sum(m.qty_milli), 0) FROM stock_movement m
                  WHERE m.store_id = $1 AND m.item_id = p.item_id AND m.kind IN ('goods_receipt', 'transfer_in')), 0)::BIGINT
  FROM stock_position p JOIN item i ON i.id = p.item_id
 WHERE p.store_id = $1 ORDER BY p.on_hand_milli, i.name LIMIT 500)";

constexpr const char* POSITIONS_BY_CODE = R"(
SELECT i.sku, i.name, i.uom, p.on_hand_milli, p.last_movement_at
  FROM stock_position p JOIN item i ON i.id = p.item_id JOIN store s ON s.id = p.store_id
 WHERE s.code = $1 ORDER BY p.on_hand_milli, i.name LIMIT 500)";

constexpr const char* POSITIONS_BY_ID = R"(
SELECT i.sku, i.name, i.uom, p.on_hand_milli, p.last_movement_at
  FROM stock_position p JOIN item i ON i.id = p.item_id
 WHERE p.store_id = $1 ORDER BY p.on_hand_milli, i.name LIMIT 500)";

constexpr const char* HISTORY_ALONE = R"(
SELECT m.kind, m.qty_milli, m.negative, m.occurred_at, u.display_name, m.reason, m.reference, m.unit_cost_minor, m.uom
  FROM stock_movement m LEFT JOIN app_user u ON u.id = m.actor_id
 WHERE m.store_id = $1 AND m.item_id = $2
 ORDER BY m.occurred_at, m.recorded_at, m.id)";

constexpr const char* REORDER_ALONE = R"(
SELECT i.sku, i.name, COALESCE(p.on_hand_milli, 0), i.reorder_level_milli, i.reorder_qty_milli
  FROM item i
  LEFT JOIN LATERAL (SELECT sp.on_hand_milli FROM stock_position sp WHERE sp.store_id = $2 AND sp.item_id = i.id
                     OFFSET 0) p ON TRUE
 WHERE i.tenant_id = $1 AND i.active AND i.reorder_level_milli IS NOT NULL
   AND COALESCE(p.on_hand_milli, 0) < i.reorder_level_milli
 ORDER BY i.name)";

// One count line as the stocktake used to read it: the view left-joined on the item.
constexpr const char* COUNT_LINE_JOINED = R"(
SELECT i.name, i.uom, COALESCE(p.on_hand_milli, 0) FROM item i
  LEFT JOIN stock_position p ON p.item_id = i.id AND p.store_id = $3
 WHERE i.tenant_id = $1 AND i.sku = $2)";

}  // namespace

int main() {
    tarvenel::bench::BenchStore database;
    auto& pool = database.pool();

    std::printf("seeding %d items, %d + %d movements\n", ITEMS, MOVEMENTS, OTHER_STORE_MOVEMENTS);
    std::fflush(stdout);
    const Ids ids = seed(pool);
    store::Session session;
    session.user_id = ids.user;
    session.tenant_id = ids.tenant;

    const int runs = std::getenv("BENCH_RUNS") ? std::atoi(std::getenv("BENCH_RUNS")) : 7;
    std::printf("%-44s %10s %10s %8s\n", "median of runs, ms", "route", "SQL alone", "ratio");

    compare(
        "stock list (500 rows)", runs, [&] { stock::load_stock_positions(pool, "A", {}); },
        [&] { pool.query(POSITIONS_ALONE, {ids.store}); });
    explain(pool, "stock list", POSITIONS_ALONE, {ids.store});
    // What the server's settings make of the list: the aggregate of the whole ledger sorts on disk
    // at the default work_mem, and JIT compiles the plan on every call.
    compare(
        "  its SQL with jit off and work_mem 64MB", runs,
        [&] {
            auto tx = pool.begin();
            tx.execute("SET LOCAL jit = off");
            tx.execute("SET LOCAL work_mem = '64MB'");
            tx.query(POSITIONS_ALONE, {ids.store});
        },
        [&] { pool.query(POSITIONS_ALONE, {ids.store}); });
    compare(
        "  the view joined by store code, by its id", runs, [&] { pool.query(POSITIONS_BY_CODE, {"A"}); },
        [&] { pool.query(POSITIONS_BY_ID, {ids.store}); });

    const Uuid item77 =
        pool.query_one("SELECT id FROM item WHERE tenant_id = $1 AND sku = 'SKU77'", {ids.tenant}).get<Uuid>(0);
    compare(
        "item history (50 movements)", runs, [&] { stock::load_item_movements(pool, std::nullopt, "A", "SKU77", {}); },
        [&] {
            pool.query(HISTORY_ALONE, {ids.store, item77});
        });
    explain(pool, "item history", HISTORY_ALONE, {ids.store, item77});

    compare(
        "reorder suggestions (2,000 candidates)", runs, [&] { stock::load_reorder_suggestions(pool, "A"); },
        [&] {
            pool.query(REORDER_ALONE, {ids.tenant, ids.store});
        });
    explain(pool, "reorder suggestions", REORDER_ALONE, {ids.tenant, ids.store});

    // Each stocktake counts 500 items above their position, so every line adjusts; by hand, the
    // same lines take three statements each (item, position, insert) in one transaction.
    int round = 0;
    auto lines = [&] {
        const int first = 1 + (++round * COUNT_LINES) % (ITEMS - COUNT_LINES);
        std::vector<std::string> skus;
        for (int n = first; n < first + COUNT_LINES; ++n) skus.push_back("SKU" + std::to_string(n));
        return skus;
    };
    auto take = [&] {
        stock::Stocktake t{.reference = "BENCH-" + std::to_string(round)};
        for (auto& sku : lines()) t.counts.push_back({sku, 1'000'000 + round});
        stock::take_stock(pool, session, "A", t);
    };
    auto by_hand = [&] {
        auto tx = pool.begin();
        for (auto& sku : lines()) {
            auto item =
                tx.query_one("SELECT id, name, uom FROM item WHERE tenant_id = $1 AND sku = $2", {ids.tenant, sku});
            tx.query("SELECT on_hand_milli FROM stock_position WHERE store_id = $1 AND item_id = $2",
                     {ids.store, item.get<Uuid>(0)});
            tx.execute(
                "INSERT INTO stock_movement (id, tenant_id, store_id, item_id, kind, qty_milli, uom, negative, reason) "
                "VALUES ($1, $2, $3, $4, 'stocktake_adjustment', 1000, 'each', false, 'bench')",
                {Uuid::v7(), ids.tenant, ids.store, item.get<Uuid>(0)});
        }
        tx.commit();
    };
    compare("stocktake (500 lines)", runs, take, by_hand);
    compare(
        "  one count line: the view left-joined, by ids", runs,
        [&] {
            pool.query(COUNT_LINE_JOINED, {ids.tenant, "SKU77", ids.store});
        },
        [&] {
            pool.query("SELECT on_hand_milli FROM stock_position WHERE store_id = $1 AND item_id = $2",
                       {ids.store, item77});
        });

    return 0;
}
