-- backup_policy: the nightly backup settings of the whole database. The key may only be TRUE,
-- so the table holds one row at most; no row is created here, an absent row means the built-in
-- policy (on, hour 22, keep 14), the same values as the column defaults.
CREATE TABLE backup_policy (
    singleton  BOOLEAN PRIMARY KEY DEFAULT TRUE CHECK (singleton),
    enabled    BOOLEAN NOT NULL DEFAULT TRUE,
    hour       SMALLINT NOT NULL DEFAULT 22 CHECK (hour BETWEEN 0 AND 23),
    keep       INTEGER NOT NULL DEFAULT 14 CHECK (keep BETWEEN 1 AND 365),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now()
);
