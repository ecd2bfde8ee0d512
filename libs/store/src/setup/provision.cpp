/*
 * Writes the rows a new tenant starts with and lets one set-up at a time go ahead on an empty
 * database. Each seeder unpacks a table held in code into parallel arrays, which its statements
 * unnest back into rows, skipping those the tenant already has. The guard takes a lock and counts
 * the stores under it; the caller keeps that lock by staying in the same transaction while it
 * creates the store and runs the seeders.
 */
#include "setup/provision.hpp"

#include <array>
#include <vector>

#include "core/error.hpp"
#include "core/permissions.hpp"

namespace tarvenel::store::setup {
namespace {

// Any fixed number will do as long as nothing else in the schema locks it: it names "the right
// to turn this database into a shop".
constexpr int64_t SETUP_LOCK_KEY = 0x5441'5256'5345'5450;  // "TARVSETP"

struct LedgerCategory {
    std::string_view code, name, direction;
};

constexpr std::array<LedgerCategory, 16> LEDGER_CATEGORIES = {{
    {"RENT", "Rent", "expense"},
    {"UTIL", "Electricity and water", "expense"},
    {"WAGES", "Wages and salaries", "expense"},
    {"TRANSPORT", "Transport and fuel", "expense"},
    {"REPAIR", "Repairs and maintenance", "expense"},
    {"CLEAN", "Cleaning and consumables", "expense"},
    {"TELECOM", "Telephone and internet", "expense"},
    {"BANK", "Bank charges", "expense"},
    {"INSURE", "Insurance", "expense"},
    {"LICENCE", "Licences and fees", "expense"},
    {"MISC", "Other expense", "expense"},
    {"RENTIN", "Rent received", "income"},
    {"COMM", "Commission", "income"},
    {"SCRAP", "Scrap and packaging", "income"},
    {"INTEREST", "Interest received", "income"},
    {"OTHERIN", "Other income", "income"},
}};

constexpr std::string_view INSERT_ROLES = R"(
INSERT INTO role (id, tenant_id, code, name, is_system)
SELECT gen_random_uuid(), $1, r.code, r.name, TRUE
  FROM unnest($2::text[], $3::text[]) AS r(code, name)
ON CONFLICT (tenant_id, code) DO NOTHING)";

// Finds each role's id by tenant and code, so the roles have to be in the table already. The join
// drops a grant whose role code has no row, without an error.
constexpr std::string_view INSERT_GRANTS = R"(
INSERT INTO role_permission (role_id, permission)
SELECT r.id, p.permission
  FROM unnest($2::text[], $3::text[]) AS p(role_code, permission)
  JOIN role r ON r.tenant_id = $1 AND r.code = p.role_code
ON CONFLICT DO NOTHING)";

constexpr std::string_view INSERT_LEDGER_CATEGORIES = R"(
INSERT INTO ledger_category (id, tenant_id, code, name, direction)
SELECT gen_random_uuid(), $1, c.code, c.name, c.direction
  FROM unnest($2::text[], $3::text[], $4::text[]) AS c(code, name, direction)
ON CONFLICT (tenant_id, code) DO NOTHING)";

}  // namespace

void seed_roles(db::Executor& tx, const Uuid& tenant_id) {
    const std::array<RolePreset, 4> roles = {cashier_preset(), supervisor_preset(), manager_preset(), owner_preset()};
    std::vector<std::string> codes, names, grant_roles, grant_permissions;
    for (const auto& role : roles) {
        codes.push_back(role.code);
        names.push_back(role.name);
        // Index i of the two grant arrays is one pair, so a role with three permissions puts its
        // code in grant_roles three times.
        for (auto p : role.permissions.list()) {
            grant_roles.push_back(role.code);
            grant_permissions.emplace_back(permission_code(p));
        }
    }
    tx.execute(INSERT_ROLES, {tenant_id, codes, names});
    tx.execute(INSERT_GRANTS, {tenant_id, grant_roles, grant_permissions});
}

void seed_ledger_categories(db::Executor& tx, const Uuid& tenant_id) {
    std::vector<std::string> codes, names, directions;
    for (const auto& c : LEDGER_CATEGORIES) {
        codes.emplace_back(c.code);
        names.emplace_back(c.name);
        directions.emplace_back(c.direction);
    }
    tx.execute(INSERT_LEDGER_CATEGORIES, {tenant_id, codes, names, directions});
}

bool database_is_empty(db::Executor& db) { return db.query_one("SELECT count(*) FROM store").get<int64_t>(0) == 0; }

void claim_empty_database(db::Transaction& tx) {
    // A second set-up waits here until the first commits or rolls back, then counts what it left.
    tx.query("SELECT pg_advisory_xact_lock($1)", {SETUP_LOCK_KEY});
    // The count has to come after the lock: under READ COMMITTED a statement sees what was
    // committed before it began, so a waiter finds the store the previous set-up left and stops
    // with a conflict.
    if (!database_is_empty(tx)) throw ApiError::conflict(std::string(SHOP_EXISTS));
}

}  // namespace tarvenel::store::setup
