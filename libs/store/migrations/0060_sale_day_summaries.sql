-- The sales reports' figures kept per store and local day as the documents are written, so that a
-- report costs what its period holds and not the whole history before it. Each table holds only
-- the kinds its reports count, with a credit note's money already negated, and a row exists only
-- where at least one counted record gave it something: a row of a report's answer stands for one
-- of its rows here. Sums are numeric, as the documents' own sums are before the reports' ::bigint
-- casts refuse what leaves 64 bits.
--
-- A day is the record's local date in the zone its store's rows are kept in (sale_day_store),
-- the store's own: a change of the store's zone makes its rows again from the documents. A store
-- whose zone the database does not know keeps none, and records its bills as ever; its reports
-- read the documents, and answer the zone's fault there as they always did. The rows of a till's
-- bills carry the till (per hour and cashier, per rate, per tender method), so that bills at two
-- tills never wait for each other on one row; the items' rows are shared by the store's tills and
-- are taken in the order of the item's id by every bill.

CREATE TABLE sale_day_store (
    store_id UUID PRIMARY KEY,
    timezone TEXT NOT NULL
);

-- Sales (tax invoices, bills of supply, credit notes) per day, till, cashier and local hour.
CREATE TABLE sale_day_total (
    store_id      UUID NOT NULL,
    day           DATE NOT NULL,
    till_id       UUID NOT NULL,
    cashier_id    UUID,
    hour          SMALLINT NOT NULL,
    bills         BIGINT NOT NULL,
    refunds       BIGINT NOT NULL,
    taxable_minor NUMERIC NOT NULL,
    tax_minor     NUMERIC NOT NULL,
    gross_minor   NUMERIC NOT NULL,
    CONSTRAINT sale_day_total_key UNIQUE NULLS NOT DISTINCT (store_id, day, till_id, cashier_id, hour)
);

-- Output tax (sales and debit notes) per day, till and rate, as sale_document_rate keeps it per
-- document.
CREATE TABLE sale_day_rate (
    store_id            UUID NOT NULL,
    day                 DATE NOT NULL,
    till_id             UUID NOT NULL,
    rate_bps            INTEGER NOT NULL,
    taxable_minor       NUMERIC NOT NULL,
    tax_minor           NUMERIC NOT NULL,
    first_taxable_minor NUMERIC NOT NULL,
    PRIMARY KEY (store_id, day, till_id, rate_bps)
);

-- The sales' tenders per day, till and method: the sales' tenders counted, the amount with the
-- credit notes' taken off, and the credit notes' amount.
CREATE TABLE sale_day_tender (
    store_id       UUID NOT NULL,
    day            DATE NOT NULL,
    till_id        UUID NOT NULL,
    method         TEXT NOT NULL,
    tenders        BIGINT NOT NULL,
    amount_minor   NUMERIC NOT NULL,
    refunded_minor NUMERIC NOT NULL,
    PRIMARY KEY (store_id, day, till_id, method)
);

-- The sales' rows of sale_document_item per item and the category it stood in when sold, per day
-- and again per month (the day's month; a period's whole months are read here, its days before
-- and after them from the days), with the documents counted by their leading rows.
CREATE TABLE sale_day_item (
    store_id      UUID NOT NULL,
    day           DATE NOT NULL,
    item_id       UUID NOT NULL,
    category_id   UUID,
    bills         BIGINT NOT NULL,
    refunds       BIGINT NOT NULL,
    qty_milli     NUMERIC NOT NULL,
    taxable_minor NUMERIC NOT NULL,
    tax_minor     NUMERIC NOT NULL,
    gross_minor   NUMERIC NOT NULL,
    CONSTRAINT sale_day_item_key UNIQUE NULLS NOT DISTINCT (store_id, day, item_id, category_id)
);

CREATE TABLE sale_month_item (LIKE sale_day_item);
ALTER TABLE sale_month_item RENAME COLUMN day TO month;
ALTER TABLE sale_month_item
    ADD CONSTRAINT sale_month_item_key UNIQUE NULLS NOT DISTINCT (store_id, month, item_id, category_id);

CREATE FUNCTION tarvenel_sum_document() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
    local timestamp;
    sign numeric := CASE WHEN NEW.kind = 'credit_note' THEN -1 ELSE 1 END;
BEGIN
    SELECT NEW.issued_at AT TIME ZONE z.timezone INTO local FROM sale_day_store z WHERE z.store_id = NEW.store_id;
    IF NOT FOUND THEN
        RETURN NULL;
    END IF;
    INSERT INTO sale_day_total AS t (store_id, day, till_id, cashier_id, hour, bills, refunds, taxable_minor,
                                     tax_minor, gross_minor)
    VALUES (NEW.store_id, local::date, NEW.till_id, NEW.cashier_id, extract(hour FROM local)::smallint,
            CASE WHEN NEW.kind = 'credit_note' THEN 0 ELSE 1 END, CASE WHEN NEW.kind = 'credit_note' THEN 1 ELSE 0 END,
            sign * NEW.taxable_minor, sign * NEW.tax_minor, sign * NEW.gross_minor)
    ON CONFLICT ON CONSTRAINT sale_day_total_key DO UPDATE
       SET bills = t.bills + EXCLUDED.bills, refunds = t.refunds + EXCLUDED.refunds,
           taxable_minor = t.taxable_minor + EXCLUDED.taxable_minor, tax_minor = t.tax_minor + EXCLUDED.tax_minor,
           gross_minor = t.gross_minor + EXCLUDED.gross_minor;
    RETURN NULL;
END;
$$;

CREATE TRIGGER sale_document_sums_day
    AFTER INSERT ON sale_document
    FOR EACH ROW WHEN (NEW.kind IN ('tax_invoice', 'bill_of_supply', 'credit_note'))
    EXECUTE FUNCTION tarvenel_sum_document();

CREATE FUNCTION tarvenel_sum_document_rate() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
    d record;
    sign numeric;
BEGIN
    SELECT x.store_id, x.till_id, x.kind, (x.issued_at AT TIME ZONE z.timezone)::date AS day INTO d
      FROM sale_document x JOIN sale_day_store z ON z.store_id = x.store_id
     WHERE x.id = NEW.document_id;
    IF d.kind IS NULL OR d.kind NOT IN ('tax_invoice', 'bill_of_supply', 'credit_note', 'debit_note') THEN
        RETURN NULL;
    END IF;
    sign := CASE WHEN d.kind = 'credit_note' THEN -1 ELSE 1 END;
    INSERT INTO sale_day_rate AS r (store_id, day, till_id, rate_bps, taxable_minor, tax_minor, first_taxable_minor)
    VALUES (d.store_id, d.day, d.till_id, NEW.rate_bps, sign * NEW.taxable_minor, sign * NEW.tax_minor,
            sign * NEW.first_taxable_minor)
    ON CONFLICT (store_id, day, till_id, rate_bps) DO UPDATE
       SET taxable_minor = r.taxable_minor + EXCLUDED.taxable_minor, tax_minor = r.tax_minor + EXCLUDED.tax_minor,
           first_taxable_minor = r.first_taxable_minor + EXCLUDED.first_taxable_minor;
    RETURN NULL;
END;
$$;

CREATE TRIGGER sale_document_rate_sums_day
    AFTER INSERT ON sale_document_rate
    FOR EACH ROW EXECUTE FUNCTION tarvenel_sum_document_rate();

CREATE FUNCTION tarvenel_sum_tender() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
    d record;
BEGIN
    SELECT x.store_id, x.till_id, x.kind, (x.issued_at AT TIME ZONE z.timezone)::date AS day INTO d
      FROM sale_document x JOIN sale_day_store z ON z.store_id = x.store_id
     WHERE x.id = NEW.document_id;
    IF d.kind IS NULL OR d.kind NOT IN ('tax_invoice', 'bill_of_supply', 'credit_note') THEN
        RETURN NULL;
    END IF;
    INSERT INTO sale_day_tender AS t (store_id, day, till_id, method, tenders, amount_minor, refunded_minor)
    VALUES (d.store_id, d.day, d.till_id, NEW.method, CASE WHEN d.kind = 'credit_note' THEN 0 ELSE 1 END,
            CASE WHEN d.kind = 'credit_note' THEN -NEW.amount_minor::numeric ELSE NEW.amount_minor END,
            CASE WHEN d.kind = 'credit_note' THEN NEW.amount_minor ELSE 0 END)
    ON CONFLICT (store_id, day, till_id, method) DO UPDATE
       SET tenders = t.tenders + EXCLUDED.tenders, amount_minor = t.amount_minor + EXCLUDED.amount_minor,
           refunded_minor = t.refunded_minor + EXCLUDED.refunded_minor;
    RETURN NULL;
END;
$$;

CREATE TRIGGER tender_sums_day
    AFTER INSERT ON tender
    FOR EACH ROW EXECUTE FUNCTION tarvenel_sum_tender();

CREATE FUNCTION tarvenel_sum_document_item() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
    day date;
    credit boolean := NEW.kind = 'credit_note';
    sign numeric := CASE WHEN NEW.kind = 'credit_note' THEN -1 ELSE 1 END;
    bills bigint := CASE WHEN NEW.leads AND NEW.kind <> 'credit_note' THEN 1 ELSE 0 END;
    refunds bigint := CASE WHEN NEW.leads AND NEW.kind = 'credit_note' THEN 1 ELSE 0 END;
BEGIN
    SELECT (NEW.issued_at AT TIME ZONE z.timezone)::date INTO day FROM sale_day_store z WHERE z.store_id = NEW.store_id;
    IF NOT FOUND THEN
        RETURN NULL;
    END IF;
    INSERT INTO sale_day_item AS x (store_id, day, item_id, category_id, bills, refunds, qty_milli, taxable_minor,
                                    tax_minor, gross_minor)
    VALUES (NEW.store_id, day, NEW.item_id, NEW.category_id, bills, refunds, sign * NEW.qty_milli,
            sign * NEW.taxable_minor, sign * NEW.tax_minor, sign * NEW.gross_minor)
    ON CONFLICT ON CONSTRAINT sale_day_item_key DO UPDATE
       SET bills = x.bills + EXCLUDED.bills, refunds = x.refunds + EXCLUDED.refunds,
           qty_milli = x.qty_milli + EXCLUDED.qty_milli, taxable_minor = x.taxable_minor + EXCLUDED.taxable_minor,
           tax_minor = x.tax_minor + EXCLUDED.tax_minor, gross_minor = x.gross_minor + EXCLUDED.gross_minor;
    INSERT INTO sale_month_item AS x (store_id, month, item_id, category_id, bills, refunds, qty_milli,
                                      taxable_minor, tax_minor, gross_minor)
    VALUES (NEW.store_id, date_trunc('month', day::timestamp)::date, NEW.item_id, NEW.category_id, bills, refunds,
            sign * NEW.qty_milli, sign * NEW.taxable_minor, sign * NEW.tax_minor, sign * NEW.gross_minor)
    ON CONFLICT ON CONSTRAINT sale_month_item_key DO UPDATE
       SET bills = x.bills + EXCLUDED.bills, refunds = x.refunds + EXCLUDED.refunds,
           qty_milli = x.qty_milli + EXCLUDED.qty_milli, taxable_minor = x.taxable_minor + EXCLUDED.taxable_minor,
           tax_minor = x.tax_minor + EXCLUDED.tax_minor, gross_minor = x.gross_minor + EXCLUDED.gross_minor;
    RETURN NULL;
END;
$$;

CREATE TRIGGER sale_document_item_sums_day
    AFTER INSERT ON sale_document_item
    FOR EACH ROW WHEN (NEW.kind IN ('tax_invoice', 'bill_of_supply', 'credit_note'))
    EXECUTE FUNCTION tarvenel_sum_document_item();

-- The rows of one store (every store when NULL) made again from its documents: by this
-- migration, when a store is made or its zone changes, and after a load of history written
-- without the triggers.
CREATE FUNCTION tarvenel_fill_sale_days(only_store uuid) RETURNS void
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
         GROUP BY 2, 3, 4, 5;

        INSERT INTO sale_day_rate (store_id, day, till_id, rate_bps, taxable_minor, tax_minor, first_taxable_minor)
        SELECT st.id, (d.issued_at AT TIME ZONE st.timezone)::date, d.till_id, r.rate_bps,
               sum(CASE WHEN d.kind = 'credit_note' THEN -r.taxable_minor ELSE r.taxable_minor END),
               sum(CASE WHEN d.kind = 'credit_note' THEN -r.tax_minor ELSE r.tax_minor END),
               sum(CASE WHEN d.kind = 'credit_note' THEN -r.first_taxable_minor ELSE r.first_taxable_minor END)
          FROM sale_document_rate r
          JOIN sale_document d ON d.id = r.document_id
         WHERE d.store_id = st.id AND d.kind IN ('tax_invoice', 'bill_of_supply', 'credit_note', 'debit_note')
         GROUP BY 2, 3, 4;

        INSERT INTO sale_day_tender (store_id, day, till_id, method, tenders, amount_minor, refunded_minor)
        SELECT st.id, (d.issued_at AT TIME ZONE st.timezone)::date, d.till_id, tn.method,
               count(*) FILTER (WHERE d.kind <> 'credit_note'),
               sum(CASE WHEN d.kind = 'credit_note' THEN -tn.amount_minor::numeric ELSE tn.amount_minor END),
               sum(CASE WHEN d.kind = 'credit_note' THEN tn.amount_minor ELSE 0 END)
          FROM tender tn
          JOIN sale_document d ON d.id = tn.document_id
         WHERE d.store_id = st.id AND d.kind IN ('tax_invoice', 'bill_of_supply', 'credit_note')
         GROUP BY 2, 3, 4;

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
         GROUP BY 2, 3, 4;

        INSERT INTO sale_month_item (store_id, month, item_id, category_id, bills, refunds, qty_milli,
                                     taxable_minor, tax_minor, gross_minor)
        SELECT st.id, date_trunc('month', x.day::timestamp)::date, x.item_id, x.category_id, sum(x.bills),
               sum(x.refunds), sum(x.qty_milli), sum(x.taxable_minor), sum(x.tax_minor), sum(x.gross_minor)
          FROM sale_day_item x
         WHERE x.store_id = st.id
         GROUP BY 2, 3, 4;
    END LOOP;
END;
$$;

CREATE FUNCTION tarvenel_refill_sale_days() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    PERFORM tarvenel_fill_sale_days(NEW.id);
    RETURN NULL;
END;
$$;

CREATE TRIGGER store_keeps_sale_days
    AFTER INSERT ON store
    FOR EACH ROW EXECUTE FUNCTION tarvenel_refill_sale_days();

CREATE TRIGGER store_zone_refills_sale_days
    AFTER UPDATE OF timezone ON store
    FOR EACH ROW WHEN (OLD.timezone IS DISTINCT FROM NEW.timezone)
    EXECUTE FUNCTION tarvenel_refill_sale_days();

SELECT tarvenel_fill_sale_days(NULL);
