// Staff accounts, roles and the audit log as the store's routes answer them.

import { path, type StoreScope } from './api';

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

export function loadUsers(shop: StoreScope, signal?: AbortSignal): Promise<UserView[]> {
    return shop.api.get<UserView[]>(path`/v1/stores/${shop.storeCode}/users`, { signal });
}

export function loadRoles(shop: StoreScope, signal?: AbortSignal): Promise<RoleView[]> {
    return shop.api.get<RoleView[]>(path`/v1/stores/${shop.storeCode}/roles`, { signal });
}

export function createUser(shop: StoreScope, body: CreateUser): Promise<UserView> {
    return shop.api.post<UserView>(path`/v1/stores/${shop.storeCode}/users`, body);
}

export function updateUser(shop: StoreScope, id: string, change: UpdateUser): Promise<UserView> {
    return shop.api.put<UserView>(path`/v1/users/${id}`, change);
}

export function setUserPin(shop: StoreScope, id: string, secret: string): Promise<void> {
    return shop.api.post(path`/v1/users/${id}/pin`, { secret });
}

export function unlockUser(shop: StoreScope, id: string): Promise<void> {
    return shop.api.post(path`/v1/users/${id}/unlock`, {});
}

export interface AuditFilters {
    action?: string | undefined;
    from?: string | undefined;
    to?: string | undefined;
    q?: string | undefined;
}

// A page of the audit log, newest first: the events before `before` when given.
export function loadAudit(shop: StoreScope, filters: AuditFilters, before: string | undefined, limit: number, signal?: AbortSignal): Promise<AuditPage> {
    return shop.api.get<AuditPage>(path`/v1/stores/${shop.storeCode}/audit`, { query: { ...filters, before, limit }, signal });
}
