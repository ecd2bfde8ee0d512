// The reads of purchases that several pages share.

import { path } from '../../store/api';
import { literalPattern } from '../../section/lookups';
import type { Shop } from '../../section/shop';
import type { PurchaseReturnRow, PurchaseView } from '../../store/purchases';

export function loadPurchases(shop: Shop, query: { status?: string; q?: string }, signal?: AbortSignal): Promise<PurchaseView[]> {
    return shop.api.get<PurchaseView[]>(path`/v1/stores/${shop.storeCode}/purchases`, {
        query: { status: query.status || undefined, q: query.q?.trim() ? query.q : undefined },
        signal,
    });
}

// The returns raised against one purchase: the store's list searched by the purchase's number
// (which every one of them carries), kept to that purchase.
export async function loadReturnsOf(shop: Shop, purchase: { id: string; number: string }, signal?: AbortSignal): Promise<PurchaseReturnRow[]> {
    const found = await shop.api.get<PurchaseReturnRow[]>(path`/v1/stores/${shop.storeCode}/purchase-returns`, {
        query: { q: literalPattern(purchase.number), limit: 500 },
        signal,
    });
    return found.filter((r) => r.purchase_id === purchase.id);
}
