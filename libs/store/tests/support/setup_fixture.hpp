#pragma once
// Shops for the store-administration tests: a fresh database per shop (set-up needs an empty
// one), set up through the real fresh set-up, with the owner's session for the routes that need
// a signed-in person.

#include <string>

#include "core/error.hpp"
#include "identity/session.hpp"
#include "pg_fixture.hpp"
#include "setup/setup.hpp"

namespace tarvenel::test::setup {

namespace db = store::db;

inline store::setup::FreshShop sample_shop(std::string code = "AB") {
    store::setup::FreshShop shop;
    shop.legal_name = "Lagon Bleu Trading Ltd";
    shop.store_name = "Lagon Bleu";
    shop.store_code = std::move(code);
    shop.address = {"1 Rue du Port", "", "Mahebourg", "50801"};
    shop.phone = "+230 631 0000";
    shop.email = "hello@lagonbleu.mu";
    shop.owner = {"Marie", "Marie Laval", "sunrise2024"};
    return shop;
}

// A database of its own, empty of shops.
inline store::AppState empty_database() { return test::app_state(TestCluster::get().fresh_database()); }

struct Shop {
    store::AppState state;
    std::string code;
    Uuid store_id;
    Uuid tenant_id;
    store::Session owner;  // as the session check would attach it for the owner's token
};

inline store::Session session_of(db::Executor& db, std::string_view login) {
    auto row = db.query_one("SELECT id, tenant_id, display_name FROM app_user WHERE login = $1", {login});
    store::Session s;
    s.id = Uuid::v7();
    s.user_id = row.get<Uuid>(0);
    s.tenant_id = row.get<Uuid>(1);
    s.display_name = row.get<std::string>(2);
    s.role_code = "owner";
    s.role_name = "Owner";
    for (auto p : store::all_permissions()) s.permissions.insert(p);
    return s;
}

// A new database holding one freshly set-up shop.
inline Shop fresh_shop(std::string code = "AB") {
    Shop shop{empty_database(), code, {}, {}, {}};
    store::setup::provision_fresh_shop(shop.state.pool, sample_shop(code));
    db::Pool pool = shop.state.pool;
    auto row = pool.query_one("SELECT id, tenant_id FROM store WHERE code = $1", {code});
    shop.store_id = row.get<Uuid>(0);
    shop.tenant_id = row.get<Uuid>(1);
    shop.owner = session_of(pool, "marie");
    return shop;
}

inline int64_t count(db::Executor& db, std::string_view sql, const db::Params& params = {}) {
    return db.query_one(sql, params).get<int64_t>(0);
}
inline int64_t count(db::Pool pool, std::string_view sql, const db::Params& params = {}) {
    return pool.query_one(sql, params).get<int64_t>(0);
}

// Runs `f` and gives the ApiError it throws (the test fails when it throws none).
template <class F>
store::ApiError api_error(F&& f) {
    try {
        f();
    } catch (const store::ApiError& e) {
        return e;
    }
    ADD_FAILURE() << "no ApiError was thrown";
    return store::ApiError::tooling("no error");
}

}  // namespace tarvenel::test::setup
