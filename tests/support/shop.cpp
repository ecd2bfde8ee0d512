/*
 * Prepares ready-made shops for tests and adds rows to them with plain SQL. A shop starts as a
 * copy of a database provisioned once per store code; its ids, owner session and roles are then
 * read back into a Shop. The add methods work on that Shop's pool and return the new row's id,
 * which later calls can take as a tenant, category or the like. FixedClock is separate: it
 * replaces the program's clock while it lives.
 */
#include "shop.hpp"

#include <mutex>

#include "core/permissions.hpp"
#include "pg_fixture.hpp"
#include "tarvenel/auth/credentials.hpp"

namespace tarvenel::test {

namespace db = store::db;

namespace {

// One Argon2id hash per secret for the whole binary: each costs tens of milliseconds.
std::string hash_of(const std::string& secret) {
    // Held during the hashing as well, so threads wanting the same secret wait for one
    // computation. Users with equal secrets therefore share the same hash string, salt included.
    static std::mutex mutex;
    static std::map<std::string, std::string> hashes;
    std::lock_guard lock(mutex);
    auto it = hashes.find(secret);
    if (it == hashes.end()) it = hashes.emplace(secret, auth::hash_secret(secret)).first;
    return it->second;
}

}  // namespace

// fresh_shop looks the owner up by a fixed login, so the owner given here and that lookup must
// change together.
store::setup::FreshShop sample_shop(std::string code) {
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

store::AppState empty_database() { return app_state(TestCluster::get().fresh_database()); }

// Builds the session in memory and stores nothing. Role and permissions are the owner's in full,
// whatever role the user's row holds, and the login is looked up across all tenants.
store::Session session_of(db::Executor& db, std::string_view login) {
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

Shop fresh_shop(std::string code) {
    // The set-up runs once per store code and binary, into a database that each shop then copies:
    // a copy costs a fraction of a set-up, whose owner's secret alone takes an Argon2id hash.
    static std::mutex mutex;
    static std::map<std::string, std::string> set_up;  // by store code: the database to copy
    auto& cluster = TestCluster::get();
    std::string database;
    {
        std::lock_guard lock(mutex);
        auto it = set_up.find(code);
        if (it == set_up.end()) {
            const std::string source = cluster.create_database(true);
            {
                // Closed before the copy below, since PostgreSQL refuses to copy a database that
                // others are connected to.
                auto pool = db::Pool::open(cluster.url(source), {.max_connections = 1});
                store::setup::provision_fresh_shop(pool, sample_shop(code));
                pool.close();
            }
            // Recorded only once provisioning has succeeded; after an exception the next call
            // starts over with a new database.
            it = set_up.emplace(code, source).first;
        }
        // Still under the lock, so threads in this function take turns creating databases on the
        // cluster.
        database = cluster.copy_database(it->second);
    }
    store::AppState state = app_state(db::Pool::open(cluster.url(database)));
    db::Pool pool = state.pool;
    Shop shop{state, pool, code, {}, {}, {}, {}};
    auto row = pool.query_one("SELECT id, tenant_id FROM store WHERE code = $1", {code});
    shop.store_id = row.get<Uuid>(0);
    shop.tenant_id = row.get<Uuid>(1);
    shop.owner = session_of(pool, "marie");
    // Maps role codes to ids, which add_user needs to resolve an account's role.
    for (const auto& r : pool.query("SELECT code, id FROM role WHERE tenant_id = $1", {shop.tenant_id})) {
        shop.roles[r.get<std::string>(0)] = r.get<Uuid>(1);
    }
    return shop;
}

Uuid Shop::add_role(const std::string& role_code, const std::string& name, const std::vector<std::string>& grants,
                    bool is_system) {
    const Uuid id = Uuid::v7();
    pool.execute("INSERT INTO role (id, tenant_id, code, name, is_system) VALUES ($1, $2, $3, $4, $5)",
                 {id, tenant_id, role_code, name, is_system});
    for (const auto& g : grants) {
        pool.execute("INSERT INTO role_permission (role_id, permission) VALUES ($1, $2)", {id, g});
    }
    // Makes the role available to add_user by its code; an entry already under that code is
    // replaced.
    roles[role_code] = id;
    return id;
}

Uuid Shop::add_user(const Account& a) {
    const Uuid id = Uuid::v7();
    std::optional<Uuid> role_id;
    // Throws std::out_of_range for a code not in the map. The map is this Shop's, even when the
    // account names another tenant.
    if (a.role) role_id = roles.at(*a.role);
    std::optional<std::string> hash;
    if (a.secret) hash = hash_of(*a.secret);
    // Without a secret both the hash and pin_set_at stay null; with one, the time is the
    // database's now().
    pool.execute(
        "INSERT INTO app_user (id, tenant_id, login, display_name, employee_code, role_id, pin_hash, active, "
        "pin_set_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, CASE WHEN $7::text IS NULL THEN NULL ELSE now() END)",
        {id, a.tenant.value_or(tenant_id), a.login, a.name, a.badge, role_id, hash, a.active});
    return id;
}

Uuid Shop::add_item(const Item& item) {
    const Uuid id = Uuid::v7();
    // Without a tax class the item gets one of the tenant's, and with no ORDER BY which one is
    // open, so a test that depends on it must pass its own. An empty name falls back to the SKU.
    pool.execute(
        "INSERT INTO item (id, tenant_id, sku, name, tax_class_id, uom, category_id, reorder_level_milli) "
        "SELECT $1, $2, $3, $4, COALESCE($5, (SELECT id FROM tax_class WHERE tenant_id = $2 LIMIT 1)), 'each', $6, $7",
        {id, tenant_id, item.sku, item.name.empty() ? item.sku : item.name, item.tax_class, item.category,
         item.reorder_level_milli});
    return id;
}

Uuid Shop::add_till(const std::string& till_code) {
    const Uuid id = Uuid::v7();
    pool.execute("INSERT INTO till (id, tenant_id, store_id, code, name) VALUES ($1, $2, $3, $4, $5)",
                 {id, tenant_id, store_id, till_code, "Lane " + till_code});
    return id;
}

Uuid Shop::lane(const std::string& till_code) {
    return pool.query_one("SELECT id FROM till WHERE store_id = $1 AND code = $2", {store_id, till_code}).get<Uuid>(0);
}

// The Shop's own store_id stays as it was, so add_till and lane keep working on the first store.
Uuid Shop::add_store(const std::string& store_code, const std::string& timezone, std::optional<Uuid> tenant) {
    const Uuid id = Uuid::v7();
    pool.execute("INSERT INTO store (id, tenant_id, code, name, timezone) VALUES ($1, $2, $3, $4, $5)",
                 {id, tenant.value_or(tenant_id), store_code, "Store " + store_code, timezone});
    return id;
}

// Inserts the partner first because the tenant row refers to it. The id within the partner's code
// keeps repeated calls from clashing. The tenant starts without stores, roles or users.
Uuid Shop::add_tenant() {
    const Uuid partner = Uuid::v7();
    const Uuid tenant = Uuid::v7();
    pool.execute("INSERT INTO partner (id, code, name, country) VALUES ($1, $2, 'Other', 'MU')",
                 {partner, "P" + partner.str()});
    pool.execute(
        "INSERT INTO tenant (id, partner_id, legal_name, trade_name, jurisdiction, base_currency) "
        "VALUES ($1, $2, 'Other Ltd', 'Other', 'MU', 'MUR')",
        {tenant, partner});
    return tenant;
}

// Counts this tenant's events only. An empty action is passed as null, which makes the second
// condition true for every row and so counts all actions.
int64_t Shop::audit_count(std::string_view action) {
    return pool
        .query_one("SELECT count(*) FROM audit_event WHERE tenant_id = $1 AND ($2::text IS NULL OR action = $2)",
                   {tenant_id, action.empty() ? db::Param() : db::Param(action)})
        .get<int64_t>(0);
}

FixedClock::FixedClock(Instant start) : at_(std::make_shared<std::atomic<int64_t>>(start.time_since_epoch().count())) {
    // The clock function holds its own share of the counter rather than a pointer to this object,
    // so a call that outlasts the object still reads valid memory.
    auto at = at_;
    set_clock_for_tests([at] { return Instant(std::chrono::microseconds(at->load())); });
}

// Clears whatever clock is set, not just this one's, so two of these should not overlap.
FixedClock::~FixedClock() { set_clock_for_tests({}); }

}  // namespace tarvenel::test
