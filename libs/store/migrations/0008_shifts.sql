-- shift: one cashier's accountable period on one till, from the opening float to the counted drawer
CREATE TABLE shift (
    id                  UUID PRIMARY KEY,
    tenant_id           UUID NOT NULL REFERENCES tenant(id),
    store_id            UUID NOT NULL REFERENCES store(id),
    till_id             UUID NOT NULL REFERENCES till(id),
    cashier_id          UUID REFERENCES app_user(id),
    cashier_name        TEXT NOT NULL,
    opened_at           TIMESTAMPTZ NOT NULL DEFAULT now(),
    opening_float_minor BIGINT NOT NULL CHECK (opening_float_minor >= 0),
    currency            CHAR(3) NOT NULL,
    closed_at           TIMESTAMPTZ,
    declared_minor      BIGINT,
    expected_minor      BIGINT,
    variance_minor      BIGINT,
    declaration         JSONB,
    CHECK (closed_at IS NULL OR declared_minor IS NOT NULL),
    CHECK ((declared_minor IS NULL) = (expected_minor IS NULL)),
    CHECK (variance_minor IS NULL OR variance_minor = declared_minor - expected_minor)
);

-- shift: at most one open shift per till; this index is the whole enforcement of that rule
CREATE UNIQUE INDEX shift_one_open_per_till ON shift (till_id) WHERE closed_at IS NULL;

-- shift: a store's shifts, newest first
CREATE INDEX shift_by_store ON shift (store_id, opened_at DESC);

-- cash_movement: money into or out of the drawer without a sale; the kind carries the direction
CREATE TABLE cash_movement (
    id           UUID PRIMARY KEY,
    shift_id     UUID NOT NULL REFERENCES shift(id),
    kind         TEXT NOT NULL CHECK (kind IN ('paid_in', 'paid_out', 'safe_drop')),
    amount_minor BIGINT NOT NULL CHECK (amount_minor > 0),
    currency     CHAR(3) NOT NULL,
    reason       TEXT,
    actor_id     UUID REFERENCES app_user(id),
    occurred_at  TIMESTAMPTZ NOT NULL DEFAULT now(),
    -- anything leaving the drawer carries a non-blank reason
    CHECK (kind = 'paid_in' OR (reason IS NOT NULL AND btrim(reason) <> ''))
);

-- cash_movement: a shift's movements in time order
CREATE INDEX cash_movement_by_shift ON cash_movement (shift_id, occurred_at);

-- sale_document: the shift that rang the bill; the bill route recognises this constraint by name
ALTER TABLE sale_document
    ADD COLUMN shift_id UUID CONSTRAINT sale_document_shift_id_fkey REFERENCES shift(id);

-- sale_document: a shift's bills; bills without a shift are not indexed
CREATE INDEX sale_document_by_shift ON sale_document (shift_id) WHERE shift_id IS NOT NULL;

-- audit_event: drawer openings with no sale, counted on shift reports
CREATE INDEX audit_event_no_sale ON audit_event (store_id, occurred_at) WHERE action = 'drawer.no_sale';

-- cash_movement: append-only; shift itself is not, because closing updates it
CREATE TRIGGER cash_movement_append_only
    BEFORE UPDATE OR DELETE ON cash_movement
    FOR EACH ROW EXECUTE FUNCTION tarvenel_forbid_mutation();
