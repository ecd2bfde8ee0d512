-- ledger_category: a tenant's chart of expense and income categories
CREATE TABLE ledger_category (
    id        UUID PRIMARY KEY,
    tenant_id UUID NOT NULL REFERENCES tenant(id),
    code      TEXT NOT NULL,
    name      TEXT NOT NULL,
    direction TEXT NOT NULL CHECK (direction IN ('expense', 'income')),
    active    BOOLEAN NOT NULL DEFAULT TRUE,
    UNIQUE (tenant_id, code)
);

-- ledger_entry: one row per movement of money that is not a sale
CREATE TABLE ledger_entry (
    id            UUID PRIMARY KEY,
    tenant_id     UUID NOT NULL REFERENCES tenant(id),
    store_id      UUID NOT NULL REFERENCES store(id),
    category_id   UUID NOT NULL REFERENCES ledger_category(id),
    direction     TEXT NOT NULL CHECK (direction IN ('expense', 'income')),
    number        TEXT NOT NULL,
    entry_date    DATE NOT NULL,
    description   TEXT NOT NULL DEFAULT '',
    reference     TEXT,
    supplier_id   UUID REFERENCES supplier(id),
    customer_id   UUID REFERENCES customer(id),
    currency      CHAR(3) NOT NULL,
    net_minor     BIGINT NOT NULL,
    tax_minor     BIGINT NOT NULL DEFAULT 0,
    gross_minor   BIGINT NOT NULL,
    method        TEXT NOT NULL DEFAULT 'cash'
                  CHECK (method IN ('cash', 'card', 'bank', 'cheque', 'other')),
    voided_at     TIMESTAMPTZ,
    voided_reason TEXT,
    created_at    TIMESTAMPTZ NOT NULL DEFAULT now(),
    created_by    TEXT NOT NULL DEFAULT 'unknown',
    UNIQUE (tenant_id, number),
    CHECK (net_minor + tax_minor = gross_minor),
    CHECK (gross_minor >= 0),
    CHECK ((voided_at IS NULL) = (voided_reason IS NULL)),
    -- a party belongs only on the side that can have one
    CHECK (direction <> 'expense' OR customer_id IS NULL),
    CHECK (direction <> 'income' OR supplier_id IS NULL)
);

-- ledger_entry: listing and summary of one store and direction over a period
CREATE INDEX ledger_entry_by_period ON ledger_entry (store_id, direction, entry_date DESC);

-- ledger_entry: entries of one category
CREATE INDEX ledger_entry_by_category ON ledger_entry (category_id, entry_date DESC);

-- ledger_entry: written once, voided at most once, never edited or deleted, so that a VAT
-- return already filed for a closed period cannot change underneath the filing
CREATE FUNCTION tarvenel_ledger_entry_locked() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF TG_OP = 'DELETE' THEN
        RAISE EXCEPTION 'ledger entries are append-only; void % rather than deleting it', OLD.number
            USING ERRCODE = 'restrict_violation';
    END IF;
    IF OLD.voided_at IS NOT NULL THEN
        RAISE EXCEPTION 'ledger entry % is already void', OLD.number
            USING ERRCODE = 'restrict_violation';
    END IF;
    IF NEW.voided_at IS NULL THEN
        RAISE EXCEPTION 'ledger entry % may only be voided, not edited; enter a correcting entry instead', OLD.number
            USING ERRCODE = 'restrict_violation';
    END IF;
    IF (NEW.id, NEW.tenant_id, NEW.store_id, NEW.category_id, NEW.direction, NEW.number,
        NEW.entry_date, NEW.description, NEW.reference, NEW.supplier_id, NEW.customer_id,
        NEW.currency, NEW.net_minor, NEW.tax_minor, NEW.gross_minor, NEW.method,
        NEW.created_at, NEW.created_by)
       IS DISTINCT FROM
       (OLD.id, OLD.tenant_id, OLD.store_id, OLD.category_id, OLD.direction, OLD.number,
        OLD.entry_date, OLD.description, OLD.reference, OLD.supplier_id, OLD.customer_id,
        OLD.currency, OLD.net_minor, OLD.tax_minor, OLD.gross_minor, OLD.method,
        OLD.created_at, OLD.created_by) THEN
        RAISE EXCEPTION 'ledger entry % may only be voided, not altered', OLD.number
            USING ERRCODE = 'restrict_violation';
    END IF;
    RETURN NEW;
END;
$$;

CREATE TRIGGER ledger_entry_append_only
    BEFORE UPDATE OR DELETE ON ledger_entry
    FOR EACH ROW EXECUTE FUNCTION tarvenel_ledger_entry_locked();

-- ledger_category: the sixteen default categories for every tenant that exists now
-- (tenants created later receive the same set from the shop set-up)
INSERT INTO ledger_category (id, tenant_id, code, name, direction)
SELECT gen_random_uuid(), t.id, c.code, c.name, c.direction
  FROM tenant t
 CROSS JOIN (VALUES
        ('RENT',      'Rent',                     'expense'),
        ('UTIL',      'Electricity and water',    'expense'),
        ('WAGES',     'Wages and salaries',       'expense'),
        ('TRANSPORT', 'Transport and fuel',       'expense'),
        ('REPAIR',    'Repairs and maintenance',  'expense'),
        ('CLEAN',     'Cleaning and consumables', 'expense'),
        ('TELECOM',   'Telephone and internet',   'expense'),
        ('BANK',      'Bank charges',             'expense'),
        ('INSURE',    'Insurance',                'expense'),
        ('LICENCE',   'Licences and fees',        'expense'),
        ('MISC',      'Other expense',            'expense'),
        ('RENTIN',    'Rent received',            'income'),
        ('COMM',      'Commission',               'income'),
        ('SCRAP',     'Scrap and packaging',      'income'),
        ('INTEREST',  'Interest received',        'income'),
        ('OTHERIN',   'Other income',             'income')
       ) AS c (code, name, direction)
ON CONFLICT (tenant_id, code) DO NOTHING;
