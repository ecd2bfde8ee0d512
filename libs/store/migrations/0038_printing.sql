-- till_printer: the printer each till last reported; a mirror for the office, never read to
-- decide where to print.
CREATE TABLE till_printer (
    till_id     UUID PRIMARY KEY REFERENCES till (id) ON DELETE CASCADE,
    store_id    UUID NOT NULL REFERENCES store (id) ON DELETE CASCADE,
    role        TEXT NOT NULL DEFAULT 'receipt' CHECK (role IN ('receipt')),
    kind        TEXT NOT NULL CHECK (kind IN ('none', 'network', 'usb')),
    target      TEXT NOT NULL DEFAULT '',
    paper       TEXT NOT NULL CHECK (paper IN ('mm58', 'mm80')),
    cut         BOOLEAN NOT NULL DEFAULT TRUE,
    auto_print  BOOLEAN NOT NULL DEFAULT FALSE,
    app_version TEXT NOT NULL DEFAULT '',
    reported_at TIMESTAMPTZ NOT NULL DEFAULT now()
);

-- print_log: one row per reported print attempt. till_code is plain text, not a reference to
-- till, so that an entry outlives its till; kind has no check so a new kind of print needs no
-- schema change.
CREATE TABLE print_log (
    id          UUID PRIMARY KEY,
    store_id    UUID NOT NULL REFERENCES store (id) ON DELETE CASCADE,
    till_code   TEXT NOT NULL,
    occurred_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    kind        TEXT NOT NULL,
    document    TEXT,
    target      TEXT NOT NULL DEFAULT '',
    ok          BOOLEAN NOT NULL,
    error       TEXT,
    CHECK (ok OR error IS NOT NULL)
);

-- print_log: newest entries of a store (list and retention delete), and the failures alone.
CREATE INDEX print_log_recent ON print_log (store_id, occurred_at DESC);
CREATE INDEX print_log_failures ON print_log (store_id, occurred_at DESC) WHERE NOT ok;
