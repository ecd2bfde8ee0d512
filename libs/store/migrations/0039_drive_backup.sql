-- drive_backup: the Drive copy settings and the outcome of the last upload; one row only,
-- created here, which every writer updates without a WHERE clause.
CREATE TABLE drive_backup (
    singleton      BOOLEAN PRIMARY KEY DEFAULT TRUE CHECK (singleton),
    enabled        BOOLEAN NOT NULL DEFAULT FALSE,
    account_email  TEXT,
    keep           INTEGER NOT NULL DEFAULT 30 CHECK (keep BETWEEN 1 AND 365),
    last_upload_at TIMESTAMPTZ,
    last_file      TEXT,
    last_error     TEXT,
    updated_at     TIMESTAMPTZ NOT NULL DEFAULT now()
);

-- drive_backup: the one row.
INSERT INTO drive_backup (singleton) VALUES (TRUE);

-- drive_credential: the Google refresh token, kept apart so that a query of drive_backup never
-- carries it; a row present means an account is connected.
CREATE TABLE drive_credential (
    singleton     BOOLEAN PRIMARY KEY DEFAULT TRUE CHECK (singleton),
    refresh_token TEXT NOT NULL CHECK (length(refresh_token) > 0),
    set_at        TIMESTAMPTZ NOT NULL DEFAULT now(),
    set_by        TEXT NOT NULL DEFAULT ''
);

-- drive_credential: its comment, and no rights for anyone but the owner.
COMMENT ON TABLE drive_credential IS 'The Google Drive refresh token. Write-only through the API: no endpoint returns it.';
REVOKE ALL ON TABLE drive_credential FROM PUBLIC;
