-- The per-day summaries kept in the order of their days, so that a period's rows lie together and
-- a report reads the pages of its period only, however long the history before it. Bills write
-- them in that order as they come; the fill from the documents (a new store's, a change of zone's,
-- a load of history's) now writes them so too, and the rows that 0060 filled in the order of its
-- grouping are written again in the order of their keys.
--
-- A change of a store's zone makes its rows again from the documents: it first waits for the bills
-- being written to commit, and holds the next ones until it commits, so that no bill is summed
-- under the old zone's day after the rows were made without it.

CREATE OR REPLACE FUNCTION tarvenel_fill_sale_days(only_store uuid) RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
    st record;
BEGIN
    FOR st IN SELECT id, timezone FROM store WHERE only_store IS NULL OR id = only_store LOOP
        DELETE FROM sale_day_total WHERE store_id = st.id;
        DELETE FROM sale_day_rate WHERE store_id = st.id;
        DELETE FROM sale_day_tender WHERE store_id = st.id;
        DELETE FROM sale_day_item WHERE store_id = st.id;
        DELETE FROM sale_month_item WHERE store_id = st.id;
        DELETE FROM sale_day_store WHERE store_id = st.id;
        BEGIN
            PERFORM now() AT TIME ZONE st.timezone;
        EXCEPTION WHEN invalid_parameter_value THEN
            CONTINUE;
        END;
        INSERT INTO sale_day_store (store_id, timezone) VALUES (st.id, st.timezone);

        INSERT INTO sale_day_total (store_id, day, till_id, cashier_id, hour, bills, refunds, taxable_minor,
                                    tax_minor, gross_minor)
        SELECT st.id, d.local::date, d.till_id, d.cashier_id, extract(hour FROM d.local)::smallint,
               count(*) FILTER (WHERE d.kind <> 'credit_note'), count(*) FILTER (WHERE d.kind = 'credit_note'),
               sum(CASE WHEN d.kind = 'credit_note' THEN -d.taxable_minor::numeric ELSE d.taxable_minor END),
               sum(CASE WHEN d.kind = 'credit_note' THEN -d.tax_minor::numeric ELSE d.tax_minor END),
               sum(CASE WHEN d.kind = 'credit_note' THEN -d.gross_minor::numeric ELSE d.gross_minor END)
          FROM (SELECT x.*, x.issued_at AT TIME ZONE st.timezone AS local
                  FROM sale_document x
                 WHERE x.store_id = st.id AND x.kind IN ('tax_invoice', 'bill_of_supply', 'credit_note')) d
         GROUP BY 2, 3, 4, 5
         ORDER BY 2, 3, 4, 5;

        INSERT INTO sale_day_rate (store_id, day, till_id, rate_bps, taxable_minor, tax_minor, first_taxable_minor)
        SELECT st.id, (d.issued_at AT TIME ZONE st.timezone)::date, d.till_id, r.rate_bps,
               sum(CASE WHEN d.kind = 'credit_note' THEN -r.taxable_minor ELSE r.taxable_minor END),
               sum(CASE WHEN d.kind = 'credit_note' THEN -r.tax_minor ELSE r.tax_minor END),
               sum(CASE WHEN d.kind = 'credit_note' THEN -r.first_taxable_minor ELSE r.first_taxable_minor END)
          FROM sale_document_rate r
          JOIN sale_document d ON d.id = r.document_id
         WHERE d.store_id = st.id AND d.kind IN ('tax_invoice', 'bill_of_supply', 'credit_note', 'debit_note')
         GROUP BY 2, 3, 4
         ORDER BY 2, 3, 4;

        INSERT INTO sale_day_tender (store_id, day, till_id, method, tenders, amount_minor, refunded_minor)
        SELECT st.id, (d.issued_at AT TIME ZONE st.timezone)::date, d.till_id, tn.method,
               count(*) FILTER (WHERE d.kind <> 'credit_note'),
               sum(CASE WHEN d.kind = 'credit_note' THEN -tn.amount_minor::numeric ELSE tn.amount_minor END),
               sum(CASE WHEN d.kind = 'credit_note' THEN tn.amount_minor ELSE 0 END)
          FROM tender tn
          JOIN sale_document d ON d.id = tn.document_id
         WHERE d.store_id = st.id AND d.kind IN ('tax_invoice', 'bill_of_supply', 'credit_note')
         GROUP BY 2, 3, 4
         ORDER BY 2, 3, 4;

        INSERT INTO sale_day_item (store_id, day, item_id, category_id, bills, refunds, qty_milli, taxable_minor,
                                   tax_minor, gross_minor)
        SELECT st.id, (x.issued_at AT TIME ZONE st.timezone)::date, x.item_id, x.category_id,
               count(*) FILTER (WHERE x.leads AND x.kind <> 'credit_note'),
               count(*) FILTER (WHERE x.leads AND x.kind = 'credit_note'),
               sum(CASE WHEN x.kind = 'credit_note' THEN -x.qty_milli ELSE x.qty_milli END),
               sum(CASE WHEN x.kind = 'credit_note' THEN -x.taxable_minor ELSE x.taxable_minor END),
               sum(CASE WHEN x.kind = 'credit_note' THEN -x.tax_minor ELSE x.tax_minor END),
               sum(CASE WHEN x.kind = 'credit_note' THEN -x.gross_minor ELSE x.gross_minor END)
          FROM sale_document_item x
         WHERE x.store_id = st.id AND x.kind IN ('tax_invoice', 'bill_of_supply', 'credit_note')
         GROUP BY 2, 3, 4
         ORDER BY 2, 3, 4;

        INSERT INTO sale_month_item (store_id, month, item_id, category_id, bills, refunds, qty_milli,
                                     taxable_minor, tax_minor, gross_minor)
        SELECT st.id, date_trunc('month', x.day::timestamp)::date, x.item_id, x.category_id, sum(x.bills),
               sum(x.refunds), sum(x.qty_milli), sum(x.taxable_minor), sum(x.tax_minor), sum(x.gross_minor)
          FROM sale_day_item x
         WHERE x.store_id = st.id
         GROUP BY 2, 3, 4
         ORDER BY 2, 3, 4;
    END LOOP;
END;
$$;

CREATE OR REPLACE FUNCTION tarvenel_refill_sale_days() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF TG_OP = 'UPDATE' THEN
        LOCK TABLE sale_document IN SHARE MODE;
    END IF;
    PERFORM tarvenel_fill_sale_days(NEW.id);
    RETURN NULL;
END;
$$;

-- Only a database with a history has rows to write again; a new one is spared the rewrite.
DO $$
BEGIN
    IF EXISTS (SELECT 1 FROM sale_day_total) OR EXISTS (SELECT 1 FROM sale_day_rate) THEN
        CLUSTER sale_day_total USING sale_day_total_key;
        CLUSTER sale_day_rate USING sale_day_rate_pkey;
        CLUSTER sale_day_tender USING sale_day_tender_pkey;
        CLUSTER sale_day_item USING sale_day_item_key;
        CLUSTER sale_month_item USING sale_month_item_key;
        ANALYZE sale_day_total, sale_day_rate, sale_day_tender, sale_day_item, sale_month_item;
    END IF;
END;
$$;

-- The VAT return's input tax and the purchases report read the received purchases of a period.
CREATE INDEX purchase_received ON purchase (store_id, received_at) WHERE status = 'received';
