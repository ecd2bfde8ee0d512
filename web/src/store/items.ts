// The store's back-office records as its routes answer them. Amounts and quantities are bigint
// (the client reads every `*_minor` and `*_milli` exactly); absent values come as null.

import type { Uom } from '../pricing/feed';
import { literalPattern, path, type StoreScope } from './api';
import { getRows, type JsonRows } from './rows';

export type { Uom };

export const UNITS: readonly Uom[] = ['each', 'kilogram', 'gram', 'litre', 'millilitre'];

export interface ItemListing {
    id: string;
    sku: string;
    name: string;
    tax_class: string;
    tax_class_id: string;
    uom: Uom;
    barcodes: string[];
    unit_price_minor: bigint | null;
    price_valid_from: string | null;
    next_price_minor: bigint | null;
    next_price_from: string | null;
    ceiling_kind: 'gazetted' | 'mrp' | null;
    ceiling_minor: bigint | null;
    age_restricted: boolean;
    active: boolean;
    category_id: string | null;
    category_code: string | null;
    category_name: string | null;
    reorder_level_milli: bigint | null;
    reorder_qty_milli: bigint | null;
}

// The body of item creation, item change and one import row.
export interface SaveItem {
    sku: string;
    name: string;
    tax_class: string;
    uom: string;
    barcodes: string[];
    unit_price_minor: bigint;
    ceiling_kind: string | null;
    ceiling_minor: bigint | null;
    age_restricted: boolean;
    category_code: string | null;
    reorder_level_milli: bigint | null;
    reorder_qty_milli: bigint | null;
}

export interface TaxClassListing {
    id: string;
    code: string;
    description: string;
    rate_bps: number | null;
    treatment: string | null;
}

export interface PriceEntry {
    currency: string;
    unit_price_minor: bigint;
    valid_from: string;
    valid_to: string | null;
}

export interface CategoryView {
    id: string;
    code: string;
    name: string;
    sort_order: number;
    active: boolean;
    items: number;
}

export type PromotionKind = 'percent_off' | 'amount_off' | 'multibuy';
export type PromotionScope = 'all' | 'category' | 'item';

export interface PromotionView {
    id: string;
    code: string;
    name: string;
    kind: PromotionKind;
    scope: PromotionScope;
    sku: string | null;
    item_name: string | null;
    category_code: string | null;
    category_name: string | null;
    percent_bps: number | null;
    amount_minor: bigint | null;
    buy_qty: number | null;
    pay_qty: number | null;
    starts_on: string | null;
    ends_on: string | null;
    active: boolean;
    live: boolean;
}

// The body of a rule's creation and change: the rule's own members, kind and scope as typed.
export type SavePromotion = Omit<PromotionView, 'id' | 'item_name' | 'category_name' | 'live' | 'kind' | 'scope'> & {
    kind: string;
    scope: string;
};

export interface ImportRowResult {
    line: number;
    sku: string;
    action: 'create' | 'update' | 'reprice' | 'refused';
    detail: string;
}

export interface ImportReport {
    dry_run: boolean;
    created: number;
    updated: number;
    repriced: number;
    refused: number;
    rows: ImportRowResult[];
}

// ---- The routes ----------------------------------------------------------------------------

export function loadCategories(shop: StoreScope, includeRetired: boolean, signal?: AbortSignal): Promise<CategoryView[]> {
    return shop.api.get<CategoryView[]>(path`/v1/stores/${shop.storeCode}/categories`, {
        query: { include_inactive: includeRetired ? 'true' : undefined },
        signal,
    });
}

export function loadTaxClasses(shop: StoreScope, signal?: AbortSignal): Promise<TaxClassListing[]> {
    return shop.api.get<TaxClassListing[]>(path`/v1/stores/${shop.storeCode}/tax-classes`, { signal });
}

export interface ItemQuery {
    q?: string | undefined;
    category?: string | undefined;
    includeRetired?: boolean;
}

function itemQuery(query: ItemQuery) {
    return {
        q: query.q?.trim() ? query.q : undefined,
        category: query.category || undefined,
        include_inactive: query.includeRetired ? 'true' : undefined,
    };
}

export function loadItems(shop: StoreScope, query: ItemQuery, signal?: AbortSignal): Promise<ItemListing[]> {
    return shop.api.get<ItemListing[]>(path`/v1/stores/${shop.storeCode}/items`, { query: itemQuery(query), signal });
}

// The same list for a screen of it: each row read when it comes into view.
export function loadItemRows(shop: StoreScope, query: ItemQuery, signal?: AbortSignal): Promise<JsonRows<ItemListing>> {
    return getRows<ItemListing>(shop.api, path`/v1/stores/${shop.storeCode}/items`, { query: itemQuery(query), signal });
}

// The store has no read of one item: the list, searched for its SKU, holds it.
export async function loadItem(shop: StoreScope, id: string, sku: string, signal?: AbortSignal): Promise<ItemListing> {
    const found = await loadItems(shop, { q: literalPattern(sku), includeRetired: true }, signal);
    const item = found.find((i) => i.id === id);
    if (!item) throw new Error(`item '${sku}' not found`);
    return item;
}

// What a typed code names among the store's items, retired ones too: the SKU as it is stored,
// or as typed in another case when only one item has it so, or a barcode or short code.
export async function findItemByCode(shop: StoreScope, code: string, signal?: AbortSignal): Promise<ItemListing | null> {
    const typed = code.trim();
    if (typed === '') return null;
    const found = await loadItems(shop, { q: literalPattern(typed), includeRetired: true }, signal);
    const exact = found.find((i) => i.sku === typed);
    if (exact) return exact;
    const folded = found.filter((i) => i.sku.toUpperCase() === typed.toUpperCase());
    if (folded.length === 1) return folded[0]!;
    return found.find((i) => i.barcodes.includes(typed)) ?? null;
}

export function saveCategory(shop: StoreScope, id: string | null, body: { code: string; name: string; sort_order: number }): Promise<CategoryView> {
    return id ? shop.api.put<CategoryView>(path`/v1/categories/${id}`, body) : shop.api.post<CategoryView>(path`/v1/stores/${shop.storeCode}/categories`, body);
}

export function retireCategory(shop: StoreScope, id: string): Promise<CategoryView> {
    return shop.api.post<CategoryView>(path`/v1/categories/${id}/retire`);
}

export function createItem(shop: StoreScope, body: SaveItem): Promise<{ id: string; sku: string }> {
    return shop.api.post<{ id: string; sku: string }>(path`/v1/stores/${shop.storeCode}/items`, body);
}

export function updateItem(shop: StoreScope, id: string, body: SaveItem): Promise<void> {
    return shop.api.put(path`/v1/items/${id}`, body);
}

export function retireItem(shop: StoreScope, id: string): Promise<{ active: boolean }> {
    return shop.api.post<{ active: boolean }>(path`/v1/items/${id}/retire`);
}

export function priceHistory(shop: StoreScope, itemId: string, signal?: AbortSignal): Promise<PriceEntry[]> {
    return shop.api.get<PriceEntry[]>(path`/v1/items/${itemId}/price-history`, { signal });
}

// A price from now, or from the start of a later day (`effective_from`).
export function setItemPrice(shop: StoreScope, itemId: string, body: { unit_price_minor: bigint; effective_from?: string }): Promise<void> {
    return shop.api.post(path`/v1/items/${itemId}/price`, body);
}

export function loadPromotions(shop: StoreScope, includeRetired: boolean, signal?: AbortSignal): Promise<PromotionView[]> {
    return shop.api.get<PromotionView[]>(path`/v1/stores/${shop.storeCode}/promotions`, {
        query: { include_inactive: includeRetired ? 'true' : undefined },
        signal,
    });
}

export function savePromotion(shop: StoreScope, id: string | null, body: SavePromotion): Promise<PromotionView> {
    return id ? shop.api.put<PromotionView>(path`/v1/promotions/${id}`, body) : shop.api.post<PromotionView>(path`/v1/stores/${shop.storeCode}/promotions`, body);
}

export function retirePromotion(shop: StoreScope, id: string): Promise<PromotionView> {
    return shop.api.post<PromotionView>(path`/v1/promotions/${id}/retire`);
}

// An import waits on the store's check of every row; a dry run writes nothing.
export function importItems(shop: StoreScope, rows: readonly SaveItem[], dryRun: boolean): Promise<ImportReport> {
    return shop.api.post<ImportReport>(path`/v1/stores/${shop.storeCode}/items/import`, { rows, dry_run: dryRun }, { timeoutMs: 120_000 });
}
