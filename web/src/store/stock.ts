// The store's stock as its routes answer it: positions, an item's movements, the movements and
// counts the back office records, what to reorder and what was lost.

import { path, type StoreScope } from './api';

export interface StockPosition {
    average_cost_minor: bigint;
    last_movement_at: string;
    name: string;
    on_hand_milli: bigint;
    sku: string;
    uom: string;
    value_minor: bigint;
}

export interface ItemMovement {
    actor: string | null;
    balance_milli: bigint;
    delta_milli: bigint;
    kind: string;
    occurred_at: string;
    qty_milli: bigint;
    reason: string | null;
    reference: string | null;
    unit_cost_minor: bigint | null;
    uom: string;
}

export interface ItemMovementHistory {
    movements: ItemMovement[];
    name: string;
    on_hand_milli: bigint;
    sku: string;
    uom: string;
}

export interface MovementSubmission {
    sku: string;
    kind: string;
    qty_milli: bigint;
    uom: string;
    unit_cost_minor: bigint | null;
    reason: string | null;
    negative: boolean;
    reference: string | null;
}

export interface StocktakeLine {
    sku: string;
    name: string;
    uom: string;
    before_milli: bigint;
    counted_milli: bigint;
    delta_milli: bigint;
}

export interface StocktakeResult {
    reference: string;
    adjusted: number;
    unchanged: number;
    lines: StocktakeLine[];
}

export interface ReorderSuggestion {
    sku: string;
    name: string;
    uom: string;
    on_hand_milli: bigint;
    reorder_level_milli: bigint;
    suggest_milli: bigint;
    supplier_id: string | null;
    supplier_name: string | null;
    last_cost_minor: bigint | null;
}

export interface ShrinkageLine {
    kind: string;
    movements: number;
    qty_milli: bigint;
}

// The most positions the store answers at once (the lowest on hand first).
export const STOCK_LIST_LIMIT = 2000;

export function loadStock(shop: StoreScope, signal?: AbortSignal): Promise<StockPosition[]> {
    return shop.api.get<StockPosition[]>(path`/v1/stores/${shop.storeCode}/stock`, { query: { limit: STOCK_LIST_LIMIT }, signal });
}

// What is on hand of these items. The position list is whole below its limit (an item missing
// from it never moved: 0); past it, the items it left out are asked one by one.
export async function onHandOf(shop: StoreScope, skus: readonly string[], signal?: AbortSignal): Promise<Map<string, bigint>> {
    const all = await loadStock(shop, signal);
    const out = new Map(all.map((p) => [p.sku, p.on_hand_milli]));
    const missing = skus.filter((sku) => !out.has(sku));
    if (all.length < STOCK_LIST_LIMIT) {
        for (const sku of missing) out.set(sku, 0n);
        return out;
    }
    for (const sku of missing) {
        out.set(sku, (await itemMovements(shop, sku, 1, signal)).on_hand_milli);
    }
    return out;
}

export function itemMovements(shop: StoreScope, sku: string, limit: number, signal?: AbortSignal): Promise<ItemMovementHistory> {
    return shop.api.get<ItemMovementHistory>(path`/v1/stores/${shop.storeCode}/stock/${sku}/movements`, { query: { limit }, signal });
}

export function recordMovements(shop: StoreScope, movements: readonly MovementSubmission[]): Promise<{ recorded: number }> {
    return shop.api.post<{ recorded: number }>('/v1/stock/movements', { store_code: shop.storeCode, movements });
}

export function recordStocktake(shop: StoreScope, body: { reference: string; reason: string | null; counts: { sku: string; counted_milli: bigint }[] }): Promise<StocktakeResult> {
    return shop.api.post<StocktakeResult>(path`/v1/stores/${shop.storeCode}/stocktake`, body);
}

export function loadReorder(shop: StoreScope, signal?: AbortSignal): Promise<ReorderSuggestion[]> {
    return shop.api.get<ReorderSuggestion[]>(path`/v1/stores/${shop.storeCode}/reorder`, { signal });
}

export function loadShrinkage(shop: StoreScope, signal?: AbortSignal): Promise<ShrinkageLine[]> {
    return shop.api.get<ShrinkageLine[]>(path`/v1/stores/${shop.storeCode}/shrinkage`, { signal });
}
