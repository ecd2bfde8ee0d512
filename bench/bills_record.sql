\set till 11 + :client_id % 8
\set r random(1, 9223372036854775806)
BEGIN;
SELECT s.tenant_id AS tenant, s.id AS store, t.id AS till_id, s.invoice_prefix AS prefix,
       s.invoice_digits::integer AS digits, d.id AS repeat_id, d.number AS repeat_number, f.state AS repeat_state,
       md5(:r || '-' || :client_id)::uuid AS ref, '0190c0de-0002-7000-8000-0000000000' || :till AS shift,
       bench_id() AS doc, bench_id() AS l1, bench_id() AS l2, bench_id() AS l3, bench_id() AS l4, bench_id() AS l5
  FROM store s
  JOIN till t ON t.store_id = s.id
  LEFT JOIN sale_document d ON d.tenant_id = s.tenant_id AND d.client_ref = md5(:r || '-' || :client_id)::uuid
  LEFT JOIN fiscal_entry f ON f.document_id = d.id
 WHERE s.code = 'BEN' AND t.code = :till
\gset
SELECT id FROM till WHERE id = :till_id FOR UPDATE;
SELECT d.id, d.number, f.state
  FROM sale_document d LEFT JOIN fiscal_entry f ON f.document_id = d.id
 WHERE d.tenant_id = :tenant AND d.client_ref = :ref;
INSERT INTO document_series (tenant_id, till_id, fiscal_year, next_sequence)
SELECT t.tenant_id, t.id, '26', 1 FROM till t WHERE t.id = :till_id
ON CONFLICT (till_id, fiscal_year) DO UPDATE SET next_sequence = document_series.next_sequence
RETURNING next_sequence, 'BEN' || :till || '-26-' || lpad(next_sequence::text, 6, '0') AS number
\gset
SELECT i.sku, i.id, CASE WHEN c.code = 'none' AND c.name = 'Uncategorised' THEN NULL ELSE c.id END
  FROM item i LEFT JOIN item_category c ON c.id = i.category_id
 WHERE i.tenant_id = :tenant AND i.sku = ANY('{BEN-0001,BEN-0002,BEN-0003,BEN-0004,BEN-0005}'::text[]);
WITH raise AS (
    UPDATE document_series SET next_sequence = GREATEST(next_sequence, :next_sequence::integer + 1)
     WHERE till_id = :till_id AND fiscal_year = '26')
INSERT INTO sale_document (id, tenant_id, store_id, till_id, cashier_id, customer_id, kind, number, fiscal_year,
                           issued_at, reverses_id, customer_reg_id, currency, taxable_minor, tax_minor, gross_minor,
                           round_off_minor, payable_minor, client_ref, shift_id)
VALUES (:doc, :tenant, :store, :till_id, '0190c0de-0000-7000-8000-000000000001', NULL, 'tax_invoice', :number, '26',
        '2026-12-16 08:00:00+00', NULL, NULL, 'MUR', 15000, 2250, 17250, 0, 17250, :ref, :shift);
WITH lines AS (
    INSERT INTO sale_line (id, document_id, line_no, item_id, description, qty_milli, uom, unit_price_minor,
                           discount_minor, taxable_minor, tax_minor, gross_minor, reverses_line_no,
                           return_disposition)
    SELECT x.id, :doc, x.line_no, x.item_id, x.description, x.qty_milli, x.uom, x.unit_price_minor, x.discount_minor,
           x.taxable_minor, x.tax_minor, x.gross_minor, x.reverses_line_no, x.return_disposition
      FROM jsonb_to_recordset(('[' ||
       '{"id": "' || :l1 || '", "line_no": 1, "item_id": "0190c0de-0001-7000-8000-000000000001", "description": "Bench item 1", "qty_milli": 1000, "uom": "each", "unit_price_minor": 1000, "discount_minor": 0, "taxable_minor": 1000, "tax_minor": 150, "gross_minor": 1150, "reverses_line_no": null, "return_disposition": null},
        {"id": "' || :l2 || '", "line_no": 2, "item_id": "0190c0de-0001-7000-8000-000000000002", "description": "Bench item 2", "qty_milli": 1000, "uom": "each", "unit_price_minor": 2000, "discount_minor": 0, "taxable_minor": 2000, "tax_minor": 300, "gross_minor": 2300, "reverses_line_no": null, "return_disposition": null},
        {"id": "' || :l3 || '", "line_no": 3, "item_id": "0190c0de-0001-7000-8000-000000000003", "description": "Bench item 3", "qty_milli": 1000, "uom": "each", "unit_price_minor": 3000, "discount_minor": 0, "taxable_minor": 3000, "tax_minor": 450, "gross_minor": 3450, "reverses_line_no": null, "return_disposition": null},
        {"id": "' || :l4 || '", "line_no": 4, "item_id": "0190c0de-0001-7000-8000-000000000004", "description": "Bench item 4", "qty_milli": 1000, "uom": "each", "unit_price_minor": 4000, "discount_minor": 0, "taxable_minor": 4000, "tax_minor": 600, "gross_minor": 4600, "reverses_line_no": null, "return_disposition": null},
        {"id": "' || :l5 || '", "line_no": 5, "item_id": "0190c0de-0001-7000-8000-000000000005", "description": "Bench item 5", "qty_milli": 1000, "uom": "each", "unit_price_minor": 5000, "discount_minor": 0, "taxable_minor": 5000, "tax_minor": 750, "gross_minor": 5750, "reverses_line_no": null, "return_disposition": null}' || ']')::jsonb) AS x(id uuid, line_no integer, item_id uuid, description text,
                                             qty_milli bigint, uom text, unit_price_minor bigint,
                                             discount_minor bigint, taxable_minor bigint, tax_minor bigint,
                                             gross_minor bigint, reverses_line_no integer, return_disposition text)
    RETURNING id),
taxes AS (
    INSERT INTO sale_line_tax (line_id, component, rate_bps, amount_minor)
    SELECT x.line_id, x.component, x.rate_bps, x.amount_minor
      FROM jsonb_to_recordset(('[' ||
       '{"line_id": "' || :l1 || '", "component": "VAT", "rate_bps": 1500, "amount_minor": 150},
        {"line_id": "' || :l2 || '", "component": "VAT", "rate_bps": 1500, "amount_minor": 300},
        {"line_id": "' || :l3 || '", "component": "VAT", "rate_bps": 1500, "amount_minor": 450},
        {"line_id": "' || :l4 || '", "component": "VAT", "rate_bps": 1500, "amount_minor": 600},
        {"line_id": "' || :l5 || '", "component": "VAT", "rate_bps": 1500, "amount_minor": 750}' || ']')::jsonb) AS x(line_id uuid, component text, rate_bps integer, amount_minor bigint)
    RETURNING line_id),
rates AS (
    INSERT INTO sale_document_rate (document_id, rate_bps, taxable_minor, tax_minor, first_taxable_minor)
    VALUES (:doc, 1500, 15000, 2250, 15000)),
items AS (
    INSERT INTO sale_document_item (document_id, item_id, store_id, issued_at, kind, category_id, leads, qty_milli,
                                    taxable_minor, tax_minor, gross_minor)
    SELECT :doc, x.item_id, :store, '2026-12-16 08:00:00+00', 'tax_invoice', NULL::uuid,
           row_number() OVER (PARTITION BY NULL::uuid ORDER BY x.item_id) = 1, 1000, x.n * 1000, x.n * 150, x.n * 1150
      FROM (VALUES ('0190c0de-0001-7000-8000-000000000001'::uuid, 1), ('0190c0de-0001-7000-8000-000000000002'::uuid, 2),
                   ('0190c0de-0001-7000-8000-000000000003'::uuid, 3), ('0190c0de-0001-7000-8000-000000000004'::uuid, 4),
                   ('0190c0de-0001-7000-8000-000000000005'::uuid, 5)) AS x(item_id, n))
INSERT INTO tender (id, document_id, method, amount_minor, currency, tendered_minor, tendered_currency, reference,
                    masked, idempotency_key)
SELECT x.id, :doc, x.method, x.amount_minor, x.currency, x.tendered_minor, x.tendered_currency, x.reference, x.masked,
       x.idempotency_key
  FROM jsonb_to_recordset(('[{"id": "' || bench_id() || '", "method": "cash", "amount_minor": 17250, "currency": "MUR", "tendered_minor": 20000, "tendered_currency": null, "reference": null, "masked": null, "idempotency_key": null}]')::jsonb) AS x(id uuid, method text, amount_minor bigint, currency text,
                                          tendered_minor bigint, tendered_currency text, reference text,
                                          masked text, idempotency_key text);
SELECT sku, id FROM item WHERE tenant_id = :tenant AND sku = ANY('{BEN-0001,BEN-0002,BEN-0003,BEN-0004,BEN-0005}'::text[]);
INSERT INTO stock_movement (id, tenant_id, store_id, item_id, kind, qty_milli, uom, negative, unit_cost_minor,
                            currency, reference, reason, document_id, actor_id, shift_id, purchase_id)
SELECT x.id, x.tenant_id, x.store_id, x.item_id, x.kind, x.qty_milli, x.uom, x.negative, x.unit_cost_minor,
       x.currency, x.reference, x.reason, x.document_id, x.actor_id, x.shift_id, x.purchase_id
  FROM jsonb_to_recordset(('[' ||
       '{"id": "' || bench_id() || '", "tenant_id": "' || :tenant || '", "store_id": "' || :store || '", "item_id": "0190c0de-0001-7000-8000-000000000001", "kind": "sale", "qty_milli": 1000, "uom": "each", "negative": false, "unit_cost_minor": null, "currency": null, "reference": "' || :number || '", "reason": null, "document_id": "' || :doc || '", "actor_id": null, "shift_id": "' || :shift || '", "purchase_id": null},
        {"id": "' || bench_id() || '", "tenant_id": "' || :tenant || '", "store_id": "' || :store || '", "item_id": "0190c0de-0001-7000-8000-000000000002", "kind": "sale", "qty_milli": 1000, "uom": "each", "negative": false, "unit_cost_minor": null, "currency": null, "reference": "' || :number || '", "reason": null, "document_id": "' || :doc || '", "actor_id": null, "shift_id": "' || :shift || '", "purchase_id": null},
        {"id": "' || bench_id() || '", "tenant_id": "' || :tenant || '", "store_id": "' || :store || '", "item_id": "0190c0de-0001-7000-8000-000000000003", "kind": "sale", "qty_milli": 1000, "uom": "each", "negative": false, "unit_cost_minor": null, "currency": null, "reference": "' || :number || '", "reason": null, "document_id": "' || :doc || '", "actor_id": null, "shift_id": "' || :shift || '", "purchase_id": null},
        {"id": "' || bench_id() || '", "tenant_id": "' || :tenant || '", "store_id": "' || :store || '", "item_id": "0190c0de-0001-7000-8000-000000000004", "kind": "sale", "qty_milli": 1000, "uom": "each", "negative": false, "unit_cost_minor": null, "currency": null, "reference": "' || :number || '", "reason": null, "document_id": "' || :doc || '", "actor_id": null, "shift_id": "' || :shift || '", "purchase_id": null},
        {"id": "' || bench_id() || '", "tenant_id": "' || :tenant || '", "store_id": "' || :store || '", "item_id": "0190c0de-0001-7000-8000-000000000005", "kind": "sale", "qty_milli": 1000, "uom": "each", "negative": false, "unit_cost_minor": null, "currency": null, "reference": "' || :number || '", "reason": null, "document_id": "' || :doc || '", "actor_id": null, "shift_id": "' || :shift || '", "purchase_id": null}' || ']')::jsonb) AS x(id uuid, tenant_id uuid, store_id uuid, item_id uuid, kind text,
                                          qty_milli bigint, uom text, negative boolean, unit_cost_minor bigint,
                                          currency text, reference text, reason text, document_id uuid,
                                          actor_id uuid, shift_id uuid, purchase_id uuid);
WITH fiscal AS (
    INSERT INTO fiscal_entry (document_id, tenant_id, jurisdiction, state, payload, payload_hash, issued_at)
    SELECT :doc, :tenant, 'MU', 'pending', 'MRA-EBS-PAYLOAD-MRA-EBS-PAYLOAD-MRA-EBS-PAYLOAD-MRA-EBS-PAYLOAD-MRA-EBS-PAYLOAD-MRA-EBS-PAYLOAD-MRA-EBS-PAYLOAD-MRA-EBS-PAYLOAD-MRA-EBS-PAYLOAD-MRA-EBS-PAYLOAD-MRA-EBS-PAYLOAD-MRA-EBS-PAYLOAD-MRA-EBS-PAYLOAD-MRA-EBS-PAYLOAD-MRA-EBS-PAYLOAD-MRA-EBS-PAYLOAD-MRA-EBS-PAYLOAD-MRA-EBS-PAYLOAD-MRA-EBS-PAYLOAD-MRA-EBS-PAYLOAD-', :ref, '2026-12-16 08:00:00+00' WHERE true
    ON CONFLICT DO NOTHING)
INSERT INTO sync_device (id, tenant_id, store_id, kind, last_sequence)
SELECT bench_id(), :tenant, :store, 'store_server', 0
 WHERE NOT EXISTS (SELECT 1 FROM sync_device WHERE store_id = :store AND kind = 'store_server')
ON CONFLICT (store_id) WHERE kind = 'store_server' DO NOTHING;
WITH device AS (
    UPDATE sync_device SET last_sequence = last_sequence + 1, last_seen_at = now()
     WHERE store_id = :store AND kind = 'store_server'
    RETURNING id, last_sequence)
INSERT INTO sync_outbox (device_id, sequence, aggregate, aggregate_id, payload)
SELECT id, last_sequence, 'document', :doc, ('{"number_client_ref": "' || :ref || '", "payable_minor": 17250, "currency": "MUR", "issued_at": "2026-12-16T08:00:00Z"}')::jsonb FROM device;
COMMIT;
