// The reads several back-office pages share: categories, tax classes, one item, the stock.

import { resolveCode } from '../pricing/barcode';
import { catalogueIndex } from '../catalogue/catalogue';
import { path } from '../store/api';
import { getRows, type JsonRows } from '../store/rows';
import type { Choice } from '../ui/Field';
import type { Shop } from './shop';
import type { CategoryView, ItemListing, StockPosition, TaxClassListing } from '../store/items';

export function loadCategories(shop: Shop, includeRetired: boolean, signal?: AbortSignal): Promise<CategoryView[]> {
    return shop.api.get<CategoryView[]>(path`/v1/stores/${shop.storeCode}/categories`, {
        query: { include_inactive: includeRetired ? 'true' : undefined },
        signal,
    });
}

export function loadTaxClasses(shop: Shop, signal?: AbortSignal): Promise<TaxClassListing[]> {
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

export function loadItems(shop: Shop, query: ItemQuery, signal?: AbortSignal): Promise<ItemListing[]> {
    return shop.api.get<ItemListing[]>(path`/v1/stores/${shop.storeCode}/items`, { query: itemQuery(query), signal });
}

// The same list for a screen of it: each row read when it comes into view.
export function loadItemRows(shop: Shop, query: ItemQuery, signal?: AbortSignal): Promise<JsonRows<ItemListing>> {
    return getRows<ItemListing>(shop.api, path`/v1/stores/${shop.storeCode}/items`, { query: itemQuery(query), signal });
}

// The list's search is a LIKE pattern in which % and _ are wildcards and a backslash takes the
// next character as it is: a code looked up by its own text is escaped, so it finds itself.
export function literalPattern(text: string): string {
    return text.replace(/[\\%_]/g, (c) => `\\${c}`);
}

// The store has no read of one item: the list, searched for its SKU, holds it.
export async function loadItem(shop: Shop, id: string, sku: string, signal?: AbortSignal): Promise<ItemListing> {
    const found = await loadItems(shop, { q: literalPattern(sku), includeRetired: true }, signal);
    const item = found.find((i) => i.id === id);
    if (!item) throw new Error(`item '${sku}' not found`);
    return item;
}

// What a typed code names among the store's items, retired ones too: the SKU as it is stored,
// or as typed in another case when only one item has it so, or a barcode or short code.
export async function findItemByCode(shop: Shop, code: string, signal?: AbortSignal): Promise<ItemListing | null> {
    const typed = code.trim();
    if (typed === '') return null;
    const found = await loadItems(shop, { q: literalPattern(typed), includeRetired: true }, signal);
    const exact = found.find((i) => i.sku === typed);
    if (exact) return exact;
    const folded = found.filter((i) => i.sku.toUpperCase() === typed.toUpperCase());
    if (folded.length === 1) return folded[0]!;
    return found.find((i) => i.barcodes.includes(typed)) ?? null;
}

// The most positions the store answers at once (the lowest on hand first).
export const STOCK_LIST_LIMIT = 2000;

export function loadStock(shop: Shop, signal?: AbortSignal): Promise<StockPosition[]> {
    return shop.api.get<StockPosition[]>(path`/v1/stores/${shop.storeCode}/stock`, { query: { limit: STOCK_LIST_LIMIT }, signal });
}

// What is on hand of these items. The position list is whole below its limit (an item missing
// from it never moved: 0); past it, the items it left out are asked one by one.
export async function onHandOf(shop: Shop, skus: readonly string[], signal?: AbortSignal): Promise<Map<string, bigint>> {
    const all = await loadStock(shop, signal);
    const out = new Map(all.map((p) => [p.sku, p.on_hand_milli]));
    const missing = skus.filter((sku) => !out.has(sku));
    if (all.length < STOCK_LIST_LIMIT) {
        for (const sku of missing) out.set(sku, 0n);
        return out;
    }
    for (const sku of missing) {
        const h = await shop.api.get<{ on_hand_milli: bigint }>(path`/v1/stores/${shop.storeCode}/stock/${sku}/movements`, {
            query: { limit: 1 },
            signal,
        });
        out.set(sku, h.on_hand_milli);
    }
    return out;
}

export function categoryChoices(categories: readonly CategoryView[], first: Choice[]): Choice[] {
    return [
        ...first,
        ...categories.map((c) => ({ value: c.code, label: c.active ? c.name : `${c.name} (retired)` })),
    ];
}

export interface Scanned {
    sku: string;
    name: string;
    uom: string;
    // What a weighed code carries, in thousandths of the item's unit.
    qtyMilli?: bigint;
}

// A scanned or typed code: through the till's catalogue first (barcodes, weighed codes, short
// codes), then the store's items by SKU, which also finds what the till does not sell (retired,
// unpriced, just created). A code that is no item's answers the catalogue's text.
export async function scanItem(shop: Shop, code: string, signal?: AbortSignal): Promise<Scanned> {
    const typed = code.trim();
    const index = catalogueIndex.value;
    let miss = `nothing in the catalogue has the code ${typed}`;
    if (index) {
        const r = resolveCode(index, typed);
        if (r.ok) {
            const out: Scanned = { sku: r.item.sku, name: r.item.name, uom: r.item.uom };
            if (r.qtyMilli !== undefined) out.qtyMilli = r.qtyMilli;
            return out;
        }
        miss = r.error;
        // A code read wrongly is not looked for further: the person scans again.
        if (!r.error.startsWith('nothing in the catalogue')) throw new Error(r.error);
    }
    const item = await findItemByCode(shop, typed, signal);
    if (!item) throw new Error(miss);
    return { sku: item.sku, name: item.name, uom: item.uom };
}
