#pragma once
// A set-up shop with a cashier, items and a second till, and balanced bills to post: the rows of
// other modules the bill tests lean on (items, customers, shifts) are written with plain SQL.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bill_builders.hpp"
#include "sales/bills.hpp"
#include "shop.hpp"

namespace tarvenel::test::sales {

namespace db = store::db;
using store::sales::RecordedBill;

struct SalesShop {
    Shop shop = fresh_shop();
    store::Session cashier;
    int serial = 0;

    SalesShop() {
        const Uuid id = shop.add_user({"priya", "Priya Ramdin", std::nullopt, std::string("cashier")});
        cashier.id = Uuid::v7();
        cashier.user_id = id;
        cashier.tenant_id = shop.tenant_id;
        cashier.display_name = "Priya Ramdin";
        shop.add_till("02");
    }

    db::Pool& pool() { return shop.pool; }

    Uuid add_item(const std::string& sku) { return shop.add_item({.sku = sku}); }
    std::string item(std::string_view stem = "SKU") {
        std::string sku = fmt::format("{}-{}", stem, ++serial);
        add_item(sku);
        return sku;
    }

    Uuid add_customer(const std::string& name, std::int64_t credit_limit_minor) {
        const Uuid id = Uuid::v7();
        pool().execute(
            "INSERT INTO customer (id, tenant_id, code, name, credit_limit_minor) VALUES ($1, $2, $3, $4, $5)",
            {id, shop.tenant_id, fmt::format("C{}", ++serial), name, credit_limit_minor});
        return id;
    }

    RecordedBill record(const BillSubmission& bill) { return store::sales::record_bill(pool(), cashier, bill); }

    std::int64_t rows(std::string_view sql, const db::Params& params = {}) { return count(pool(), sql, params); }

    std::int64_t on_hand(const std::string& sku) {
        auto row = pool().query_opt(
            "SELECT p.on_hand_milli FROM stock_position p JOIN item i ON i.id = p.item_id WHERE i.sku = $1", {sku});
        return row ? row->get<std::int64_t>(0) : 0;
    }
};

// Runs `n` calls of `f(i)` at once, each on a thread of its own, started together. A call that
// throws (an answer later than the client waits) fails the case instead of ending the program.
inline void in_parallel(int n, const std::function<void(int)>& f) {
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < n) std::this_thread::yield();
            try {
                f(i);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "call " << i << ": " << e.what();
            }
        });
    }
    for (auto& t : threads) t.join();
}

}  // namespace tarvenel::test::sales
