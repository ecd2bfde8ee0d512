// Staff accounts, roles and the audit log as the store's routes answer them.

export interface UserView {
    id: string;
    login: string;
    display_name: string;
    employee_code: string | null;
    role_code: string | null;
    role_name: string | null;
    active: boolean;
    locked: boolean;
    pin_set_at: string | null;
    manages_users: boolean;
}

export interface RoleView {
    code: string;
    name: string;
    is_system: boolean;
    permissions: string[];
}

export interface CreateUser {
    display_name: string;
    username: string | null;
    employee_code: string | null;
    role_code: string;
    secret: string;
}

// Absent members leave the account as it is.
export interface UpdateUser {
    display_name?: string;
    username?: string;
    role_code?: string;
    active?: boolean;
}

export interface AuditRow {
    action: string;
    actor_name: string | null;
    approver_name: string | null;
    detail: unknown;
    id: string;
    occurred_at: string;
    reason: string | null;
    shift_id: string | null;
    subject: string | null;
    till_code: string | null;
}

export interface AuditPage {
    rows: AuditRow[];
    counts: Record<string, number>;
    has_more: boolean;
}
