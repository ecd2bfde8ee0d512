// Customers, suppliers and their accounts as the store's routes answer them (customers.ts and
// suppliers.ts read and write them). Amounts are bigint
// minor units (the client reads every `*_minor` exactly); absent texts come as null.

import { path, type StoreScope } from './api';

export type BuyerType = 'VATR' | 'NVTR';

export interface CustomerRow {
    id: string;
    code: string;
    name: string;
    buyer_type: BuyerType;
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

export interface SaveCustomer {
    code: string;
    name: string;
    buyer_type: string;
    tan: string | null;
    brn: string | null;
    nic: string | null;
    phone: string | null;
    email: string | null;
    address: string;
    credit_limit_minor: bigint;
}

export interface SaveSupplier {
    code: string;
    name: string;
    brn: string | null;
    tan: string | null;
    phone: string | null;
    email: string | null;
    address: string;
    payment_terms_days: number;
}

// A listed supplier: what is saved, with the store's own figures beside it.
export interface SupplierRow extends SaveSupplier {
    id: string;
    active: boolean;
    purchases: number;
    bought_minor: bigint;
    last_delivery: string | null;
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
    // Customers only.
    credit_limit_minor?: bigint;
    charged_minor: bigint;
    credited_minor: bigint;
    paid_minor: bigint;
    // Newest first.
    entries: StatementEntry[];
}

export const PAYMENT_METHODS = ['cash', 'card', 'bank', 'cheque', 'other'] as const;
export type PaymentMethod = (typeof PAYMENT_METHODS)[number];

export interface Payment {
    amount_minor: bigint;
    method: string;
    reference: string | null;
    note: string | null;
    purchase_id?: string | null;
}

// The routes customers and suppliers share, each under its own path: the list (retired ones too
// when asked, searched as typed), saving one, retiring or bringing one back, its account and a
// payment into it.
export function partyRoutes<Row, Save>(plural: 'customers' | 'suppliers') {
    return {
        list: (shop: StoreScope, includeRetired: boolean, search: string, signal?: AbortSignal): Promise<Row[]> =>
            shop.api.get<Row[]>(path`/v1/stores/${shop.storeCode}/${plural}`, {
                query: { include_inactive: includeRetired ? 'true' : undefined, q: search.trim() === '' ? undefined : search },
                signal,
            }),
        save: (shop: StoreScope, id: string | null, body: Save): Promise<void> =>
            id ? shop.api.put(path`/v1/${plural}/${id}`, body) : shop.api.post(path`/v1/stores/${shop.storeCode}/${plural}`, body),
        retire: (shop: StoreScope, id: string): Promise<{ active: boolean }> => shop.api.post<{ active: boolean }>(path`/v1/${plural}/${id}/retire`),
        statement: (shop: StoreScope, id: string, signal?: AbortSignal): Promise<AccountStatement> =>
            shop.api.get<AccountStatement>(path`/v1/${plural}/${id}/account`, { signal }),
        pay: (shop: StoreScope, id: string, payment: Payment): Promise<AccountStatement> =>
            shop.api.post<AccountStatement>(path`/v1/stores/${shop.storeCode}/${plural}/${id}/payments`, payment),
    };
}
