-- session: one row per sign-in; only the SHA-256 digest of the bearer token is kept
CREATE TABLE session (
    id UUID PRIMARY KEY,
    tenant_id UUID NOT NULL REFERENCES tenant (id),
    user_id UUID NOT NULL REFERENCES app_user (id),
    token_hash TEXT NOT NULL UNIQUE,
    till_code TEXT,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    last_seen_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    expires_at TIMESTAMPTZ NOT NULL,
    revoked_at TIMESTAMPTZ
);

-- session: an account's sessions that were not signed out
CREATE INDEX session_live_by_user ON session (user_id) WHERE revoked_at IS NULL;
