// Purchases and purchase returns as the store's routes answer them: amounts bigint minor units,
// quantities bigint thousandths of the line's unit.

import { literalPattern, path, type StoreScope } from './api';
export type PurchaseStatus = 'draft' | 'received' | 'cancelled';

export interface PurchaseView {
    id: string;
    number: string;
    supplier_ref: string | null;
    supplier_id: string;
    supplier_name: string;
    status: PurchaseStatus;
    ordered_at: string;
    received_at: string | null;
    currency: string;
    taxable_minor: bigint;
    tax_minor: bigint;
    gross_minor: bigint;
    notes: string;
    lines: number;
}

export interface PurchaseLineView {
    line_no: number;
    sku: string;
    description: string;
    qty_milli: bigint;
    uom: string;
    unit_cost_minor: bigint;
    taxable_minor: bigint;
    tax_minor: bigint;
    total_minor: bigint;
}

export interface PurchaseDetail extends PurchaseView {
    items: PurchaseLineView[];
}

export interface SaveLine {
    sku: string;
    qty_milli: bigint;
    unit_cost_minor: bigint;
    tax_minor: bigint;
}

export interface SavePurchase {
    supplier_id: string;
    supplier_ref: string | null;
    notes: string;
    lines: SaveLine[];
}

export interface ReceiveReply {
    already: boolean;
    lines?: number;
    status: 'received';
}

export interface ReturnablePurchaseLine {
    line_no: number;
    sku: string;
    description: string;
    uom: string;
    qty_milli: bigint;
    returned_milli: bigint;
    returnable_milli: bigint;
    unit_cost_minor: bigint;
    taxable_minor: bigint;
    tax_minor: bigint;
    total_minor: bigint;
}

export interface ReturnablePurchase {
    id: string;
    number: string;
    supplier_name: string;
    received_at: string;
    currency: string;
    fully_returned: boolean;
    lines: ReturnablePurchaseLine[];
}

export interface PurchaseReturnRow {
    id: string;
    number: string;
    purchase_id: string;
    purchase_number: string;
    supplier_name: string;
    returned_at: string;
    reason: string;
    currency: string;
    taxable_minor: bigint;
    tax_minor: bigint;
    gross_minor: bigint;
    raised_by: string | null;
    lines: number;
}

// ---- The routes ----------------------------------------------------------------------------

export function loadPurchases(shop: StoreScope, query: { status?: string; q?: string }, signal?: AbortSignal): Promise<PurchaseView[]> {
    return shop.api.get<PurchaseView[]>(path`/v1/stores/${shop.storeCode}/purchases`, {
        query: { status: query.status || undefined, q: query.q?.trim() ? query.q : undefined },
        signal,
    });
}

// The returns raised against one purchase: the store's list searched by the purchase's number
// (which every one of them carries), kept to that purchase.
export async function loadReturnsOf(shop: StoreScope, purchase: { id: string; number: string }, signal?: AbortSignal): Promise<PurchaseReturnRow[]> {
    const found = await shop.api.get<PurchaseReturnRow[]>(path`/v1/stores/${shop.storeCode}/purchase-returns`, {
        query: { q: literalPattern(purchase.number), limit: 500 },
        signal,
    });
    return found.filter((r) => r.purchase_id === purchase.id);
}

export function loadPurchase(shop: StoreScope, id: string, signal?: AbortSignal): Promise<PurchaseDetail> {
    return shop.api.get<PurchaseDetail>(path`/v1/purchases/${id}`, { signal });
}

export function createPurchase(shop: StoreScope, body: SavePurchase): Promise<{ id: string; number: string }> {
    return shop.api.post<{ id: string; number: string }>(path`/v1/stores/${shop.storeCode}/purchases`, body);
}

export function receivePurchase(shop: StoreScope, id: string): Promise<ReceiveReply> {
    return shop.api.post<ReceiveReply>(path`/v1/purchases/${id}/receive`);
}

export function cancelPurchase(shop: StoreScope, id: string): Promise<void> {
    return shop.api.post(path`/v1/purchases/${id}/cancel`);
}

export function returnablePurchase(shop: StoreScope, id: string, signal?: AbortSignal): Promise<ReturnablePurchase> {
    return shop.api.get<ReturnablePurchase>(path`/v1/purchases/${id}/returnable`, { signal });
}

export function returnToSupplier(
    shop: StoreScope,
    id: string,
    body: { reason: string; lines: { purchase_line_no: number; qty_milli: bigint }[] },
): Promise<PurchaseReturnRow> {
    return shop.api.post<PurchaseReturnRow>(path`/v1/purchases/${id}/return`, body);
}
