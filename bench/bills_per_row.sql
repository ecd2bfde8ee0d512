\set till 11 + :client_id % 8
\set r random(1, 9223372036854775806)
BEGIN;
SELECT s.tenant_id AS tenant, s.id AS store, t.id AS till_id, md5(:r || '-' || :client_id)::uuid AS ref, '0190c0de-0002-7000-8000-0000000000' || :till AS shift
  FROM store s JOIN till t ON t.store_id = s.id
 WHERE s.code = 'BEN' AND t.code = :till
\gset
SELECT d.id, d.number, f.state
  FROM sale_document d LEFT JOIN fiscal_entry f ON f.document_id = d.id
 WHERE d.tenant_id = :tenant AND d.client_ref = :ref;
SELECT id FROM till WHERE id = :till_id FOR UPDATE;
SELECT d.id, d.number, f.state
  FROM sale_document d LEFT JOIN fiscal_entry f ON f.document_id = d.id
 WHERE d.tenant_id = :tenant AND d.client_ref = :ref;
INSERT INTO document_series (tenant_id, till_id, fiscal_year, next_sequence)
SELECT t.tenant_id, t.id, '26', 1 FROM till t WHERE t.id = :till_id
ON CONFLICT (till_id, fiscal_year) DO NOTHING;
SELECT next_sequence, 'BEN' || :till || '-26-' || lpad(next_sequence::text, 6, '0') AS number
  FROM document_series WHERE till_id = :till_id AND fiscal_year = '26' FOR UPDATE
\gset
SELECT invoice_prefix, invoice_digits FROM store WHERE code = 'BEN';
UPDATE document_series SET next_sequence = GREATEST(next_sequence, :next_sequence::integer + 1)
 WHERE till_id = :till_id AND fiscal_year = '26';
INSERT INTO sale_document (id, tenant_id, store_id, till_id, cashier_id, customer_id, kind, number, fiscal_year,
                           issued_at, reverses_id, customer_reg_id, currency, taxable_minor, tax_minor, gross_minor,
                           round_off_minor, payable_minor, client_ref, shift_id)
VALUES (bench_id(), :tenant, :store, :till_id, '0190c0de-0000-7000-8000-000000000001', NULL, 'tax_invoice', :number,
        '26', '2026-12-16 08:00:00+00', NULL, NULL, 'MUR', 15000, 2250, 17250, 0, 17250, :ref, :shift)
RETURNING id AS doc
\gset
SELECT id AS item FROM item WHERE tenant_id = :tenant AND sku = 'BEN-0001'
\gset
INSERT INTO sale_line (id, document_id, line_no, item_id, description, qty_milli, uom, unit_price_minor,
                       discount_minor, taxable_minor, tax_minor, gross_minor, reverses_line_no, return_disposition)
VALUES (bench_id(), :doc, 1, :item, 'Bench item 1', 1000, 'each', 1000, 0, 1000, 150, 1150, NULL, NULL)
RETURNING id AS line
\gset
INSERT INTO sale_line_tax (line_id, component, rate_bps, amount_minor) VALUES (:line, 'VAT', 1500, 150);
SELECT id AS item FROM item WHERE tenant_id = :tenant AND sku = 'BEN-0002'
\gset
INSERT INTO sale_line (id, document_id, line_no, item_id, description, qty_milli, uom, unit_price_minor,
                       discount_minor, taxable_minor, tax_minor, gross_minor, reverses_line_no, return_disposition)
VALUES (bench_id(), :doc, 2, :item, 'Bench item 2', 1000, 'each', 2000, 0, 2000, 300, 2300, NULL, NULL)
RETURNING id AS line
\gset
INSERT INTO sale_line_tax (line_id, component, rate_bps, amount_minor) VALUES (:line, 'VAT', 1500, 300);
SELECT id AS item FROM item WHERE tenant_id = :tenant AND sku = 'BEN-0003'
\gset
INSERT INTO sale_line (id, document_id, line_no, item_id, description, qty_milli, uom, unit_price_minor,
                       discount_minor, taxable_minor, tax_minor, gross_minor, reverses_line_no, return_disposition)
VALUES (bench_id(), :doc, 3, :item, 'Bench item 3', 1000, 'each', 3000, 0, 3000, 450, 3450, NULL, NULL)
RETURNING id AS line
\gset
INSERT INTO sale_line_tax (line_id, component, rate_bps, amount_minor) VALUES (:line, 'VAT', 1500, 450);
SELECT id AS item FROM item WHERE tenant_id = :tenant AND sku = 'BEN-0004'
\gset
INSERT INTO sale_line (id, document_id, line_no, item_id, description, qty_milli, uom, unit_price_minor,
                       discount_minor, taxable_minor, tax_minor, gross_minor, reverses_line_no, return_disposition)
VALUES (bench_id(), :doc, 4, :item, 'Bench item 4', 1000, 'each', 4000, 0, 4000, 600, 4600, NULL, NULL)
RETURNING id AS line
\gset
INSERT INTO sale_line_tax (line_id, component, rate_bps, amount_minor) VALUES (:line, 'VAT', 1500, 600);
SELECT id AS item FROM item WHERE tenant_id = :tenant AND sku = 'BEN-0005'
\gset
INSERT INTO sale_line (id, document_id, line_no, item_id, description, qty_milli, uom, unit_price_minor,
                       discount_minor, taxable_minor, tax_minor, gross_minor, reverses_line_no, return_disposition)
VALUES (bench_id(), :doc, 5, :item, 'Bench item 5', 1000, 'each', 5000, 0, 5000, 750, 5750, NULL, NULL)
RETURNING id AS line
\gset
INSERT INTO sale_line_tax (line_id, component, rate_bps, amount_minor) VALUES (:line, 'VAT', 1500, 750);
INSERT INTO sale_document_rate (document_id, rate_bps, taxable_minor, tax_minor, first_taxable_minor)
VALUES (:doc, 1500, 15000, 2250, 15000);
INSERT INTO sale_document_item (document_id, item_id, store_id, issued_at, kind, category_id, leads, qty_milli,
                                taxable_minor, tax_minor, gross_minor)
VALUES (:doc, '0190c0de-0001-7000-8000-000000000001', :store, '2026-12-16 08:00:00+00', 'tax_invoice', NULL, true, 1000,
        1000, 150, 1150);
INSERT INTO sale_document_item (document_id, item_id, store_id, issued_at, kind, category_id, leads, qty_milli,
                                taxable_minor, tax_minor, gross_minor)
VALUES (:doc, '0190c0de-0001-7000-8000-000000000002', :store, '2026-12-16 08:00:00+00', 'tax_invoice', NULL, false, 1000,
        2000, 300, 2300);
INSERT INTO sale_document_item (document_id, item_id, store_id, issued_at, kind, category_id, leads, qty_milli,
                                taxable_minor, tax_minor, gross_minor)
VALUES (:doc, '0190c0de-0001-7000-8000-000000000003', :store, '2026-12-16 08:00:00+00', 'tax_invoice', NULL, false, 1000,
        3000, 450, 3450);
INSERT INTO sale_document_item (document_id, item_id, store_id, issued_at, kind, category_id, leads, qty_milli,
                                taxable_minor, tax_minor, gross_minor)
VALUES (:doc, '0190c0de-0001-7000-8000-000000000004', :store, '2026-12-16 08:00:00+00', 'tax_invoice', NULL, false, 1000,
        4000, 600, 4600);
INSERT INTO sale_document_item (document_id, item_id, store_id, issued_at, kind, category_id, leads, qty_milli,
                                taxable_minor, tax_minor, gross_minor)
VALUES (:doc, '0190c0de-0001-7000-8000-000000000005', :store, '2026-12-16 08:00:00+00', 'tax_invoice', NULL, false, 1000,
        5000, 750, 5750);
INSERT INTO tender (id, document_id, method, amount_minor, currency, tendered_minor, tendered_currency, reference,
                    masked, idempotency_key)
VALUES (bench_id(), :doc, 'cash', 17250, 'MUR', 20000, NULL, NULL, NULL, NULL);
SELECT id AS item FROM item WHERE tenant_id = :tenant AND sku = 'BEN-0001'
\gset
INSERT INTO stock_movement (id, tenant_id, store_id, item_id, kind, qty_milli, uom, negative, unit_cost_minor,
                            currency, reference, reason, document_id, actor_id, shift_id, purchase_id)
VALUES (bench_id(), :tenant, :store, :item, 'sale', 1000, 'each', false, NULL, NULL, :number, NULL, :doc, NULL, :shift,
        NULL);
SELECT id AS item FROM item WHERE tenant_id = :tenant AND sku = 'BEN-0002'
\gset
INSERT INTO stock_movement (id, tenant_id, store_id, item_id, kind, qty_milli, uom, negative, unit_cost_minor,
                            currency, reference, reason, document_id, actor_id, shift_id, purchase_id)
VALUES (bench_id(), :tenant, :store, :item, 'sale', 1000, 'each', false, NULL, NULL, :number, NULL, :doc, NULL, :shift,
        NULL);
SELECT id AS item FROM item WHERE tenant_id = :tenant AND sku = 'BEN-0003'
\gset
INSERT INTO stock_movement (id, tenant_id, store_id, item_id, kind, qty_milli, uom, negative, unit_cost_minor,
                            currency, reference, reason, document_id, actor_id, shift_id, purchase_id)
VALUES (bench_id(), :tenant, :store, :item, 'sale', 1000, 'each', false, NULL, NULL, :number, NULL, :doc, NULL, :shift,
        NULL);
SELECT id AS item FROM item WHERE tenant_id = :tenant AND sku = 'BEN-0004'
\gset
INSERT INTO stock_movement (id, tenant_id, store_id, item_id, kind, qty_milli, uom, negative, unit_cost_minor,
                            currency, reference, reason, document_id, actor_id, shift_id, purchase_id)
VALUES (bench_id(), :tenant, :store, :item, 'sale', 1000, 'each', false, NULL, NULL, :number, NULL, :doc, NULL, :shift,
        NULL);
SELECT id AS item FROM item WHERE tenant_id = :tenant AND sku = 'BEN-0005'
\gset
INSERT INTO stock_movement (id, tenant_id, store_id, item_id, kind, qty_milli, uom, negative, unit_cost_minor,
                            currency, reference, reason, document_id, actor_id, shift_id, purchase_id)
VALUES (bench_id(), :tenant, :store, :item, 'sale', 1000, 'each', false, NULL, NULL, :number, NULL, :doc, NULL, :shift,
        NULL);
INSERT INTO fiscal_entry (document_id, tenant_id, jurisdiction, state, payload, payload_hash, issued_at)
VALUES (:doc, :tenant, 'MU', 'pending', 'MRA-EBS-PAYLOAD-MRA-EBS-PAYLOAD-MRA-EBS-PAYLOAD-MRA-EBS-PAYLOAD-MRA-EBS-PAYLOAD-MRA-EBS-PAYLOAD-MRA-EBS-PAYLOAD-MRA-EBS-PAYLOAD-MRA-EBS-PAYLOAD-MRA-EBS-PAYLOAD-MRA-EBS-PAYLOAD-MRA-EBS-PAYLOAD-MRA-EBS-PAYLOAD-MRA-EBS-PAYLOAD-MRA-EBS-PAYLOAD-MRA-EBS-PAYLOAD-MRA-EBS-PAYLOAD-MRA-EBS-PAYLOAD-MRA-EBS-PAYLOAD-MRA-EBS-PAYLOAD-', :ref, '2026-12-16 08:00:00+00')
ON CONFLICT DO NOTHING;
SELECT id AS device FROM sync_device WHERE store_id = :store AND kind = 'store_server'
\gset
UPDATE sync_device SET last_sequence = last_sequence + 1, last_seen_at = now() WHERE id = :device
RETURNING last_sequence
\gset
INSERT INTO sync_outbox (device_id, sequence, aggregate, aggregate_id, payload)
VALUES (:device, :last_sequence, 'document', :doc, ('{"number_client_ref": "' || :ref || '", "payable_minor": 17250, "currency": "MUR", "issued_at": "2026-12-16T08:00:00Z"}')::jsonb);
COMMIT;
