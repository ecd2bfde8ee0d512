-- fiscal_transmission: what went over the wire to the fiscal gateway, newest 200 per store
CREATE TABLE IF NOT EXISTS fiscal_transmission (
    id               UUID PRIMARY KEY,
    store_id         UUID NOT NULL REFERENCES store(id) ON DELETE CASCADE,
    occurred_at      TIMESTAMPTZ NOT NULL DEFAULT now(),
    method           TEXT NOT NULL,
    url              TEXT NOT NULL,
    request_headers  JSONB NOT NULL,
    request_body     TEXT NOT NULL,
    status           INTEGER,
    response_headers JSONB NOT NULL DEFAULT '[]'::jsonb,
    response_body    TEXT NOT NULL DEFAULT '',
    duration_ms      BIGINT NOT NULL DEFAULT 0,
    documents        TEXT[] NOT NULL DEFAULT '{}',
    test_case        TEXT,
    environment      TEXT NOT NULL
);

-- fiscal_transmission: the list and the trimming
CREATE INDEX IF NOT EXISTS fiscal_transmission_recent ON fiscal_transmission (store_id, occurred_at DESC);
