/*
 * Reports whether the database holds a shop and creates one, either from a company's details or as
 * the demo. Both ways in run the same course: a quick check for existing stores, a transaction
 * that claims the empty database, the inserts, a read of the store's first lane and then the
 * commit. The tenant's row comes before its roles, and the roles before the accounts that refer to
 * them. The tenant's demo flag, stored during installation, later decides whether the state answer
 * carries the published sign-ins.
 */
#include "setup/setup.hpp"

#include <algorithm>
#include <array>

#include "core/error.hpp"
#include "core/restore_gate.hpp"
#include "identity/accounts.hpp"
#include "identity/users.hpp"
#include "setup/provision.hpp"
#include "tarvenel/base/log.hpp"
#include "tarvenel/text/unicode.hpp"

namespace tarvenel::store::setup {
namespace {

// The oldest store speaks for the database. The lane is a subselect, not a join, so a store with
// no active lane still yields a row, with till_code null.
constexpr std::string_view SETUP_STATE = R"(
SELECT s.code, s.name, t.demo,
       (SELECT l.code FROM till l WHERE l.store_id = s.id AND l.active ORDER BY l.code LIMIT 1) AS till_code
  FROM store s JOIN tenant t ON t.id = s.tenant_id
 ORDER BY s.created_at
 LIMIT 1)";

constexpr std::string_view FIRST_TILL = R"(
SELECT s.name, t.code FROM store s JOIN till t ON t.store_id = s.id
 WHERE s.code = $1
 ORDER BY t.code
 LIMIT 1)";

// The ids come from the caller, not from gen_random_uuid(), because the rates inserted next need
// the same ones.
constexpr std::string_view INSERT_TAX_CLASSES = R"(
INSERT INTO tax_class (id, tenant_id, code, description)
SELECT c.id, $1, c.code, c.description
  FROM unnest($2::uuid[], $3::text[], $4::text[]) AS c(id, code, description))";

// Each class gets one rate, valid from 2000-01-01 with no end date.
constexpr std::string_view INSERT_TAX_RATES = R"(
INSERT INTO tax_rate_version (id, tax_class_id, valid_from, valid_to, treatment, rate_bps, cess_bps)
SELECT gen_random_uuid(), v.class_id, DATE '2000-01-01', NULL, v.treatment, v.rate_bps, 0
  FROM unnest($1::uuid[], $2::text[], $3::int[]) AS v(class_id, treatment, rate_bps))";

// An account whose login exists is reset to the demo values and made active again, but keeps the
// id it had. The join drops an account whose role code the tenant lacks, so the roles must be
// seeded first.
constexpr std::string_view INSERT_DEMO_ACCOUNTS = R"(
INSERT INTO app_user (id, tenant_id, login, display_name, employee_code, role_id, pin_hash, pin_set_at)
SELECT a.id, $1, a.login, a.display_name, a.badge, r.id, a.pin_hash, now()
  FROM unnest($2::uuid[], $3::text[], $4::text[], $5::text[], $6::text[], $7::text[])
       AS a(id, login, display_name, badge, role_code, pin_hash)
  JOIN role r ON r.tenant_id = $1 AND r.code = a.role_code
ON CONFLICT (tenant_id, login) DO UPDATE
   SET display_name = EXCLUDED.display_name, employee_code = EXCLUDED.employee_code, role_id = EXCLUDED.role_id,
       pin_hash = EXCLUDED.pin_hash, pin_set_at = now(), active = TRUE)";

// Rates are in basis points, so 1500 is 15%. Zero-rated and exempt both carry 0, and the treatment
// is what tells them apart.
struct FreshTaxClass {
    std::string_view code, description, treatment;
    int64_t rate_bps;
};

constexpr std::array<FreshTaxClass, 3> FRESH_TAX_CLASSES = {{
    {"VATSTD", "VAT 15% — standard rated", "standard", 1500},
    {"VATZERO", "Zero rated — basic foodstuffs", "zero_rated", 0},
    {"VATEXM", "Exempt supply", "exempt", 0},
}};

// Trimmed, ASCII letters upper-cased, then one to three of A-Z and 0-9.
std::string check_store_code(std::string_view typed) {
    std::string code = unicode::trim(typed);
    for (char& c : code) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    // size() counts bytes and accented letters were left alone above, so " qb1 " passes as "QB1"
    // while "é" and "QBN1" are refused.
    const bool shaped = !code.empty() && code.size() <= 3 && std::all_of(code.begin(), code.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
    if (!shaped) {
        throw ApiError::bad_request(
            "the store code is one to three letters or digits — it starts every invoice number");
    }
    return code;
}

// An early answer before any transaction is opened. It doesn't settle the matter: two set-ups may
// both pass it, and claim_empty_database decides between them under its lock.
void refuse_if_provisioned(db::Executor& db) {
    if (!database_is_empty(db)) throw ApiError::conflict(std::string(SHOP_EXISTS));
}

}  // namespace

SetupState load_setup_state(db::Executor& db) {
    SetupState out;
    auto row = db.query_opt(SETUP_STATE);
    if (!row) {
        out.state = "unprovisioned";
        return out;
    }
    out.state = "ready";
    out.store_code = row->get<std::string>("code");
    out.store_name = row->get<std::string>("name");
    out.till_code = row->get<std::optional<std::string>>("till_code");
    out.demo = row->get<bool>("demo");
    if (out.demo) out.demo_accounts = demo_accounts();
    return out;
}

SetupState setup_state(db::Executor& db, const StoreConfig& config) {
    SetupState out = load_setup_state(db);
    // A database that holds a shop stays "ready" whatever the marker says, as the marker is looked
    // at only for an empty one.
    if (out.state == "unprovisioned" && restore_marker_safety(config)) out.state = "restore_pending";
    return out;
}

ProvisionedShop first_till_of_store(db::Executor& tx, std::string_view store_code) {
    auto row = tx.query_one(FIRST_TILL, {store_code});
    // Filled in as a non-demo shop in every case; the demo installation sets its own flag and
    // accounts afterwards.
    return {std::string(store_code), row.get<std::string>(0), row.get<std::string>(1), false, {}};
}

ProvisionedShop provision_fresh_shop(db::Database& pool, const FreshShop& body) {
    // Input is checked and cleaned before the database is touched, so a bad field costs no lock
    // and leaves nothing to undo.
    const std::string legal_name = clean_text(body.legal_name, 120);
    if (legal_name.empty()) throw ApiError::bad_request("the registered company name is required");
    std::string store_name = clean_text(body.store_name, 80);
    if (store_name.empty()) store_name = legal_name;
    const std::string store_code = check_store_code(body.store_code);
    const std::string email = clean_text(body.email, 120);
    check_email(email);
    const std::string phone = clean_text(body.phone, 40);
    const std::string owner_name = clean_text(body.owner.display_name, 80);
    if (owner_name.empty()) throw ApiError::bad_request("the owner needs a name");
    const std::string login = identity::users::check_username(body.owner.username);
    // Hashed here, ahead of the transaction, so the work isn't done while holding the set-up lock.
    const std::string secret_hash = identity::hash_secret(body.owner.password);

    refuse_if_provisioned(pool);
    log::logger(PROVISION_LOG_TARGET)->info("empty database — setting up {} ({})", store_name, store_code);

    auto tx = pool.begin();
    claim_empty_database(tx);
    // Ids are made up front so that later inserts can refer to these rows without reading anything
    // back.
    const Uuid partner = Uuid::v7();
    const Uuid tenant = Uuid::v7();
    const Uuid store = Uuid::v7();
    tx.execute("INSERT INTO partner (id, code, name, country) VALUES ($1, 'SELF', $2, 'MU')", {partner, legal_name});
    tx.execute(
        "INSERT INTO tenant (id, partner_id, legal_name, trade_name, jurisdiction, base_currency, demo) "
        "VALUES ($1, $2, $3, $4, 'MU', 'MUR', FALSE)",
        {tenant, partner, legal_name, store_name});
    tx.execute(
        "INSERT INTO store (id, tenant_id, code, name, address, phone, email, timezone, cash_rounding_unit) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, 'Indian/Mauritius', 1)",
        {store, tenant, store_code, store_name, address_to_json(body.address), phone, email});
    tx.execute("INSERT INTO till (id, tenant_id, store_id, code, name) VALUES ($1, $2, $3, '01', 'Lane 1')",
               {Uuid::v7(), tenant, store});
    tx.execute("INSERT INTO store_barcode_mask (store_id, mask) VALUES ($1, '21IIIIIWWWWWC')", {store});
    tx.execute(
        "INSERT INTO price_list (id, tenant_id, code, channel, price_mode) "
        "VALUES ($1, $2, 'RETAIL', 'in_store', 'inclusive')",
        {Uuid::v7(), tenant});
    // Parallel arrays: index i is one tax class in all of them, and class_ids goes into both
    // statements to tie each rate to its class.
    std::vector<Uuid> class_ids;
    std::vector<std::string> codes, descriptions, treatments;
    std::vector<int64_t> rates;
    for (const auto& c : FRESH_TAX_CLASSES) {
        class_ids.push_back(Uuid::v7());
        codes.emplace_back(c.code);
        descriptions.emplace_back(c.description);
        treatments.emplace_back(c.treatment);
        rates.push_back(c.rate_bps);
    }
    tx.execute(INSERT_TAX_CLASSES, {tenant, class_ids, codes, descriptions});
    tx.execute(INSERT_TAX_RATES, {class_ids, treatments, rates});
    seed_roles(tx, tenant);
    seed_ledger_categories(tx, tenant);
    // seed_roles lets the database generate the role ids, so the owner's has to be looked up, and
    // only after that call.
    auto owner_role = tx.query_opt("SELECT id FROM role WHERE tenant_id = $1 AND code = $2", {tenant, "owner"});
    if (!owner_role) throw ApiError::not_found("role", "owner");
    tx.execute(
        "INSERT INTO app_user (id, tenant_id, login, display_name, employee_code, role_id, pin_hash, pin_set_at) "
        "VALUES ($1, $2, $3, $4, NULL, $5, $6, now())",
        {Uuid::v7(), tenant, login, owner_name, owner_role->get<Uuid>(0), secret_hash});
    ProvisionedShop shop = first_till_of_store(tx, store_code);
    tx.commit();
    return shop;
}

ProvisionedShop provision_demo_shop(db::Database& pool) {
    refuse_if_provisioned(pool);
    log::logger(PROVISION_LOG_TARGET)->info("empty database — installing the demo shop");

    // Everything below is one transaction: a failure anywhere leaves the database empty, never a
    // shop without the accounts to sign in to it.
    auto tx = pool.begin();
    claim_empty_database(tx);
    tx.batch(demo_seed_script());
    // The script creates the tenant itself, so its id is read back through the store's code.
    const Uuid tenant = tx.query_one("SELECT tenant_id FROM store WHERE code = $1", {DEMO_STORE_CODE}).get<Uuid>(0);
    tx.execute("UPDATE tenant SET demo = TRUE WHERE id = $1", {tenant});
    seed_roles(tx, tenant);
    seed_ledger_categories(tx, tenant);

    const auto& accounts = demo_accounts();
    std::vector<Uuid> ids;
    std::vector<std::string> logins, names, badges, roles, hashes;
    for (const auto& a : accounts) {
        ids.push_back(demo_account_id(tenant, a.username));
        logins.push_back(a.username);
        names.push_back(a.name);
        badges.push_back(a.badge);
        roles.push_back(a.role);
        hashes.push_back(identity::hash_secret(a.secret));
    }
    tx.execute(INSERT_DEMO_ACCOUNTS, {tenant, ids, logins, names, badges, roles, hashes});
    ProvisionedShop shop = first_till_of_store(tx, DEMO_STORE_CODE);
    tx.commit();
    shop.demo = true;
    shop.demo_accounts = accounts;
    return shop;
}

}  // namespace tarvenel::store::setup
