// The store's customers as the till uses them: found by name, phone or code, created at the till
// for a bill, and the account (balance and credit limit) a bill on account is held against.

import { path, type StoreApi } from './api';

export interface CustomerRow {
    id: string;
    code: string;
    name: string;
    buyer_type: 'VATR' | 'NVTR';
    tan: string | null;
    brn: string | null;
    nic: string | null;
    phone: string | null;
    email: string | null;
    address: string;
    credit_limit_minor: bigint;
    active: boolean;
    bills: number;
    spent_minor: bigint;
    last_seen: string | null;
}

export interface NewCustomer {
    code: string;
    name: string;
    buyer_type: 'VATR' | 'NVTR';
    tan: string | null;
    brn: string | null;
    phone: string | null;
}

export interface StatementEntry {
    at: string;
    kind: string;
    reference: string;
    amount_minor: bigint;
    method?: string;
    note?: string;
    actor?: string;
}

export interface AccountStatement {
    id: string;
    name: string;
    currency: string;
    balance_minor: bigint;
    credit_limit_minor: bigint;
    charged_minor: bigint;
    credited_minor: bigint;
    paid_minor: bigint;
    entries: StatementEntry[];
}

export function findCustomers(client: StoreApi, storeCode: string, text: string): Promise<CustomerRow[]> {
    return client.get<CustomerRow[]>(path`/v1/stores/${storeCode}/customers`, { query: { q: text.trim() } });
}

export function createCustomer(client: StoreApi, storeCode: string, customer: NewCustomer): Promise<{ id: string }> {
    return client.post<{ id: string }>(path`/v1/stores/${storeCode}/customers`, customer);
}

export function customerAccount(client: StoreApi, customerId: string): Promise<AccountStatement> {
    return client.get<AccountStatement>(path`/v1/customers/${customerId}/account`);
}
