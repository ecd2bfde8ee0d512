-- promotion: an automatic price rule that the till applies; it names its item and category by
-- code, not by key, so no foreign key ties sku or category_code to a row
CREATE TABLE promotion (
    id            UUID PRIMARY KEY,
    tenant_id     UUID NOT NULL REFERENCES tenant (id),
    code          TEXT NOT NULL CHECK (code ~ '^[A-Z0-9]{2,12}$'),
    name          TEXT NOT NULL CHECK (btrim(name) <> ''),
    kind          TEXT NOT NULL CHECK (kind IN ('percent_off', 'amount_off', 'multibuy')),
    scope         TEXT NOT NULL CHECK (scope IN ('all', 'category', 'item')),
    sku           TEXT,
    category_code TEXT,
    percent_bps   INTEGER CHECK (percent_bps IS NULL OR percent_bps BETWEEN 1 AND 10000),
    amount_minor  BIGINT CHECK (amount_minor IS NULL OR amount_minor > 0),
    buy_qty       INTEGER CHECK (buy_qty IS NULL OR buy_qty >= 2),
    pay_qty       INTEGER CHECK (pay_qty IS NULL OR pay_qty >= 0),
    starts_on     DATE,
    ends_on       DATE,
    active        BOOLEAN NOT NULL DEFAULT TRUE,
    created_at    TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at    TIMESTAMPTZ NOT NULL DEFAULT now(),
    CONSTRAINT promotion_tenant_id_code_key UNIQUE (tenant_id, code),
    -- each scope and kind carries the columns it needs
    CHECK (scope <> 'item' OR sku IS NOT NULL),
    CHECK (scope <> 'category' OR category_code IS NOT NULL),
    CHECK (kind <> 'percent_off' OR percent_bps IS NOT NULL),
    CHECK (kind <> 'amount_off' OR amount_minor IS NOT NULL),
    CHECK (kind <> 'multibuy' OR (buy_qty IS NOT NULL AND pay_qty IS NOT NULL AND pay_qty < buy_qty)),
    CHECK (starts_on IS NULL OR ends_on IS NULL OR ends_on >= starts_on)
);

-- promotion: the running rules that the till feed reads
CREATE INDEX promotion_active ON promotion (tenant_id) WHERE active;
