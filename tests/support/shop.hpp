#pragma once
// Shops for the tests: each a database of its own (a database holds one shop) set up through the
// real fresh set-up, with the owner's session for the services that need a signed-in person.
// The roles, accounts, lanes and stores a test adds to it are written straight into the
// database: they set the scene, they are not what is tested.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/session.hpp"
#include "core/state.hpp"
#include "db/db.hpp"
#include "pg_fixture.hpp"
#include "setup/setup.hpp"
#include "tarvenel/base/time.hpp"
#include "tarvenel/base/uuid.hpp"

namespace tarvenel::test {

namespace db = store::db;

// What the fresh set-up is given: store `code`, owner "marie" ("Marie Laval", "sunrise2024").
store::setup::FreshShop sample_shop(std::string code = "AB");

// The state on a database of its own, migrated and empty of shops.
store::AppState empty_database();

struct Shop {
    store::AppState state;
    store::db::Pool pool;  // the state's
    std::string code;
    Uuid store_id;
    Uuid tenant_id;
    store::Session owner;               // as the session check would attach it for the owner's token
    std::map<std::string, Uuid> roles;  // by code: the four built-in ones and those added

    // A role of the shop's tenant with these permission codes (unknown ones included).
    Uuid add_role(const std::string& role_code, const std::string& name, const std::vector<std::string>& grants,
                  bool is_system = false);

    struct Account {
        std::string login;
        std::string name;
        std::optional<std::string> badge = std::nullopt;
        std::optional<std::string> role = std::nullopt;  // a role code of this shop
        std::optional<std::string> secret = std::string("2580");
        bool active = true;
        std::optional<Uuid> tenant = std::nullopt;  // another tenant (add_tenant) rather than the shop's
    };
    Uuid add_user(const Account& a);

    struct Item {
        std::string sku = {};
        std::string name = {};                         // the SKU when empty
        std::optional<Uuid> tax_class = std::nullopt;  // a tax class of the tenant when unset
        std::optional<Uuid> category = std::nullopt;
        std::optional<int64_t> reorder_level_milli = std::nullopt;
    };
    // An item of the shop's tenant, sold by the unit.
    Uuid add_item(const Item& item);

    Uuid add_till(const std::string& till_code);
    // The id of a lane of the shop's store (the set-up opens "01").
    Uuid lane(const std::string& till_code);
    // Another store of the shop's tenant, or of `tenant`.
    Uuid add_store(const std::string& store_code, const std::string& timezone = "UTC",
                   std::optional<Uuid> tenant = std::nullopt);
    // A second tenant in the shop's database (no store, no roles), for the checks that one
    // tenant's rows stay out of another's.
    Uuid add_tenant();

    // The audit events of the shop's tenant, of one action or of all.
    int64_t audit_count(std::string_view action = {});
};

// A new database holding one freshly set-up shop (a copy of the one database per store code that
// the fresh set-up ran on).
Shop fresh_shop(std::string code = "AB");

// The session the session check attaches for the account of `login`, with every permission.
store::Session session_of(store::db::Executor& db, std::string_view login);

inline int64_t count(store::db::Executor& db, std::string_view sql, const store::db::Params& params = {}) {
    return db.query_one(sql, params).get<int64_t>(0);
}
inline int64_t count(store::db::Pool pool, std::string_view sql, const store::db::Params& params = {}) {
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

// Fixes the program's clock for the life of the object; advance() moves it on.
class FixedClock {
  public:
    explicit FixedClock(
        Instant start = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
    ~FixedClock();
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;

    Instant now() const { return Instant(std::chrono::microseconds(at_->load())); }
    void advance(std::chrono::microseconds by) { at_->fetch_add(by.count()); }

  private:
    std::shared_ptr<std::atomic<int64_t>> at_;
};

}  // namespace tarvenel::test
