-- role: a named set of permissions per tenant; the built-in ones have is_system TRUE
CREATE TABLE role (
    id UUID PRIMARY KEY,
    tenant_id UUID NOT NULL REFERENCES tenant (id),
    code TEXT NOT NULL,
    name TEXT NOT NULL,
    is_system BOOLEAN NOT NULL DEFAULT FALSE,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    UNIQUE (tenant_id, code)
);

-- role_permission: grants stored as permission codes, so a new permission needs no schema change
CREATE TABLE role_permission (
    role_id UUID NOT NULL REFERENCES role (id) ON DELETE CASCADE,
    permission TEXT NOT NULL,
    PRIMARY KEY (role_id, permission)
);

-- app_user: role, badge number, when the secret was set, and the failed-attempt lockout state
-- (kept in the row so that a restart hands out no fresh attempts)
ALTER TABLE app_user
    ADD COLUMN role_id UUID REFERENCES role (id),
    ADD COLUMN employee_code TEXT,
    ADD COLUMN pin_set_at TIMESTAMPTZ,
    ADD COLUMN failed_attempts INTEGER NOT NULL DEFAULT 0,
    ADD COLUMN first_failure_at TIMESTAMPTZ,
    ADD COLUMN locked_until TIMESTAMPTZ;

-- app_user: a badge number names one account of the tenant
CREATE UNIQUE INDEX app_user_employee_code ON app_user (tenant_id, employee_code) WHERE employee_code IS NOT NULL;

-- audit_event: the shift an event happened in; shift reports count by this column alone
ALTER TABLE audit_event ADD COLUMN shift_id UUID REFERENCES shift (id);

-- audit_event: nobody approves their own action
ALTER TABLE audit_event
    ADD CONSTRAINT audit_event_no_self_approval
    CHECK (approver_id IS NULL OR actor_id IS NULL OR approver_id <> actor_id);

-- audit_event: rows are only ever inserted
CREATE TRIGGER audit_event_append_only
    BEFORE UPDATE OR DELETE ON audit_event
    FOR EACH ROW EXECUTE FUNCTION tarvenel_forbid_mutation();

-- audit_event: a shift's voided lines and no-sale openings
CREATE INDEX audit_event_by_shift ON audit_event (shift_id, action) WHERE shift_id IS NOT NULL;
