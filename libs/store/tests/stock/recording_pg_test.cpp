// The two routes that write movements, through their services: the batch (all or nothing) and
// the stocktake (each line against the ledger as the lines before it left it).

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include "stock/movements.hpp"
#include "stock/stocktake.hpp"
#include "stock_fixture.hpp"

namespace tarvenel::store::stock {
namespace {

using test::api_error;
using test::stock::StockSuite;

// The helpers act as the signed-in owner and are static, so the captureless lambdas in the
// parallel tests can call them. The store code AB names the same store as the shop's store id.
class Recording : public StockSuite {
  protected:
    static std::int64_t record(RecordMovements body) { return record_movements(pool(), shop().owner, body); }
    // The code is a parameter because the refusal cases need stores that do not exist.
    static StocktakeResult count(Stocktake body, std::string_view code = "AB") {
        return take_stock(pool(), shop().owner, code, body);
    }
    static MovementSubmission sub(std::string sku, std::string kind, std::int64_t qty) {
        return MovementSubmission{.sku = std::move(sku), .kind = std::move(kind), .qty_milli = qty, .uom = "each"};
    }
    static std::int64_t adjustments_with(std::string_view reference) {
        // The namespace is needed: the member count above would hide the test helper of the same
        // name.
        return test::count(pool(), "SELECT count(*) FROM stock_movement WHERE reference = $1", {reference});
    }
};

TEST_F(Recording, ABatchIsRecordedWholeInOrder) {
    const std::string a = add_item(), b = add_item();
    MovementSubmission receipt = sub(a, "goods_receipt", 5000);
    receipt.unit_cost_minor = 250;
    MovementSubmission adjust = sub(b, "stocktake_adjustment", 700);
    adjust.negative = true;
    adjust.reason = "shelf count";
    const Uuid someone_else = Uuid::v7();
    // The return value is the number of movements recorded. Item a runs 5000 - 1000 - 1000 = 3000,
    // and b, which had nothing, goes to -700 because the adjustment is flagged negative.
    EXPECT_EQ(record({.store_code = "AB",
                      .actor_id = someone_else,
                      .movements = {receipt, sub(a, "sale", 1000), adjust, sub(a, "sale", 1000)}}),
              4);
    EXPECT_EQ(on_hand(a), 3000);
    EXPECT_EQ(on_hand(b), -700);
    // The actor is whoever is signed in, whatever the body claims; the cost takes the base currency.
    EXPECT_EQ(test::count(pool(),
                          "SELECT count(*) FROM stock_movement m JOIN item i ON i.id = m.item_id "
                          "WHERE i.sku IN ($1, $2) AND m.actor_id = $3 AND m.shift_id IS NULL",
                          {a, b, shop().owner.user_id}),
              4);
    // The submission gave a cost without a currency, so the stored one has to come from the
    // service.
    EXPECT_EQ(pool()
                  .query_one("SELECT currency FROM stock_movement m JOIN item i ON i.id = m.item_id "
                             "WHERE i.sku = $1 AND m.kind = 'goods_receipt'",
                             {a})
                  .get<std::string>(0),
              "MUR");
}

TEST_F(Recording, AnyRefusalKeepsNothingOfTheBatch) {
    const std::string a = add_item(), b = add_item(), c = add_item();
    struct Case {
        std::string name;
        RecordMovements body;
        int status;
        std::string message;
    };
    // The order of the checks is part of what is tested. An empty batch is refused before its
    // store is looked up, and the unknown item is reported before its unknown kind. Messages about
    // one movement begin with the SKU at fault, not with the first of the batch.
    const std::vector<Case> cases = {
        {"empty, even for no store", {.store_code = "NOPE"}, 400, "no movements submitted"},
        {"no store", {.store_code = "NOPE", .movements = {sub(a, "sale", 1)}}, 404, "store 'NOPE' not found"},
        {"codes are exact", {.store_code = "ab", .movements = {sub(a, "sale", 1)}}, 404, "store 'ab' not found"},
        {"third has no quantity",
         {.store_code = "AB",
          .movements = {sub(a, "sale", 1000), sub(b, "sale", 1000), sub(c, "sale", 0), sub(a, "sale", 1000),
                        sub(b, "sale", 1000)}},
         400,
         c + ": a movement quantity must be positive; direction comes from the kind"},
        {"theft without reason",
         {.store_code = "AB", .movements = {sub(a, "sale", 1000), sub(b, "theft", 10)}},
         400,
         b + ": a theft movement is missing something the ledger requires"},
        {"unknown sku",
         {.store_code = "AB", .movements = {sub(a, "sale", 1000), sub("GHOST", "breakage", 10)}},
         404,
         "item 'GHOST' not found"},
    };
    // The cases share the same three items, so a sale kept by any one of them would still be there
    // for the check at the end.
    for (const Case& k : cases) {
        const ApiError e = api_error([&] { record(k.body); });
        EXPECT_EQ(e.status(), k.status) << k.name;
        EXPECT_EQ(e.text(), k.message) << k.name;
    }
    // A shift that does not exist, or a kind outside the thirteen: the database's failure.
    EXPECT_THROW(record({.store_code = "AB", .shift_id = Uuid::v7(), .movements = {sub(a, "sale", 1000)}}),
                 db::DbError);
    // Both failures surface as the database's exception and not as an ApiError. The valid sale
    // ahead of the bad kind has to be rolled back with it.
    EXPECT_THROW(record({.store_code = "AB", .movements = {sub(a, "sale", 1000), sub(b, "breakage", 10)}}),
                 db::DbError);
    // Most batches begin with valid sales, so zero movements shows that what came before the
    // refusal was undone too.
    for (const auto& sku : {a, b, c}) EXPECT_EQ(movements_of(sku), 0) << sku;
}

TEST_F(Recording, StocktakeLinesShowBeforeCountedAndDelta) {
    struct Line {
        std::string name;
        // The signed sum of these is the position before the count: 1000 - 1300 leaves the
        // oversold item at -300, so counting 0 needs an adjustment of +300.
        std::vector<std::int64_t> history;  // signed: receipts up, sales down
        std::int64_t counted;
        std::int64_t delta;
    };
    const std::vector<Line> lines = {
        {"equal", {5000}, 5000, 0},      {"missing", {5000}, 4200, -800}, {"oversold", {1000, -1300}, 0, 300},
        {"never moved", {}, 1000, 1000}, {"zero at zero", {}, 0, 0},
    };
    // The surrounding spaces and the tab must be trimmed from both texts before they are stored or
    // returned.
    Stocktake take{.reference = "  S-12 \t", .reason = "  damaged shelf  "};
    std::vector<std::string> skus;
    for (const Line& l : lines) {
        skus.push_back(add_item());
        // The sign picks the helper, and a sale is passed on as a positive quantity.
        for (std::int64_t q : l.history) q > 0 ? receive(skus.back(), q, 100) : sell(skus.back(), -q);
        take.counts.push_back({skus.back(), l.counted});
    }
    const StocktakeResult r = count(take);
    EXPECT_EQ(r.reference, "S-12");
    // A line whose count equals the ledger still appears in the result, but as unchanged: "equal"
    // and "zero at zero" here.
    EXPECT_EQ(r.adjusted, 3);
    EXPECT_EQ(r.unchanged, 2);
    ASSERT_EQ(r.lines.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const StocktakeLine& got = r.lines[i];
        EXPECT_EQ(got.sku, skus[i]);
        EXPECT_EQ(got.uom, "each");
        EXPECT_EQ(got.counted_milli, lines[i].counted) << lines[i].name;
        EXPECT_EQ(got.delta_milli, lines[i].delta) << lines[i].name;
        // The position before follows from the other two figures: 4200 - (-800) = 5000 for the
        // missing stock.
        EXPECT_EQ(got.before_milli, lines[i].counted - lines[i].delta) << lines[i].name;
        EXPECT_EQ(on_hand(skus[i]), lines[i].counted) << lines[i].name;
        // The comparison adds 1 for a line that changed something and 0 otherwise, so a count that
        // agrees with the ledger must write no movement.
        EXPECT_EQ(movements_of(skus[i]), static_cast<std::int64_t>(lines[i].history.size()) + (lines[i].delta != 0));
    }
    // The second line had a delta of -800. It is stored as a positive 800 with the negative flag
    // set, and with neither cost nor currency.
    auto row = pool().query_one(
        "SELECT m.qty_milli, m.negative, m.reason, m.actor_id, m.unit_cost_minor IS NULL AND m.currency IS NULL "
        "FROM stock_movement m JOIN item i ON i.id = m.item_id WHERE i.sku = $1 AND m.kind = 'stocktake_adjustment'",
        {skus[1]});
    EXPECT_EQ(row.get<std::int64_t>(0), 800);
    EXPECT_TRUE(row.get<bool>(1));
    EXPECT_EQ(row.get<std::string>(2), "damaged shelf");
    EXPECT_EQ(row.get<Uuid>(3), shop().owner.user_id);
    EXPECT_TRUE(row.get<bool>(4));
}

TEST_F(Recording, EachCountLineSeesTheLinesBeforeIt) {
    const std::string sku = add_item();
    receive(sku, 1000, 100);
    // The same item counted twice is allowed. The second line starts from the 700 the first one
    // left, so its delta is +200; measured against the opening 1000 it would be -100, and the
    // stock would end at 600.
    const StocktakeResult r = count({.reference = "Q3", .counts = {{sku, 700}, {sku, 900}}});
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[0].before_milli, 1000);
    EXPECT_EQ(r.lines[0].delta_milli, -300);
    EXPECT_EQ(r.lines[1].before_milli, 700);
    EXPECT_EQ(r.lines[1].delta_milli, 200);
    EXPECT_EQ(on_hand(sku), 900);
    // With no reason given, one is made from the reference. DISTINCT folds the two adjustments
    // into a single text, so a differing reason on either would show.
    EXPECT_EQ(pool()
                  .query_one("SELECT string_agg(DISTINCT reason, ',') FROM stock_movement WHERE reference = 'Q3'")
                  .get<std::string>(0),
              "Stocktake Q3");
}

TEST_F(Recording, ARefusedStocktakeRecordsNothing) {
    const std::string a = add_item(), b = add_item();
    receive(a, 1000, 100);
    sell(b, 1);  // on-hand -1: a count of the largest quantity leaves 64 bits
    constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::string name;
        Stocktake take;
        std::string code;
        int status;
        std::string message;
    };
    // Checks run in the order reference, counts, store: the first case has no counts either, and
    // the second names a store that does not exist. In the "delta out of range" case, MAX - (-1)
    // cannot be held in 64 bits. In the last one the delta of MAX - 1000 can, and the refusal
    // comes from the limit on stock instead.
    const std::vector<Case> cases = {
        {"blank reference first", {.reference = " \t "}, "AB", 400, "a stocktake needs a reference"},
        {"nothing counted", {.reference = "R1"}, "NOPE", 400, "nothing was counted"},
        {"no store", {.reference = "R1", .counts = {{a, 1}}}, "NOPE", 404, "store 'NOPE' not found"},
        {"codes are exact", {.reference = "R1", .counts = {{a, 1}}}, "ab", 404, "store 'ab' not found"},
        {"unknown third",
         {.reference = "R1", .counts = {{a, 10}, {b, 20}, {"GHOST", 5}}},
         "AB",
         404,
         "item 'GHOST' not found"},
        {"negative second",
         {.reference = "R1", .counts = {{a, 10}, {b, -1}, {a, 30}}},
         "AB",
         400,
         b + ": a count cannot be negative"},
        {"delta out of range",
         {.reference = "R1", .counts = {{a, 10}, {b, MAX}}},
         "AB",
         400,
         b + ": the count is too far from the ledger's position to record"},
        {"count past what the positions can sum",
         {.reference = "R1", .counts = {{b, 10}, {a, MAX}}},
         "AB",
         400,
         a + ": the stock on hand would pass the largest quantity the store can keep: check the quantity; nothing "
             "was recorded"},
    };
    // Several cases put a valid line first, such as a counted at 10, which alone would record
    // -990. It must not outlive the line that is refused after it.
    for (const Case& k : cases) {
        const ApiError e = api_error([&] { count(k.take, k.code); });
        EXPECT_EQ(e.status(), k.status) << k.name;
        EXPECT_EQ(e.text(), k.message) << k.name;
    }
    // The cases share the reference R1, apart from the blank one, so a single query after the loop
    // covers them. The two on-hand checks would also catch an adjustment stored under another
    // reference.
    EXPECT_EQ(adjustments_with("R1"), 0);
    EXPECT_EQ(on_hand(a), 1000);
    EXPECT_EQ(on_hand(b), -1);
}

// Runs `write(i)` for i in [0, n) on threads of their own, all at once, and gives what each threw.
template <class F>
std::vector<std::string> in_parallel(int n, F&& write) {
    // The threads write to this and the mutex by reference, so both must outlive them; the joins
    // before the return see to that.
    std::vector<std::string> failures;
    std::mutex m;
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        // The index is captured by value because the loop goes on changing its own while the
        // threads start.
        threads.emplace_back([&, i] {
            // An exception that left a thread's function would end the whole test program, so it
            // is turned into text for the caller to check.
            try {
                write(i);
            } catch (const std::exception& e) {
                // Several writers may fail at once, and a vector cannot be appended to from two
                // threads without a lock.
                const std::lock_guard lock(m);
                failures.push_back(e.what());
            }
        });
    }
    // Once all are joined, no thread can still write, so the list is read without the lock.
    for (auto& t : threads) t.join();
    return failures;
}

// Parallel writers of the same two items, one transaction each, some folding the kept changes
// into the positions meanwhile: every movement reaches the kept positions once, and writers that
// name the items in opposite orders never deadlock.
TEST_F(Recording, ParallelMovementsOfTheSameItemsLoseNothing) {
    // Each way of writing sells the items in the order it is given; the caller swaps that order
    // between writers.
    struct Case {
        std::string name;
        std::function<void(const std::string& first, const std::string& second)> sell_both;
    };
    const std::vector<Case> cases = {
        {"a movement a statement",
         [](const std::string& first, const std::string& second) {
             auto tx = pool().begin();
             // Two statements in one transaction touch the items one after the other, which is
             // where writers in opposite orders could each hold what the other waits for.
             stock_movement_insert(tx, movement(first, "sale", 1000));
             stock_movement_insert(tx, movement(second, "sale", 1000));
             tx.commit();
         }},
        {"a movement a statement, the items locked first",
         [](const std::string& first, const std::string& second) {
             auto tx = pool().begin();
             // Both items are named in one call before either is written, so the inserts that
             // follow no longer decide the order of locking.
             lock_stock_levels(tx, shop().tenant_id, shop().store_id, {first, second});
             stock_movement_insert(tx, movement(first, "sale", 1000));
             stock_movement_insert(tx, movement(second, "sale", 1000));
             tx.commit();
         }},
        {"a bill's movements in one statement",
         [](const std::string& first, const std::string& second) {
             auto tx = pool().begin();
             stock_movements_insert(tx, {movement(first, "sale", 1000), movement(second, "sale", 1000)});
             tx.commit();
         }},
        {"the batch route",
         [](const std::string& first, const std::string& second) {
             record({.store_code = "AB", .movements = {sub(first, "sale", 1000), sub(second, "sale", 1000)}});
         }},
        {"folded into the positions as the movements commit",
         [](const std::string& first, const std::string& second) {
             record({.store_code = "AB", .movements = {sub(first, "sale", 1000), sub(second, "sale", 1000)}});
             // The fold runs after this writer's batch has returned, while other writers may be in
             // the middle of theirs, so it must neither skip nor double a change that commits
             // beside it.
             fold_stock_levels(pool());
         }},
    };
    constexpr int WRITERS = 16;
    for (const Case& c : cases) {
        // New items for each case keep the expected figures independent of the cases before. Item
        // b gets no stock, so its very first movements race each other too.
        const std::string a = add_item(), b = add_item();
        receive(a, 100000, 100);
        const auto failures = in_parallel(WRITERS, [&](int i) {
            // Half the writers take a first and half b first, which is what makes a deadlock
            // possible.
            if (i % 2 == 0) {
                c.sell_both(a, b);
            } else {
                c.sell_both(b, a);
            }
        });
        // Comparing with an empty list, and not just its size, prints the messages of the writers
        // that failed.
        EXPECT_EQ(failures, std::vector<std::string>{}) << c.name;
        // Sixteen sales of 1000 leave 84000 of a and -16000 of b; a lost or doubled movement shows
        // as a multiple of 1000.
        EXPECT_EQ(on_hand(a), 100000 - WRITERS * 1000) << c.name;
        EXPECT_EQ(on_hand(b), -WRITERS * 1000) << c.name;
        // The position kept beside the ledger has to agree with the sum of the movements, whether
        // or not the changes have been folded in yet.
        EXPECT_EQ(kept_on_hand(a), on_hand(a)) << c.name;
        EXPECT_EQ(kept_on_hand(b), on_hand(b)) << c.name;
    }
}

// Stocktakes of one item at once each work out their adjustment from the committed on-hand, so
// the item ends at one of the counts, with the ledger's sum and the kept position agreeing.
TEST_F(Recording, ParallelStocktakesOfOneItemEndAtOneOfTheirCounts) {
    struct Case {
        std::string name;
        std::vector<std::int64_t> counts;
    };
    // Ten equal counts expose a stale read: if each worked from the opening 100000, ten
    // adjustments of -50000 would end at -400000. Done one after another, the first adjusts and
    // the rest find nothing to change. The parentheses matter, as braces would make a list of two
    // numbers.
    const std::vector<Case> cases = {
        {"ten counts of 50", std::vector<std::int64_t>(10, 50000)},
        {"counts of 10 to 100", {10000, 20000, 30000, 40000, 50000, 60000, 70000, 80000, 90000, 100000}},
    };
    for (const Case& c : cases) {
        const std::string sku = add_item();
        receive(sku, 100000, 100);
        const auto failures = in_parallel(static_cast<int>(c.counts.size()), [&](int i) {
            // Each thread submits a stocktake of its own with its own reference, so they meet only
            // on the item.
            count({.reference = fmt::format("P-{}", i), .counts = {{sku, c.counts[static_cast<std::size_t>(i)]}}});
        });
        EXPECT_EQ(failures, std::vector<std::string>{}) << c.name;
        const std::int64_t end = on_hand(sku);
        // Which count lands last depends on scheduling, so any of them is accepted; a figure
        // outside the list means two adjustments were added together.
        EXPECT_NE(std::find(c.counts.begin(), c.counts.end(), end), c.counts.end()) << c.name << ": ends at " << end;
        EXPECT_EQ(kept_on_hand(sku), end) << c.name;
    }
}

}  // namespace
}  // namespace tarvenel::store::stock
