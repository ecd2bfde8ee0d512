/*
 * Gives ledger tests two ways to make an entry. One builds a request from a valid body and records
 * it through the store's own function, which chooses the number; the other inserts the row with
 * plain SQL, past that function's checks, for numbers and sums a test must control. Both look up
 * categories by code within the shop's tenant. A numbering format has to be set before the entry
 * whose number it should shape.
 */
#pragma once
// A shop whose store is ST1, with the sixteen categories its set-up seeded, and the parties an
// entry may name written with plain SQL.

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "ledger/ledger.hpp"
#include "shop.hpp"

namespace tarvenel::test::ledger {

namespace db = store::db;

class LedgerShop : public ::testing::Test {
  protected:
    Shop shop = fresh_shop("ST1");

    db::Pool& pool() { return shop.pool; }

    Uuid category(std::string_view code) {
        return pool()
            .query_one("SELECT id FROM ledger_category WHERE tenant_id = $1 AND code = $2", {shop.tenant_id, code})
            .get<Uuid>(0);
    }
    // The table's name is put into the SQL as text, because a name cannot be a bound parameter;
    // the values are bound. The code is P and the last six characters of the new id, which keeps
    // the codes of several parties apart.
    Uuid add_party(std::string_view table, std::string_view name) {
        const Uuid id = Uuid::v7();
        pool().execute(fmt::format("INSERT INTO {} (id, tenant_id, code, name) VALUES ($1, $2, $3, $4)", table),
                       {id, shop.tenant_id, "P" + id.str().substr(30), name});
        return id;
    }
    Uuid add_supplier(std::string_view name) { return add_party("supplier", name); }
    Uuid add_customer(std::string_view name) { return add_party("customer", name); }

    // A valid body: the expense RENT (or the income RENTIN) of 1000 on 2024-03-05.
    nlohmann::json body(std::string_view direction = "expense") {
        return {{"category_id", category(direction == "income" ? "RENTIN" : "RENT").str()},
                {"direction", direction},
                {"entry_date", "2024-03-05"},
                {"net_minor", 1000}};
    }
    // Goes through JSON text, so the request is read from the same body that the HTTP tests post.
    store::ledger::SaveEntry entry(std::string_view direction = "expense", std::string_view date = "2024-03-05") {
        nlohmann::json b = body(direction);
        b["entry_date"] = date;
        return read_json<store::ledger::SaveEntry>(b.dump());
    }
    std::string record(std::string_view direction = "expense", std::string_view date = "2024-03-05") {
        return store::ledger::record_ledger_entry(pool(), std::nullopt, shop.code, entry(direction, date)).number;
    }
    // Counts the whole table, void entries included, with no filter on tenant or direction.
    int64_t entries() { return count(pool(), "SELECT count(*) FROM ledger_entry"); }
    // Sets the tenant's numbering of one direction.
    void number_format(std::string_view direction, std::string_view prefix, int32_t pad) {
        // Inserts or overwrites, so it works whether or not the tenant already has a format for
        // this direction.
        pool().execute(
            "INSERT INTO numbering_format (tenant_id, document_type, prefix, pad) VALUES ($1, $2, $3, $4) "
            "ON CONFLICT (tenant_id, document_type) DO UPDATE SET prefix = EXCLUDED.prefix, pad = EXCLUDED.pad",
            {shop.tenant_id, direction, prefix, pad});
    }
    // An entry written straight into the table, under a number of the test's choosing.
    void insert_numbered(std::string_view direction, std::string_view number, std::string_view date = "2024-03-05",
                         int64_t net = 1000, std::string_view category_code = "") {
        // With no category given it takes one that fits the direction: RENTIN for income, RENT
        // otherwise.
        const std::string code(category_code.empty() ? (direction == "income" ? "RENTIN" : "RENT") : category_code);
        // The amount is bound once and used as both net and gross, so these entries carry no tax.
        pool().execute(
            "INSERT INTO ledger_entry (id, tenant_id, store_id, category_id, direction, number, entry_date, currency, "
            "net_minor, gross_minor) VALUES ($1, $2, $3, $4, $5, $6, $7::date, 'MUR', $8, $8)",
            {Uuid::v7(), shop.tenant_id, shop.store_id, category(code), direction, number, date, net});
    }
};

}  // namespace tarvenel::test::ledger
