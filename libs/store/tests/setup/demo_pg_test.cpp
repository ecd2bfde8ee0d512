// The demo shop: its tables exactly as published, its five sign-ins, that it installs once and
// whole or not at all, and that its seed can run again without changing what it made.

#include <gtest/gtest.h>

#include <cstdlib>

#include "shop.hpp"
#include "tarvenel/auth/credentials.hpp"

namespace tarvenel::store::setup {
namespace {

using test::api_error;
using test::count;
using test::empty_database;

// The fixed id of the demo tenant. The user ids checked further down are derived from its text
// form.
const Uuid DEMO_TENANT = *Uuid::parse("00000000-0000-7000-8000-000000000002");

// Installs the demo into an empty database and compares the reply, the state read afterwards and
// the stored rows with the published values.
TEST(SetupDemo, InstallsTheShopAndAnswersItsSignIns) {
    auto state = empty_database();
    db::Pool pool = state.pool;
    // Has to exist before the installation, or the line logged at its start would be missed.
    test::LogCapture log("tarvenel_store::provision");
    const auto reply = provision_demo_shop(state.pool);
    EXPECT_TRUE(log.contains("INFO empty database — installing the demo shop"));
    // Used in both replies below. The comparison is on the dumped text, so a renamed or additional
    // key fails as surely as a wrong value.
    const std::string accounts =
        R"([{"username":"owner","badge":"401","name":"Arvind P.","role":"owner","secret":"lagon4821"},)"
        R"({"username":"manager","badge":"301","name":"Sandrine L.","role":"manager","secret":"tamarin7305"},)"
        R"({"username":"priya","badge":"201","name":"Priya D.","role":"supervisor","secret":"2580"},)"
        R"({"username":"kevin","badge":"101","name":"Kevin M.","role":"cashier","secret":"1357"},)"
        R"({"username":"anil","badge":"102","name":"Anil R.","role":"cashier","secret":"2468"}])";
    EXPECT_EQ(json::write(reply).dump(),
              R"({"store_code":"QBN","store_name":"Bonne Affaire Quatre Bornes","till_code":"01","demo":true,)"
              R"("demo_accounts":)" +
                  accounts + "}");
    EXPECT_EQ(json::write(load_setup_state(pool)).dump(),
              R"({"state":"ready","store_code":"QBN","store_name":"Bonne Affaire Quatre Bornes","till_code":"01",)"
              R"("demo":true,"demo_accounts":)" +
                  accounts + "}");

    // The joins are inner ones, so a row comes back only if the store has its tenant, partner and
    // barcode mask.
    auto shop = pool.query_one(R"(
        SELECT p.code, p.name AS partner, t.id AS tenant, t.legal_name, t.trade_name, t.demo, s.id AS store,
               s.address, s.timezone, m.mask
          FROM store s JOIN tenant t ON t.id = s.tenant_id JOIN partner p ON p.id = t.partner_id
          JOIN store_barcode_mask m ON m.store_id = s.id)");
    EXPECT_EQ(shop.get<std::string>("code"), "P-MU");
    EXPECT_EQ(shop.get<std::string>("partner"), "Mauritius reseller");
    EXPECT_EQ(shop.get<Uuid>("tenant"), DEMO_TENANT);
    EXPECT_EQ(shop.get<std::string>("legal_name"), "Bonne Affaire Quatre Bornes Ltd");
    EXPECT_TRUE(shop.get<bool>("demo"));
    EXPECT_EQ(shop.get<Uuid>("store").str(), "00000000-0000-7000-8000-000000000003");
    // Compared as parsed JSON, so the order of keys and the spacing in the stored address do not
    // matter.
    EXPECT_EQ(shop.get<nlohmann::json>("address"),
              nlohmann::json::parse(R"({"line1":"12 Royal Road","line2":"","city":"Quatre Bornes","postcode":""})"));
    EXPECT_EQ(shop.get<std::string>("mask"), "21IIIIIWWWWWC");
    EXPECT_EQ(count(pool, "SELECT count(*) FROM till WHERE code = '01' AND name = 'Lane 1' AND active"), 1);
    EXPECT_EQ(count(pool, "SELECT count(*) FROM price_list WHERE code = 'RETAIL' AND channel = 'in_store'"), 1);
    EXPECT_EQ(count(pool, "SELECT count(*) FROM ledger_category"), 16);
    EXPECT_EQ(count(pool, "SELECT count(*) FROM role_permission"), 49);

    std::vector<std::string> classes;
    // Joining text with || gives null as soon as one part is null. The two columns for a specific
    // amount are empty for most classes, so they are replaced by a dash.
    for (const auto& r : pool.query(R"(
            SELECT c.code || '|' || v.treatment || '|' || v.rate_bps || '|' || COALESCE(v.specific_minor::text, '-')
                   || '|' || COALESCE(v.specific_currency, '-') || '|' || v.valid_from
              FROM tax_class c JOIN tax_rate_version v ON v.tax_class_id = c.id ORDER BY c.id)")) {
        classes.push_back(r.get<std::string>(0));
    }
    // Rates are in basis points, 1500 being 15 percent. VATPET adds a specific 300 in MUR to that
    // rate. The order is that of the ids, not of the codes.
    EXPECT_EQ(classes,
              (std::vector<std::string>{"VATZERO|zero_rated|0|-|-|2000-01-01", "VATSTD|standard|1500|-|-|2000-01-01",
                                        "VATPET|standard|1500|300|MUR|2000-01-01", "VATEXM|exempt|0|-|-|2000-01-01"}));
}

TEST(SetupDemo, TheItemsArePricedAndCodedAsPublished) {
    auto state = empty_database();
    db::Pool pool = state.pool;
    provision_demo_shop(state.pool);
    // sku, uom, class, price, ceiling ("-" for none), barcodes
    const std::vector<std::string> expected = {
        "PAINMS each VATZERO 1200 gazetted:1200:MUR 5901234500017",
        "LAIT1L each VATZERO 3800 - 5901234500024",
        "RIZ5KG each VATZERO 22000 gazetted:22500:MUR 5901234500031",
        "COK15L each VATPET 6500 - 5901234500048",
        "PLTFRS kilogram VATZERO 18000 - 2301",
        "HUI2L each VATSTD 21000 - 5901234500062",
        "SAVMRS each VATSTD 4500 - 5901234500079",
        "TOMFRS kilogram VATZERO 9000 - 4087",
        "FRM250 each VATSTD 14500 - 5901234500093",
        "CAF250 each VATSTD 18500 - 5901234500109",
        "EAU15L each VATPET 2500 - 5901234500116",
        "LEN1KG each VATZERO 8500 - 5901234500123",
        "SUG1KG each VATZERO 3500 - 101,5901234500130",
        "BRDWHT each VATZERO 2400 - 102,5901234500147",
        "EGG12 each VATZERO 9500 - 103,5901234500154",
        "TEA250 each VATSTD 12650 - 104,5901234500161",
        "SOAPBR each VATSTD 5500 - 105,5901234500178",
        "SHM200 each VATSTD 16500 - 106,5901234500185",
        "WTR15L each VATPET 2500 - 107,5901234500192",
        "BANANA kilogram VATZERO 6500 - 108",
    };
    std::vector<std::string> items;
    // The WHERE clause is part of the check: an item with another currency, another start date, a
    // closed price, an age restriction or an inactive flag drops out of the list and breaks the
    // comparison. A ceiling with any part missing reads as a dash. Barcodes are sorted as text, so
    // 101 comes before 5901234500130.
    for (const auto& r : pool.query(R"(
            SELECT i.sku || ' ' || i.uom || ' ' || c.code || ' ' || e.unit_price_minor || ' '
                   || COALESCE(i.ceiling_kind || ':' || i.ceiling_minor || ':' || i.ceiling_currency, '-') || ' '
                   || (SELECT string_agg(b.barcode, ',' ORDER BY b.barcode) FROM item_barcode b WHERE b.item_id = i.id)
              FROM item i JOIN tax_class c ON c.id = i.tax_class_id
              JOIN price_list_entry e ON e.item_id = i.id
             WHERE e.currency = 'MUR' AND e.valid_from = '2020-01-01T00:00:00Z' AND e.valid_to IS NULL
               AND NOT i.age_restricted AND i.active
             ORDER BY i.id)")) {
        items.push_back(r.get<std::string>(0));
    }
    EXPECT_EQ(items, expected);
    // Thirteen items have one barcode and seven have a short code as well: 13 + 14 = 27.
    EXPECT_EQ(count(pool, "SELECT count(*) FROM item_barcode"), 27);
    // Counted without the filter above, so an additional price that the filter would hide still
    // shows.
    EXPECT_EQ(count(pool, "SELECT count(*) FROM price_list_entry"), 20);
    // Fixed ids of the published form.
    EXPECT_EQ(count(pool, "SELECT count(*) FROM item WHERE id::text LIKE '00000000-0000-7000-8000-%'"), 20);
    EXPECT_EQ(count(pool, "SELECT count(*) FROM price_list_entry WHERE id::text LIKE '00000000-0000-7000-8000-%'"), 20);
    // Nothing else comes with the demo.
    for (auto table : {"item_category", "promotion", "stock_movement", "customer", "supplier", "sale_document"}) {
        EXPECT_EQ(count(pool, std::string("SELECT count(*) FROM ") + table), 0) << table;
    }
}

TEST(SetupDemo, TheAccountsHaveStableIdsBadgesRolesAndHashedSecrets) {
    auto state = empty_database();
    db::Pool pool = state.pool;
    provision_demo_shop(state.pool);
    // The standard namespace for URLs from the UUID specification. Version 5 hashes a namespace
    // and a name, so the same account gets the same id on every installation.
    const Uuid url_namespace = *Uuid::parse("6ba7b811-9dad-11d1-80b4-00c04fd430c8");
    EXPECT_EQ(count(pool, "SELECT count(*) FROM app_user"), 5);
    for (const auto& a : demo_accounts()) {
        SCOPED_TRACE(a.username);
        auto r = pool.query_one(R"(
            SELECT u.id, u.login, u.employee_code, u.display_name, r.code, u.pin_hash, u.active
              FROM app_user u JOIN role r ON r.id = u.role_id
             WHERE u.login = $1)",
                                {a.username});
        // The hashed name joins the tenant id and the username. Changing either one, or the
        // separators, would give existing users new ids.
        EXPECT_EQ(r.get<Uuid>(0), Uuid::v5(url_namespace, "user:00000000-0000-7000-8000-000000000002:" + a.username));
        EXPECT_EQ(r.get<Uuid>(0).version(), 5);
        EXPECT_EQ(r.get<std::string>(2), a.badge);
        EXPECT_EQ(r.get<std::string>(3), a.name);
        EXPECT_EQ(r.get<std::string>(4), a.role);
        const auto hash = r.get<std::string>(5);
        EXPECT_TRUE(hash.starts_with("$argon2id$"));
        EXPECT_EQ(hash.find(a.secret), std::string::npos);
        // Hashes cannot be compared with a fixed text, so the published secret is checked against
        // the stored hash the way a sign-in would do it.
        EXPECT_TRUE(auth::verify_secret(a.secret, hash).matched);
        EXPECT_TRUE(r.get<bool>(6));
    }
    // Barcode 101 and badge 101 live side by side.
    EXPECT_EQ(count(pool, "SELECT count(*) FROM item_barcode WHERE barcode = '101'"), 1);
}

// Once a shop is there, both ways of installing must be refused with 409: the demo on the first
// pass and a fresh shop on the second.
TEST(SetupDemo, InstallsOnceOnly) {
    auto state = empty_database();
    provision_demo_shop(state.pool);
    // Opened after the successful installation, so its log line is not caught. The check at the
    // end then shows that refused attempts announce nothing.
    test::LogCapture log("tarvenel_store::provision");
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto e = api_error([&] {
            if (attempt == 0)
                provision_demo_shop(state.pool);
            else
                provision_fresh_shop(state.pool, test::sample_shop());
        });
        EXPECT_EQ(e.status(), 409);
        EXPECT_EQ(e.text(), "this database already holds a shop");
    }
    EXPECT_TRUE(log.lines().empty());
}

// A failure after the shop's rows are written must not leave a shop nobody can sign in to: the
// database stays empty and the installation can be tried again.
TEST(SetupDemo, AFailedInstallationLeavesTheDatabaseEmpty) {
    auto state = empty_database();
    db::Pool pool = state.pool;
    // A trigger that refuses every new user stands in for a failure late in the installation, when
    // the other rows have been written.
    pool.batch(R"(
        CREATE FUNCTION refuse_accounts() RETURNS trigger LANGUAGE plpgsql AS $$
        BEGIN RAISE EXCEPTION 'no accounts today'; END $$;
        CREATE TRIGGER refuse_accounts BEFORE INSERT ON app_user FOR EACH ROW EXECUTE FUNCTION refuse_accounts();)");
    EXPECT_THROW(provision_demo_shop(state.pool), db::DbError);
    for (auto table : {"partner", "tenant", "store", "till", "item", "price_list_entry", "role", "ledger_category"}) {
        EXPECT_EQ(count(pool, std::string("SELECT count(*) FROM ") + table), 0) << table;
    }
    // The state must read as unprovisioned again, since that is what allows the second attempt
    // below.
    EXPECT_EQ(load_setup_state(pool).state, "unprovisioned");

    // Removing the trigger is enough: the function stays in the database, but nothing calls it any
    // more.
    pool.batch("DROP TRIGGER refuse_accounts ON app_user");
    EXPECT_EQ(provision_demo_shop(state.pool).store_code, "QBN");
    EXPECT_EQ(count(pool, "SELECT count(*) FROM app_user"), 5);
}

// Changes the address and one price as a shop in use would, then runs the seed again. The address
// must survive, while the price goes back to the published one.
TEST(SetupDemo, TheSeedRunsAgainAndOnlyPutsThePricesBack) {
    auto state = empty_database();
    db::Pool pool = state.pool;
    provision_demo_shop(state.pool);
    pool.execute(
        R"(UPDATE store SET address = '{"line1":"3 Rue Saint-Jean","line2":"","city":"Quatre Bornes","postcode":""}')");
    // Closes the published price at the start of 2024. The next statement opens one of 4200 at the
    // same moment, as a price change does.
    pool.execute(
        "UPDATE price_list_entry SET valid_to = '2024-01-01T00:00:00Z' WHERE item_id IN (SELECT id FROM item WHERE sku "
        "= 'LAIT1L')");
    // Copies list and item from the existing entry. The item has a single entry at this point, so
    // exactly one row is added.
    pool.execute(R"(
        INSERT INTO price_list_entry (id, price_list_id, item_id, unit_price_minor, currency, valid_from)
        SELECT gen_random_uuid(), e.price_list_id, e.item_id, 4200, 'MUR', '2024-01-01T00:00:00Z'
          FROM price_list_entry e JOIN item i ON i.id = e.item_id WHERE i.sku = 'LAIT1L')");
    // Price entries are left out of this total because the seed is expected to change their
    // number: the item goes from two entries back to one.
    const char* rows = R"(
        SELECT (SELECT count(*) FROM partner) + (SELECT count(*) FROM tenant) + (SELECT count(*) FROM store)
             + (SELECT count(*) FROM till) + (SELECT count(*) FROM item) + (SELECT count(*) FROM item_barcode)
             + (SELECT count(*) FROM tax_class) + (SELECT count(*) FROM tax_rate_version)
             + (SELECT count(*) FROM price_list) + (SELECT count(*) FROM store_barcode_mask))";
    const auto before = count(pool, rows);

    // The script runs in a transaction opened by the caller and takes effect with the commit.
    auto tx = pool.begin();
    tx.batch(demo_seed_script());
    tx.commit();

    EXPECT_EQ(count(pool, rows), before);
    auto milk = pool.query(R"(
        SELECT e.id::text, e.unit_price_minor, e.valid_to IS NULL FROM price_list_entry e JOIN item i ON i.id = e.item_id
         WHERE i.sku = 'LAIT1L')");
    // Stops the test here if the count is wrong, since the lines below read the first row.
    ASSERT_EQ(milk.size(), 1u);
    // The entry that remains is the published one under its fixed id, open-ended again at 3800.
    // The entry of 4200 is gone.
    EXPECT_EQ(milk[0].get<std::string>(0), "00000000-0000-7000-8000-000000002002");
    EXPECT_EQ(milk[0].get<int64_t>(1), 3800);
    EXPECT_TRUE(milk[0].get<bool>(2));
    EXPECT_EQ(pool.query_one("SELECT address->>'line1' FROM store").get<std::string>(0), "3 Rue Saint-Jean");
    EXPECT_TRUE(pool.query_one("SELECT demo FROM tenant").get<bool>(0));
}

TEST(SetupDemo, TheSecretsAreASettingWithThePublishedDefaults) {
    ::setenv("TARVENEL_DEMO_SECRET_101", "9731", 1);
    ::setenv("TARVENEL_DEMO_SECRET_401", "   ", 1);
    // Read while both variables are set. They are removed straight afterwards and before the first
    // ASSERT, because the environment belongs to the whole process and a failed assertion would
    // otherwise leave them to later tests.
    const auto accounts = demo_accounts_from_env();
    ::unsetenv("TARVENEL_DEMO_SECRET_101");
    ::unsetenv("TARVENEL_DEMO_SECRET_401");
    ASSERT_EQ(accounts.size(), 5u);
    // The variable name ends in the badge, and badge 101 is the fourth account of the list.
    EXPECT_EQ(accounts[3].username, "kevin");
    EXPECT_EQ(accounts[3].secret, "9731");
    EXPECT_EQ(accounts[0].secret, "lagon4821");  // a blank setting keeps the published secret
    // With the variables gone, every account must be back at its published secret.
    const auto defaults = demo_accounts_from_env();
    for (std::size_t i = 0; i < defaults.size(); ++i) {
        EXPECT_EQ(defaults[i].secret, demo_accounts()[i].secret);
        // An empty result means no objection, so the published secrets also meet the rules that
        // check_secret applies.
        EXPECT_FALSE(auth::check_secret(defaults[i].secret).has_value()) << defaults[i].username;
    }
}

}  // namespace
}  // namespace tarvenel::store::setup
