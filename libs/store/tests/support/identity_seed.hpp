#pragma once
// Shops, roles and accounts for the identity tests, written straight into the database. Each
// call makes a new tenant with a store of its own code, so the tests of one suite share a
// database without seeing each other's accounts.

#include <fmt/format.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/permissions.hpp"
#include "db/db.hpp"
#include "tarvenel/auth/credentials.hpp"
#include "tarvenel/base/time.hpp"
#include "tarvenel/base/uuid.hpp"

namespace tarvenel::test::identity {

namespace db = store::db;

// One Argon2id hash per secret for the whole binary: each costs tens of milliseconds.
inline std::string hash_of(const std::string& secret) {
    static std::mutex mutex;
    static std::map<std::string, std::string> hashes;
    std::lock_guard lock(mutex);
    auto it = hashes.find(secret);
    if (it == hashes.end()) it = hashes.emplace(secret, auth::hash_secret(secret)).first;
    return it->second;
}

// A store code no other shop of this binary has: one to three capitals or digits.
inline std::string next_store_code() {
    static std::atomic<int> counter{0};
    static constexpr char DIGITS[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    int n = ++counter;
    std::string code = "Z";
    code.push_back(DIGITS[(n / 36) % 36]);
    code.push_back(DIGITS[n % 36]);
    return code;
}

inline std::vector<std::string> codes_of(const store::RolePreset& preset) {
    std::vector<std::string> out;
    for (auto p : preset.permissions.list()) out.emplace_back(store::permission_code(p));
    return out;
}

struct Shop {
    db::Pool pool;
    Uuid tenant;
    Uuid store;
    std::string code;
    std::map<std::string, Uuid> roles;  // by code: cashier, supervisor, manager, owner

    Uuid add_role(const std::string& role_code, const std::string& name, const std::vector<std::string>& grants,
                  bool is_system = false) {
        const Uuid id = Uuid::v7();
        pool.execute("INSERT INTO role (id, tenant_id, code, name, is_system) VALUES ($1, $2, $3, $4, $5)",
                     {id, tenant, role_code, name, is_system});
        for (const auto& g : grants) {
            pool.execute("INSERT INTO role_permission (role_id, permission) VALUES ($1, $2)", {id, g});
        }
        roles[role_code] = id;
        return id;
    }

    struct Account {
        std::string login;
        std::string name;
        std::optional<std::string> badge = std::nullopt;
        std::optional<std::string> role = std::nullopt;  // a role code of this shop
        std::optional<std::string> secret = std::string("2580");
        bool active = true;
    };

    Uuid add_user(const Account& a) {
        const Uuid id = Uuid::v7();
        std::optional<Uuid> role_id;
        if (a.role) role_id = roles.at(*a.role);
        std::optional<std::string> hash;
        if (a.secret) hash = hash_of(*a.secret);
        pool.execute(
            "INSERT INTO app_user (id, tenant_id, login, display_name, employee_code, role_id, pin_hash, active, "
            "pin_set_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, CASE WHEN $7::text IS NULL THEN NULL ELSE now() END)",
            {id, tenant, a.login, a.name, a.badge, role_id, hash, a.active});
        return id;
    }

    Uuid add_till(const std::string& till_code) {
        const Uuid id = Uuid::v7();
        pool.execute("INSERT INTO till (id, tenant_id, store_id, code, name) VALUES ($1, $2, $3, $4, $5)",
                     {id, tenant, store, till_code, "Lane " + till_code});
        return id;
    }

    // Another store of the same tenant.
    Uuid add_store(const std::string& store_code, const std::string& timezone = "UTC") {
        const Uuid id = Uuid::v7();
        pool.execute("INSERT INTO store (id, tenant_id, code, name, timezone) VALUES ($1, $2, $3, $4, $5)",
                     {id, tenant, store_code, "Store " + store_code, timezone});
        return id;
    }

    int64_t audit_count(std::string_view action = {}) {
        return pool
            .query_one("SELECT count(*) FROM audit_event WHERE tenant_id = $1 AND ($2::text IS NULL OR action = $2)",
                       {tenant, action.empty() ? db::Param() : db::Param(action)})
            .get<int64_t>(0);
    }
};

// A tenant with one store and the four built-in roles (no accounts).
inline Shop make_shop(db::Pool pool, const std::string& timezone = "Indian/Mauritius") {
    Shop shop{pool, Uuid::v7(), Uuid::v7(), next_store_code(), {}};
    const Uuid partner = Uuid::v7();
    pool.execute("INSERT INTO partner (id, code, name, country) VALUES ($1, $2, 'Self', 'MU')",
                 {partner, "P" + partner.str()});
    pool.execute(
        "INSERT INTO tenant (id, partner_id, legal_name, trade_name, jurisdiction, base_currency) "
        "VALUES ($1, $2, 'Shop Ltd', 'Shop', 'MU', 'MUR')",
        {shop.tenant, partner});
    pool.execute("INSERT INTO store (id, tenant_id, code, name, timezone) VALUES ($1, $2, $3, 'Main', $4)",
                 {shop.store, shop.tenant, shop.code, timezone});
    for (const auto& preset :
         {store::cashier_preset(), store::supervisor_preset(), store::manager_preset(), store::owner_preset()}) {
        shop.add_role(preset.code, preset.name, codes_of(preset), true);
    }
    return shop;
}

// Fixes the program's clock for the life of the object; advance() moves it on.
class FixedClock {
  public:
    explicit FixedClock(
        Instant start = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()))
        : at_(std::make_shared<std::atomic<int64_t>>(start.time_since_epoch().count())) {
        auto at = at_;
        set_clock_for_tests([at] { return Instant(std::chrono::microseconds(at->load())); });
    }
    ~FixedClock() { set_clock_for_tests({}); }
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;

    Instant now() const { return Instant(std::chrono::microseconds(at_->load())); }
    void advance(std::chrono::microseconds by) { at_->fetch_add(by.count()); }

  private:
    std::shared_ptr<std::atomic<int64_t>> at_;
};

}  // namespace tarvenel::test::identity
