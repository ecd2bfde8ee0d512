-- gen_random_uuid() for the few rows that set-up and repairs write in SQL
CREATE EXTENSION IF NOT EXISTS pgcrypto;

-- partner: the reseller a tenant belongs to; a shop set up on site is its own partner "SELF"
CREATE TABLE partner (
    id             UUID PRIMARY KEY,
    code           TEXT NOT NULL UNIQUE,
    name           TEXT NOT NULL,
    country        CHAR(2) NOT NULL CHECK (country IN ('IN', 'MU')),
    commission_bps INTEGER NOT NULL DEFAULT 0 CHECK (commission_bps BETWEEN 0 AND 10000),
    active         BOOLEAN NOT NULL DEFAULT TRUE,
    created_at     TIMESTAMPTZ NOT NULL DEFAULT now()
);

-- tenant: the retail business that owns the stores
CREATE TABLE tenant (
    id            UUID PRIMARY KEY,
    partner_id    UUID NOT NULL REFERENCES partner (id),
    legal_name    TEXT NOT NULL,
    trade_name    TEXT NOT NULL,
    jurisdiction  CHAR(2) NOT NULL CONSTRAINT tenant_jurisdiction_check CHECK (jurisdiction IN ('IN', 'MU')),
    base_currency CHAR(3) NOT NULL CHECK (base_currency IN ('INR', 'MUR')),
    created_at    TIMESTAMPTZ NOT NULL DEFAULT now()
);

-- tenant_registration: a tenant's statutory registrations, with dates
CREATE TABLE tenant_registration (
    id         UUID PRIMARY KEY,
    tenant_id  UUID NOT NULL REFERENCES tenant (id),
    kind       TEXT NOT NULL,
    identifier TEXT NOT NULL,
    issued_on  DATE,
    expires_on DATE,
    UNIQUE (tenant_id, kind, identifier)
);

-- store: the code is part of every bill number, hence one to three capitals or digits
CREATE TABLE store (
    id                 UUID PRIMARY KEY,
    tenant_id          UUID NOT NULL REFERENCES tenant (id),
    code               TEXT NOT NULL CHECK (code ~ '^[A-Z0-9]{1,3}$'),
    name               TEXT NOT NULL,
    address            JSONB NOT NULL DEFAULT '{}'::jsonb,
    timezone           TEXT NOT NULL,
    cash_rounding_unit INTEGER NOT NULL DEFAULT 1 CHECK (cash_rounding_unit > 0),
    created_at         TIMESTAMPTZ NOT NULL DEFAULT now(),
    UNIQUE (tenant_id, code)
);

-- till: a lane of a store; its two-character code is part of every bill number
CREATE TABLE till (
    id        UUID PRIMARY KEY,
    tenant_id UUID NOT NULL REFERENCES tenant (id),
    store_id  UUID NOT NULL REFERENCES store (id),
    code      TEXT NOT NULL CHECK (code ~ '^[A-Z0-9]{2}$'),
    name      TEXT NOT NULL,
    active    BOOLEAN NOT NULL DEFAULT TRUE,
    CONSTRAINT till_store_id_code_key UNIQUE (store_id, code)
);

-- document_series: each till's own invoice counter per fiscal year, keyed by the till's id so
-- that a re-coded till keeps its count
CREATE TABLE document_series (
    tenant_id     UUID NOT NULL REFERENCES tenant (id),
    till_id       UUID NOT NULL REFERENCES till (id),
    fiscal_year   CHAR(2) NOT NULL,
    next_sequence INTEGER NOT NULL DEFAULT 1 CHECK (next_sequence BETWEEN 1 AND 1000000),
    PRIMARY KEY (till_id, fiscal_year)
);

-- app_user: staff accounts; role, badge number and lockout columns follow in 0012
CREATE TABLE app_user (
    id            UUID PRIMARY KEY,
    tenant_id     UUID NOT NULL REFERENCES tenant (id),
    login         TEXT NOT NULL,
    display_name  TEXT NOT NULL,
    pin_hash      TEXT,
    card_uid_hash TEXT,
    active        BOOLEAN NOT NULL DEFAULT TRUE,
    UNIQUE (tenant_id, login)
);

-- audit_event: the record of sensitive actions; shift_id, the append-only trigger and the
-- self-approval check follow in 0012
CREATE TABLE audit_event (
    id          UUID PRIMARY KEY,
    tenant_id   UUID NOT NULL REFERENCES tenant (id),
    store_id    UUID REFERENCES store (id),
    till_id     UUID REFERENCES till (id),
    actor_id    UUID REFERENCES app_user (id),
    approver_id UUID REFERENCES app_user (id),
    action      TEXT NOT NULL,
    subject     TEXT,
    reason      TEXT,
    detail      JSONB NOT NULL DEFAULT '{}'::jsonb,
    occurred_at TIMESTAMPTZ NOT NULL DEFAULT now()
);

-- audit_event: tenant-wide newest-first listing, and one person's history
CREATE INDEX audit_event_lookup ON audit_event (tenant_id, occurred_at DESC);
CREATE INDEX audit_event_by_actor ON audit_event (actor_id, occurred_at DESC);
