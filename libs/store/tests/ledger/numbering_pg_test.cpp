// Entry numbers: each direction of each store counts past its highest number, whatever prefix and
// pad are in force, voided numbers included, and concurrent writers of one store never share one.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <thread>

#include "ledger_fixture.hpp"

namespace tarvenel::test::ledger {
namespace {

using store::ledger::record_ledger_entry;

class LedgerNumbering : public LedgerShop {};

TEST_F(LedgerNumbering, EachDirectionCountsPastItsHighestNumber) {
    struct Case {
        std::string label;
        std::function<void()> before;
        std::string direction;
        std::string number;
    };
    const std::vector<Case> cases = {
        {"first expense", [] {}, "expense", "EXP-ST1-000001"},
        {"first income beside it", [] {}, "income", "INC-ST1-000001"},
        {"next expense", [] {}, "expense", "EXP-ST1-000002"},
        {"a pad of 4 past 12345",
         [&] {
             insert_numbered("expense", "EXP-ST1-12345");
             number_format("expense", "EXP", 4);
         },
         "expense", "EXP-ST1-12346"},
        {"a new prefix continues the count",
         [&] {
             insert_numbered("income", "INC-ST1-000042");
             number_format("income", "OUT", 6);
         },
         "income", "OUT-ST1-000043"},
        {"a voided number is not given again",
         [&] {
             pool().execute(
                 "UPDATE ledger_entry SET voided_at = now(), voided_reason = 'x' WHERE number = 'OUT-ST1-000043'");
         },
         "income", "OUT-ST1-000044"},
        {"a pad of 8", [&] { number_format("expense", "EXP", 8); }, "expense", "EXP-ST1-00012347"},
    };
    for (const auto& c : cases) {
        c.before();
        EXPECT_EQ(record(c.direction), c.number) << c.label;
    }
    // Another store counts on its own.
    shop.add_store("ST2");
    EXPECT_EQ(record_ledger_entry(pool(), std::nullopt, "ST2", entry("expense")).number, "EXP-ST2-00000001");
}

TEST_F(LedgerNumbering, ConcurrentWritersOfOneStoreTakeConsecutiveNumbers) {
    constexpr int WRITERS = 20;
    std::vector<std::future<std::string>> done;
    for (int i = 0; i < WRITERS; ++i) {
        done.push_back(std::async(std::launch::async, [&] { return record("expense"); }));
    }
    std::vector<std::string> numbers;
    for (auto& f : done) numbers.push_back(f.get());  // rethrows any writer's failure
    std::sort(numbers.begin(), numbers.end());
    for (int i = 0; i < WRITERS; ++i) EXPECT_EQ(numbers[i], fmt::format("EXP-ST1-{:06}", i + 1));
}

TEST_F(LedgerNumbering, AWriterDoesNotWaitForTheTillsInsertsOnItsStore) {
    // A shift being opened holds the key-share lock its foreign key takes on the store's row until
    // it commits; the ledger's lock on that row must not wait for it.
    auto till = pool().begin();
    till.execute(
        "INSERT INTO shift (id, tenant_id, store_id, till_id, cashier_name, opening_float_minor, currency) "
        "VALUES ($1, $2, $3, $4, 'Anna', 0, 'MUR')",
        {Uuid::v7(), shop.tenant_id, shop.store_id, shop.lane("01")});
    auto written = std::async(std::launch::async, [&] { return record("expense"); });
    const bool finished = written.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    till.commit();
    EXPECT_TRUE(finished);
    EXPECT_EQ(written.get(), "EXP-ST1-000001");
}

TEST_F(LedgerNumbering, ASharedPrefixIsAConflictThatWritesNothing) {
    number_format("income", "EXP", 6);
    record("expense");
    const auto e = api_error([&] { record("income"); });
    EXPECT_EQ(e.status(), 409);
    EXPECT_EQ(e.text(),
              "number EXP-ST1-000001 is already used: expenses and income share the prefix EXP; give one of them its "
              "own prefix in the numbering settings");
    EXPECT_EQ(entries(), 1);
    // Once the income side has a prefix of its own, it records again.
    number_format("income", "INC", 6);
    EXPECT_EQ(record("income"), "INC-ST1-000001");
}

}  // namespace
}  // namespace tarvenel::test::ledger
