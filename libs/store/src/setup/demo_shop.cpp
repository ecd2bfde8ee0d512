// The demo shop: a small Mauritian grocery in Quatre Bornes with twenty items, and the five staff
// sign-ins that the first-run screen publishes.

#include <string>

#include "core/state.hpp"
#include "setup/setup.hpp"

namespace tarvenel::store::setup {
namespace {

// Every row carries a fixed id, so that running the script again meets its own rows. The items
// are staged in a temporary table so that the table below is written once and read by the item,
// barcode and price statements alike; the demo prices are deleted and put back, which brings
// them back after a price change.
constexpr std::string_view SEED_SCRIPT = R"(
INSERT INTO partner (id, code, name, country)
VALUES ('00000000-0000-7000-8000-000000000001', 'P-MU', 'Mauritius reseller', 'MU')
ON CONFLICT (id) DO NOTHING;

INSERT INTO tenant (id, partner_id, legal_name, trade_name, jurisdiction, base_currency)
VALUES ('00000000-0000-7000-8000-000000000002', '00000000-0000-7000-8000-000000000001',
        'Bonne Affaire Quatre Bornes Ltd', 'Bonne Affaire', 'MU', 'MUR')
ON CONFLICT (id) DO NOTHING;

INSERT INTO store (id, tenant_id, code, name, timezone, cash_rounding_unit)
VALUES ('00000000-0000-7000-8000-000000000003', '00000000-0000-7000-8000-000000000002',
        'QBN', 'Bonne Affaire Quatre Bornes', 'Indian/Mauritius', 1)
ON CONFLICT (id) DO NOTHING;

-- an address typed in meanwhile is kept
UPDATE store
   SET address = '{"line1": "12 Royal Road", "line2": "", "city": "Quatre Bornes", "postcode": ""}'::jsonb
 WHERE code = 'QBN' AND address = '{}'::jsonb;

INSERT INTO till (id, tenant_id, store_id, code, name)
VALUES ('00000000-0000-7000-8000-000000000004', '00000000-0000-7000-8000-000000000002',
        '00000000-0000-7000-8000-000000000003', '01', 'Lane 1')
ON CONFLICT (id) DO NOTHING;

INSERT INTO store_barcode_mask (store_id, mask)
VALUES ('00000000-0000-7000-8000-000000000003', '21IIIIIWWWWWC')
ON CONFLICT (store_id) DO NOTHING;

INSERT INTO price_list (id, tenant_id, code, channel, price_mode)
VALUES ('00000000-0000-7000-8000-000000000005', '00000000-0000-7000-8000-000000000002',
        'RETAIL', 'in_store', 'inclusive')
ON CONFLICT (id) DO NOTHING;

INSERT INTO tax_class (id, tenant_id, code, description)
VALUES ('00000000-0000-7000-8000-000000000101', '00000000-0000-7000-8000-000000000002',
        'VATZERO', 'Zero rated — basic foodstuffs')
ON CONFLICT (id) DO NOTHING;
INSERT INTO tax_rate_version (id, tax_class_id, valid_from, valid_to, treatment, rate_bps, cess_bps,
                              specific_minor, specific_currency)
VALUES ('00000000-0000-7000-8000-000000000201', '00000000-0000-7000-8000-000000000101',
        '2000-01-01', NULL, 'zero_rated', 0, 0, NULL, NULL)
ON CONFLICT (id) DO NOTHING;

INSERT INTO tax_class (id, tenant_id, code, description)
VALUES ('00000000-0000-7000-8000-000000000102', '00000000-0000-7000-8000-000000000002',
        'VATSTD', 'VAT 15% — standard rated')
ON CONFLICT (id) DO NOTHING;
INSERT INTO tax_rate_version (id, tax_class_id, valid_from, valid_to, treatment, rate_bps, cess_bps,
                              specific_minor, specific_currency)
VALUES ('00000000-0000-7000-8000-000000000202', '00000000-0000-7000-8000-000000000102',
        '2000-01-01', NULL, 'standard', 1500, 0, NULL, NULL)
ON CONFLICT (id) DO NOTHING;

-- 15 % VAT plus a levy per bottle that stays outside the VAT base
INSERT INTO tax_class (id, tenant_id, code, description)
VALUES ('00000000-0000-7000-8000-000000000103', '00000000-0000-7000-8000-000000000002',
        'VATPET', 'VAT 15% plus PET levy, charged per bottle outside the VAT base')
ON CONFLICT (id) DO NOTHING;
INSERT INTO tax_rate_version (id, tax_class_id, valid_from, valid_to, treatment, rate_bps, cess_bps,
                              specific_minor, specific_currency)
VALUES ('00000000-0000-7000-8000-000000000203', '00000000-0000-7000-8000-000000000103',
        '2000-01-01', NULL, 'standard', 1500, 0, 300, 'MUR')
ON CONFLICT (id) DO NOTHING;

INSERT INTO tax_class (id, tenant_id, code, description)
VALUES ('00000000-0000-7000-8000-000000000104', '00000000-0000-7000-8000-000000000002',
        'VATEXM', 'Exempt supply')
ON CONFLICT (id) DO NOTHING;
INSERT INTO tax_rate_version (id, tax_class_id, valid_from, valid_to, treatment, rate_bps, cess_bps,
                              specific_minor, specific_currency)
VALUES ('00000000-0000-7000-8000-000000000204', '00000000-0000-7000-8000-000000000104',
        '2000-01-01', NULL, 'exempt', 0, 0, NULL, NULL)
ON CONFLICT (id) DO NOTHING;

CREATE TEMPORARY TABLE demo_item (
    id               UUID NOT NULL,
    sku              TEXT NOT NULL,
    name             TEXT NOT NULL,
    uom              TEXT NOT NULL,
    class_code       TEXT NOT NULL,
    unit_price_minor BIGINT NOT NULL,
    ceiling_minor    BIGINT,
    barcodes         TEXT[] NOT NULL,
    price_entry_id   UUID NOT NULL
);

INSERT INTO demo_item (id, sku, name, uom, class_code, unit_price_minor, ceiling_minor, barcodes, price_entry_id)
VALUES
 ('00000000-0000-7000-8000-000000001001', 'PAINMS', 'House bread, pack of 6', 'each', 'VATZERO', 1200, 1200,
  '{5901234500017}', '00000000-0000-7000-8000-000000002001'),
 ('00000000-0000-7000-8000-000000001002', 'LAIT1L', 'Semi-skimmed milk 1 L', 'each', 'VATZERO', 3800, NULL,
  '{5901234500024}', '00000000-0000-7000-8000-000000002002'),
 ('00000000-0000-7000-8000-000000001003', 'RIZ5KG', 'Basmati rice 5 kg', 'each', 'VATZERO', 22000, 22500,
  '{5901234500031}', '00000000-0000-7000-8000-000000002003'),
 ('00000000-0000-7000-8000-000000001004', 'COK15L', 'Cola 1.5 L', 'each', 'VATPET', 6500, NULL,
  '{5901234500048}', '00000000-0000-7000-8000-000000002004'),
 ('00000000-0000-7000-8000-000000001005', 'PLTFRS', 'Fresh chicken', 'kilogram', 'VATZERO', 18000, NULL,
  '{2301}', '00000000-0000-7000-8000-000000002005'),
 ('00000000-0000-7000-8000-000000001006', 'HUI2L', 'Vegetable oil 2 L', 'each', 'VATSTD', 21000, NULL,
  '{5901234500062}', '00000000-0000-7000-8000-000000002006'),
 ('00000000-0000-7000-8000-000000001007', 'SAVMRS', 'Marseille soap 300 g', 'each', 'VATSTD', 4500, NULL,
  '{5901234500079}', '00000000-0000-7000-8000-000000002007'),
 ('00000000-0000-7000-8000-000000001008', 'TOMFRS', 'Tomatoes', 'kilogram', 'VATZERO', 9000, NULL,
  '{4087}', '00000000-0000-7000-8000-000000002008'),
 ('00000000-0000-7000-8000-000000001009', 'FRM250', 'Cheddar cheese 250 g', 'each', 'VATSTD', 14500, NULL,
  '{5901234500093}', '00000000-0000-7000-8000-000000002009'),
 ('00000000-0000-7000-8000-000000001010', 'CAF250', 'Arabica ground coffee 250 g', 'each', 'VATSTD', 18500, NULL,
  '{5901234500109}', '00000000-0000-7000-8000-000000002010'),
 ('00000000-0000-7000-8000-000000001011', 'EAU15L', 'Mineral water 1.5 L', 'each', 'VATPET', 2500, NULL,
  '{5901234500116}', '00000000-0000-7000-8000-000000002011'),
 ('00000000-0000-7000-8000-000000001012', 'LEN1KG', 'Yellow lentils 1 kg', 'each', 'VATZERO', 8500, NULL,
  '{5901234500123}', '00000000-0000-7000-8000-000000002012'),
 ('00000000-0000-7000-8000-000000001013', 'SUG1KG', 'White sugar 1 kg', 'each', 'VATZERO', 3500, NULL,
  '{5901234500130,101}', '00000000-0000-7000-8000-000000002013'),
 ('00000000-0000-7000-8000-000000001014', 'BRDWHT', 'White bread loaf', 'each', 'VATZERO', 2400, NULL,
  '{5901234500147,102}', '00000000-0000-7000-8000-000000002014'),
 ('00000000-0000-7000-8000-000000001015', 'EGG12', 'Eggs, a dozen', 'each', 'VATZERO', 9500, NULL,
  '{5901234500154,103}', '00000000-0000-7000-8000-000000002015'),
 ('00000000-0000-7000-8000-000000001016', 'TEA250', 'Tea bags 250 g', 'each', 'VATSTD', 12650, NULL,
  '{5901234500161,104}', '00000000-0000-7000-8000-000000002016'),
 ('00000000-0000-7000-8000-000000001017', 'SOAPBR', 'Bath soap bar', 'each', 'VATSTD', 5500, NULL,
  '{5901234500178,105}', '00000000-0000-7000-8000-000000002017'),
 ('00000000-0000-7000-8000-000000001018', 'SHM200', 'Shampoo 200 ml', 'each', 'VATSTD', 16500, NULL,
  '{5901234500185,106}', '00000000-0000-7000-8000-000000002018'),
 ('00000000-0000-7000-8000-000000001019', 'WTR15L', 'Bottled water 1.5 L', 'each', 'VATPET', 2500, NULL,
  '{5901234500192,107}', '00000000-0000-7000-8000-000000002019'),
 ('00000000-0000-7000-8000-000000001020', 'BANANA', 'Bananas', 'kilogram', 'VATZERO', 6500, NULL,
  '{108}', '00000000-0000-7000-8000-000000002020');

INSERT INTO item (id, tenant_id, sku, name, tax_class_id, uom, ceiling_kind, ceiling_minor, ceiling_currency,
                  age_restricted)
SELECT d.id, c.tenant_id, d.sku, d.name, c.id, d.uom,
       CASE WHEN d.ceiling_minor IS NOT NULL THEN 'gazetted' END, d.ceiling_minor,
       CASE WHEN d.ceiling_minor IS NOT NULL THEN 'MUR' END, FALSE
  FROM demo_item d
  JOIN tax_class c ON c.tenant_id = '00000000-0000-7000-8000-000000000002' AND c.code = d.class_code
 ORDER BY d.id
ON CONFLICT (id) DO NOTHING;

INSERT INTO item_barcode (tenant_id, barcode, item_id)
SELECT '00000000-0000-7000-8000-000000000002', b.barcode, d.id
  FROM demo_item d CROSS JOIN LATERAL unnest(d.barcodes) AS b(barcode)
ON CONFLICT DO NOTHING;

DELETE FROM price_list_entry WHERE item_id IN (SELECT id FROM demo_item);

INSERT INTO price_list_entry (id, price_list_id, item_id, unit_price_minor, currency, valid_from, valid_to)
SELECT d.price_entry_id, '00000000-0000-7000-8000-000000000005', d.id, d.unit_price_minor, 'MUR',
       '2020-01-01T00:00:00Z', NULL
  FROM demo_item d;

DROP TABLE demo_item;
)";

// Uuid::v5's namespace for names that are URLs (RFC 4122, appendix C).
constexpr std::string_view URL_NAMESPACE = "6ba7b811-9dad-11d1-80b4-00c04fd430c8";

// Builds one sign-in, letting the environment replace its published secret. All five parameters
// are strings, so two arguments given in the wrong order would still compile: the order is
// username, badge, name, role, secret. They are taken by value so that each can be moved into the
// result instead of copied.
DemoAccount account(std::string username, std::string badge, std::string name, std::string role,
                    std::string published_secret) {
    // The badge picks the variable: badge 401 reads TARVENEL_DEMO_SECRET_401. Each account
    // therefore needs a badge of its own, or two accounts would share one override. The name is
    // built before the badge is moved into the result below, since a moved-from string may be
    // empty, and it is kept in a local so that the pointer from c_str() stays valid during the
    // lookup.
    const std::string variable = "TARVENEL_DEMO_SECRET_" + badge;
    // A value found in the environment wins and the published secret is the fallback. The
    // parameter may have been moved from after this line, so just the local secret is used from
    // here on.
    std::string secret = env_nonblank(variable.c_str()).value_or(std::move(published_secret));
    // The braces fill DemoAccount by position, so this order has to follow the order in which its
    // members are declared.
    return {std::move(username), std::move(badge), std::move(name), std::move(role), std::move(secret)};
}

}  // namespace

// Builds the list afresh on every call, with one environment lookup per account, so a call made
// after a variable has changed gives the new secret; demo_accounts() keeps the list of its first
// call instead. The badges in the list are all different, which gives each account its own
// override variable. The list covers four roles, from owner down to cashier, with two cashiers. A
// new entry needs an unused badge, and also an unused username if ids are derived from usernames
// through demo_account_id.
std::vector<DemoAccount> demo_accounts_from_env() {
    return {
        account("owner", "401", "Arvind P.", "owner", "lagon4821"),
        account("manager", "301", "Sandrine L.", "manager", "tamarin7305"),
        account("priya", "201", "Priya D.", "supervisor", "2580"),
        account("kevin", "101", "Kevin M.", "cashier", "1357"),
        account("anil", "102", "Anil R.", "cashier", "2468"),
    };
}

// Gives the same list for the life of the process. The environment is read at the first call, so a
// variable set later has no effect here until a restart. The reference stays valid after the call
// and callers share the one vector, which is const so that none of them can alter it for the
// others.
const std::vector<DemoAccount>& demo_accounts() {
    // C++ runs the initialiser of a local static once, even when several threads arrive together:
    // the others wait until the list is complete. Should it throw, the next call tries again.
    static const std::vector<DemoAccount> accounts = demo_accounts_from_env();
    return accounts;
}

// The view points at a constant, so it may be kept for as long as the program runs. The script is
// many statements without parameters, and it has to run on one connection, because the temporary
// demo_item table exists just for the session that creates it. It opens no transaction of its own;
// run inside one, it hides from other sessions the moment between deleting the demo prices and
// putting them back. It adds no staff accounts: those come from demo_accounts(). Existing items
// keep their edits, while every price entry of a demo item is deleted, whichever price list it is
// in.
std::string_view demo_seed_script() { return SEED_SCRIPT; }

// Derives an account's id from its tenant and login instead of drawing a random one, so that
// setting up the demo again arrives at the same id without looking it up. The same login under
// another tenant gets a different id. The login is hashed byte for byte as it is passed: "Owner"
// and "owner" give two ids, so callers must always use one spelling.
Uuid demo_account_id(const Uuid& tenant_id, std::string_view login) {
    // Parsed once and kept. The dereference relies on URL_NAMESPACE being a well-formed UUID, so
    // an edit that breaks its text would leave nothing to dereference. Another valid namespace
    // would change every id made here, and accounts already stored under the old ids would no
    // longer be matched.
    static const Uuid url_namespace = *Uuid::parse(URL_NAMESPACE);
    // For the login owner the hashed name is "user:", the tenant's id as text, then ":owner". This
    // layout is part of the id: changing the prefix, the separator or the order changes every
    // result. Because the tenant's id comes before the login, a colon inside a login cannot make
    // it read as another tenant's.
    return Uuid::v5(url_namespace, "user:" + tenant_id.str() + ":" + std::string(login));
}

}  // namespace tarvenel::store::setup
