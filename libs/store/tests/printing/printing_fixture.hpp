#pragma once
// A shop with a second tenant beside it: both hold a store "S1" with lanes "01" and "02", so that
// every printing route can be shown to reach its own tenant's store and never the other's.

#include <string>

#include "core/session.hpp"
#include "db/db.hpp"
#include "shop.hpp"
#include "tarvenel/base/uuid.hpp"

namespace tarvenel::test::printing {

struct TwoTenants {
    Shop shop = fresh_shop();
    Uuid other_tenant = shop.add_tenant();
    Uuid s1 = shop.add_store("S1");
    Uuid other_s1 = shop.add_store("S1", "UTC", other_tenant);

    TwoTenants() {
        for (const char* code : {"01", "02"}) {
            add_till(s1, shop.tenant_id, code);
            add_till(other_s1, other_tenant, code);
        }
    }

    Uuid add_till(const Uuid& store, const Uuid& tenant, const std::string& code, bool active = true) {
        const Uuid id = Uuid::v7();
        shop.pool.execute(
            "INSERT INTO till (id, tenant_id, store_id, code, name, active) VALUES ($1, $2, $3, $4, $5, $6)",
            {id, tenant, store, code, "Lane " + code, active});
        return id;
    }

    // The owner's session as a session opened at a till, or in the other tenant.
    store::Session at_till(const std::string& till_code) const {
        store::Session s = shop.owner.clone();
        s.till_code = till_code;
        return s;
    }
    store::Session other() const {
        store::Session s = shop.owner.clone();
        s.tenant_id = other_tenant;
        return s;
    }

    int64_t log_rows(const Uuid& store) {
        return count(shop.pool, "SELECT count(*) FROM print_log WHERE store_id = $1", {store});
    }
    int64_t printer_rows(const Uuid& store) {
        return count(shop.pool, "SELECT count(*) FROM till_printer WHERE store_id = $1", {store});
    }
};

}  // namespace tarvenel::test::printing
