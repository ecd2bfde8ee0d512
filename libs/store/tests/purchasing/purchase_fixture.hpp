#pragma once
// A freshly set-up shop for each purchasing test, with a supplier and the items and suppliers the
// other modules own written with plain SQL, and short ways to raise, receive and return purchases
// through the services under test.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "purchasing/purchases.hpp"
#include "purchasing/returns.hpp"
#include "shop.hpp"

namespace tarvenel::test::purchasing {

namespace db = store::db;
using store::purchasing::CreatedPurchase;
using store::purchasing::ReturnLineRequest;
using store::purchasing::ReturnRequest;
using store::purchasing::SaveLine;
using store::purchasing::SavePurchase;

// What a call answered: "accepted", or the status and message it was refused with ("500" for a
// failure of the database).
inline std::string refusal(const std::function<void()>& f) {
    try {
        f();
    } catch (const store::ApiError& e) {
        return fmt::format("{} {}", e.status(), e.text());
    } catch (const db::DbError&) {
        return "500";
    }
    return "accepted";
}

class PurchaseTest : public ::testing::Test {
  protected:
    Shop shop = fresh_shop();
    Uuid tax_class = add_tax_class();
    Uuid supplier = add_supplier("SUP1", "Café Moulu");

    db::Pool& pool() { return shop.pool; }

    Uuid add_tax_class() {
        const Uuid id = Uuid::v7();
        pool().execute("INSERT INTO tax_class (id, tenant_id, code) VALUES ($1, $2, 'PT-STD')", {id, shop.tenant_id});
        return id;
    }
    Uuid add_supplier(const std::string& code, const std::string& name, std::optional<Uuid> tenant = std::nullopt) {
        const Uuid id = Uuid::v7();
        pool().execute("INSERT INTO supplier (id, tenant_id, code, name) VALUES ($1, $2, $3, $4)",
                       {id, tenant.value_or(shop.tenant_id), code, name});
        return id;
    }
    Uuid add_item(const std::string& sku, const std::string& name = {}, const std::string& uom = "each") {
        const Uuid id = Uuid::v7();
        pool().execute("INSERT INTO item (id, tenant_id, sku, name, tax_class_id, uom) VALUES ($1, $2, $3, $4, $5, $6)",
                       {id, shop.tenant_id, sku, name.empty() ? sku : name, tax_class, uom});
        return id;
    }

    CreatedPurchase draft(std::vector<SaveLine> lines, const std::string& store_code = "AB") {
        return store::purchasing::add_purchase(pool(), std::nullopt, store_code,
                                               SavePurchase{.supplier_id = supplier, .lines = std::move(lines)});
    }
    // A draft received at once: its id.
    Uuid received(std::vector<SaveLine> lines) {
        const Uuid id = draft(std::move(lines)).id;
        store::purchasing::receive_goods(pool(), shop.tenant_id, id);
        return id;
    }
    store::purchasing::PurchaseReturnRow send_back(const Uuid& purchase, std::vector<ReturnLineRequest> lines,
                                                   const std::string& reason = "damaged in transit") {
        return store::purchasing::record_purchase_return(pool(), shop.owner, purchase,
                                                         ReturnRequest{.reason = reason, .lines = std::move(lines)});
    }

    std::int64_t on_hand(const std::string& sku) {
        auto row = pool().query_opt(
            "SELECT p.on_hand_milli FROM stock_position p JOIN item i ON i.id = p.item_id "
            "WHERE p.store_id = $1 AND i.tenant_id = $2 AND i.sku = $3",
            {shop.store_id, shop.tenant_id, sku});
        return row ? row->get<std::int64_t>(0) : 0;
    }
    std::int64_t rows(std::string_view sql, const db::Params& params = {}) { return count(pool(), sql, params); }
};

}  // namespace tarvenel::test::purchasing
