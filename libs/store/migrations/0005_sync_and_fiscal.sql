-- sync_device: a device that numbers its outgoing changes; last_sequence is its high-water mark
CREATE TABLE sync_device (
    id            UUID PRIMARY KEY,
    tenant_id     UUID NOT NULL REFERENCES tenant(id),
    store_id      UUID NOT NULL REFERENCES store(id),
    kind          TEXT NOT NULL CHECK (kind IN ('till', 'handheld', 'back_office', 'store_server')),
    last_sequence BIGINT NOT NULL DEFAULT 0,
    last_seen_at  TIMESTAMPTZ
);

-- sync_outbox: outgoing change records; (device_id, sequence) makes a replayed batch harmless
CREATE TABLE sync_outbox (
    device_id    UUID NOT NULL REFERENCES sync_device(id),
    sequence     BIGINT NOT NULL,
    aggregate    TEXT NOT NULL
                 CHECK (aggregate IN ('item', 'price', 'customer', 'stock_movement', 'document', 'tender', 'shift')),
    aggregate_id UUID NOT NULL,
    payload      JSONB NOT NULL,
    recorded_at  TIMESTAMPTZ NOT NULL DEFAULT now(),
    sent_at      TIMESTAMPTZ,
    PRIMARY KEY (device_id, sequence)
);

-- sync_outbox: a device's unsent entries, in order
CREATE INDEX sync_outbox_unsent ON sync_outbox (device_id, sequence) WHERE sent_at IS NULL;

-- sync_applied: the receiving side's record of applied entries; the primary key deduplicates
CREATE TABLE sync_applied (
    device_id  UUID NOT NULL,
    sequence   BIGINT NOT NULL,
    applied_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    PRIMARY KEY (device_id, sequence)
);

-- fiscal_entry: the fiscal record of a sale document, at most one per document
CREATE TABLE fiscal_entry (
    document_id    UUID PRIMARY KEY REFERENCES sale_document(id),
    tenant_id      UUID NOT NULL REFERENCES tenant(id),
    jurisdiction   CHAR(2) NOT NULL
                   CONSTRAINT fiscal_entry_jurisdiction_check CHECK (jurisdiction IN ('IN', 'MU')),
    state          TEXT NOT NULL DEFAULT 'pending'
                   CHECK (state IN ('pending', 'acked', 'failed')),
    attempts       INTEGER NOT NULL DEFAULT 0,
    payload        TEXT NOT NULL,
    payload_hash   TEXT NOT NULL,
    authority_ref  TEXT,
    qr_payload     TEXT,
    signed_payload TEXT,
    issued_at      TIMESTAMPTZ NOT NULL,
    acked_at       TIMESTAMPTZ,
    failure_reason TEXT,
    -- an acknowledgement without an IRN must be impossible
    CHECK ((state = 'acked') = (authority_ref IS NOT NULL))
);

-- fiscal_entry: a retry after a lost response must not register the document twice
CREATE UNIQUE INDEX fiscal_entry_dedupe ON fiscal_entry (tenant_id, payload_hash);

-- fiscal_entry: the backlog, oldest first
CREATE INDEX fiscal_entry_backlog ON fiscal_entry (tenant_id, issued_at) WHERE state = 'pending';

-- fiscal_config: one row of fiscal settings per store
CREATE TABLE fiscal_config (
    store_id        UUID PRIMARY KEY REFERENCES store(id),
    jurisdiction    CHAR(2) NOT NULL
                    CONSTRAINT fiscal_config_jurisdiction_check CHECK (jurisdiction IN ('IN', 'MU')),
    online_policy   TEXT NOT NULL DEFAULT 'not_required'
                    CHECK (online_policy IN ('realtime_required', 'buffered_catchup', 'not_required')),
    max_delay_hours INTEGER NOT NULL DEFAULT 24,
    endpoint        TEXT,
    credential_ref  TEXT,
    enabled_from    DATE
);

-- fiscal_config: column comments
COMMENT ON COLUMN fiscal_config.endpoint IS
    'Middleware base URL. Changes on cutover; never hardcoded in the application.';
COMMENT ON COLUMN fiscal_config.credential_ref IS
    'A key into the secret store. Never the secret itself.';
