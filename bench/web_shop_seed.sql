-- Grows the demo shop's catalogue by :items items numbered from :first on, for the benchmarks of
-- the till's page against a real store server: item n is named with accents as shop names are,
-- sold each, taxed by one of the tenant's classes in turn, under the barcode 6000000000000 + 2n
-- (web_sale_bench_lib.mjs's codeOf) with a price in force on the shop's in-store list.
--
--   psql -v items=N -v first=F -f web_shop_seed.sql
\set tenant '''00000000-0000-7000-8000-000000000002'''
BEGIN;
CREATE TEMPORARY TABLE seeded ON COMMIT DROP AS
SELECT gen_random_uuid() AS id, n,
       (SELECT id FROM tax_class WHERE tenant_id = :tenant ORDER BY code OFFSET n % 2 LIMIT 1) AS tax_class_id
  FROM generate_series(:first::int, :first::int + :items::int - 1) n;
INSERT INTO item (id, tenant_id, sku, name, tax_class_id, uom)
SELECT id, :tenant, 'BENCH' || n,
       (ARRAY['Café', 'Crème', 'Riz', 'Thé', 'Poulet', 'Huile', 'Savon', 'Lait', 'Pâtes', 'Sucre', 'Bière', 'Jus'])[n % 12 + 1]
           || ' ' || (ARRAY['fin', 'doré', 'bio', 'frais', 'épicé', 'léger'])[(n / 12) % 6 + 1] || ' ' || n,
       tax_class_id, 'each'
  FROM seeded;
INSERT INTO item_barcode (tenant_id, barcode, item_id)
SELECT :tenant, (6000000000000 + 2 * n::bigint)::text, id FROM seeded;
INSERT INTO price_list_entry (id, price_list_id, item_id, unit_price_minor, currency, valid_from)
SELECT gen_random_uuid(), l.id, s.id, 100 + s.n % 50000, 'MUR', now() - interval '1 day'
  FROM seeded s CROSS JOIN (SELECT id FROM price_list WHERE tenant_id = :tenant AND channel = 'in_store' ORDER BY code LIMIT 1) l;
COMMIT;
VACUUM ANALYZE item, item_barcode, price_list_entry;
