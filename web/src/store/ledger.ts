// The cash ledger as the store's routes answer it: money that moves for reasons other than
// selling goods, expenses and income, each entry written once and voided at most once.

import { path, type StoreScope } from './api';

export type Direction = 'expense' | 'income';

export interface LedgerListing {
    id: string;
    number: string;
    direction: Direction;
    category: string;
    entry_date: string;
    description: string;
    reference: string | null;
    party: string | null;
    currency: string;
    net_minor: bigint;
    tax_minor: bigint;
    gross_minor: bigint;
    method: string;
    voided_at: string | null;
    voided_reason: string | null;
}

export interface LedgerCategory {
    id: string;
    code: string;
    name: string;
    direction: Direction;
}

export interface LedgerSummaryLine {
    category: string;
    entries: number;
    net_minor: bigint;
    tax_minor: bigint;
    gross_minor: bigint;
}

export interface LedgerSummary {
    currency: string;
    from: string;
    to: string;
    lines: LedgerSummaryLine[];
    net_minor: bigint;
    tax_minor: bigint;
    gross_minor: bigint;
}

export interface SaveEntry {
    category_id: string;
    direction: Direction;
    entry_date: string;
    net_minor: bigint;
    tax_minor: bigint;
    method: string;
    reference: string | null;
    description: string;
    supplier_id: string | null;
    customer_id: string | null;
    actor: string;
}

export interface LedgerQuery {
    direction: Direction;
    from?: string | undefined;
    to?: string | undefined;
}

export function loadLedger(shop: StoreScope, query: LedgerQuery, search: string, signal?: AbortSignal): Promise<LedgerListing[]> {
    return shop.api.get<LedgerListing[]>(path`/v1/stores/${shop.storeCode}/ledger`, { query: { ...query, q: search.trim() ? search : undefined }, signal });
}

export function loadLedgerSummary(shop: StoreScope, query: LedgerQuery, signal?: AbortSignal): Promise<LedgerSummary> {
    return shop.api.get<LedgerSummary>(path`/v1/stores/${shop.storeCode}/ledger/summary`, { query: { ...query }, signal });
}

export function loadLedgerCategories(shop: StoreScope, direction: Direction, signal?: AbortSignal): Promise<LedgerCategory[]> {
    return shop.api.get<LedgerCategory[]>(path`/v1/stores/${shop.storeCode}/ledger/categories`, { query: { direction }, signal });
}

export function recordLedgerEntry(shop: StoreScope, body: SaveEntry): Promise<{ id: string; number: string }> {
    return shop.api.post<{ id: string; number: string }>(path`/v1/stores/${shop.storeCode}/ledger`, body);
}

export function voidLedgerEntry(shop: StoreScope, id: string, reason: string): Promise<void> {
    return shop.api.post(path`/v1/ledger/${id}/void`, { reason });
}
