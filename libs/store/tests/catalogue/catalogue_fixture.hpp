#pragma once
// The demo shop in a database of its own, and the few rows the catalogue tests add to it.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "catalogue/catalogue.hpp"
#include "setup/setup.hpp"
#include "shop.hpp"

namespace tarvenel::store::catalogue::test_support {

inline const Uuid DEMO_TENANT = *Uuid::parse("00000000-0000-7000-8000-000000000002");
inline const Uuid DEMO_PRICE_LIST = *Uuid::parse("00000000-0000-7000-8000-000000000005");
inline const Uuid VATSTD = *Uuid::parse("00000000-0000-7000-8000-000000000102");

struct DemoShop {
    AppState state;
    db::Pool pool;
    Session owner;
};

inline DemoShop demo_shop(db::PoolOptions options = {}) {
    AppState state = test::app_state(test::TestCluster::get().fresh_database(options));
    setup::provision_demo_shop(state.pool);
    db::Pool pool = state.pool;
    return {state, pool, test::session_of(pool, "owner")};
}

// One demo shop shared by the tests of a suite.
class DemoSuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { shop_ = std::make_unique<DemoShop>(demo_shop()); }
    static void TearDownTestSuite() { shop_.reset(); }
    static db::Pool& pool() { return shop_->pool; }
    static inline std::unique_ptr<DemoShop> shop_;
};

// An item of the demo tenant written straight into the table, priced from 2020 unless said.
inline Uuid add_item(db::Pool& pool, std::string sku, std::string name, std::optional<int64_t> price = 1000) {
    const Uuid id = Uuid::v7();
    pool.execute("INSERT INTO item (id, tenant_id, sku, name, tax_class_id, uom) VALUES ($1, $2, $3, $4, $5, 'each')",
                 {id, DEMO_TENANT, sku, name, VATSTD});
    if (price) {
        pool.execute(
            "INSERT INTO price_list_entry (id, price_list_id, item_id, unit_price_minor, currency, valid_from) "
            "VALUES ($1, $2, $3, $4, 'MUR', '2020-01-01T00:00:00Z')",
            {Uuid::v7(), DEMO_PRICE_LIST, id, *price});
    }
    return id;
}

inline SaveItem save_item_body(std::string sku, int64_t price = 1500) {
    SaveItem body;
    body.sku = std::move(sku);
    body.name = "Test item";
    body.tax_class = "VATSTD";
    body.uom = "each";
    body.unit_price_minor = price;
    return body;
}

}  // namespace tarvenel::store::catalogue::test_support
