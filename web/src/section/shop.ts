// What every back-office page works with: the store's client, the signed-in store's code and its
// currency, and the pages the signed-in person may open.

import { api } from '../session/connection';
import { can, session } from '../session/session';
import { currency, refreshBootstrap } from '../catalogue/catalogue';
import type { StoreScope } from '../store/api';
import { menuFor, OFFICE_ENTRIES, type MenuEntry } from './menu';

export interface Shop extends StoreScope {
    currency: string;
}

// The routes of items, prices, categories, promotions, import and stock.
export const ITEM_RIGHTS = ['manage_items', 'manage_prices'];
// The store's ledger group: what stock was lost and what it cost.
export const COST_RIGHTS = ['view_cost'];

export const BACK_OFFICE_PAGES: MenuEntry[] = [
    { label: 'Items', screen: 'items', needs: ITEM_RIGHTS },
    { label: 'Categories', screen: 'categories', needs: ITEM_RIGHTS },
    { label: 'Tax classes', screen: 'tax-classes', needs: ITEM_RIGHTS },
    { label: 'Promotions', screen: 'promotions', needs: ITEM_RIGHTS },
    { label: 'Import items', screen: 'import', needs: ITEM_RIGHTS },
    { label: 'Stock', screen: 'stock', needs: ITEM_RIGHTS },
    { label: 'Stock movements', screen: 'stock-batch', needs: ITEM_RIGHTS },
    { label: 'Stocktake', screen: 'stocktake', needs: ITEM_RIGHTS },
    { label: 'Reorder', screen: 'reorder', needs: ITEM_RIGHTS },
    { label: 'Shrinkage', screen: 'shrinkage', needs: COST_RIGHTS },
    ...OFFICE_ENTRIES,
];

export function backOfficePages(): MenuEntry[] {
    return menuFor(can, BACK_OFFICE_PAGES);
}

export function currentShop(): Shop | null {
    const s = session.value;
    const client = api.value;
    if (!s || !client) return null;
    return { api: client, storeCode: s.storeCode, currency: currency.value ?? '' };
}

// After a change that the till's catalogue carries (an item, a price in force, a promotion), the
// till takes a fresh feed, so what was just saved sells at once. Its failure is shown by itself.
export function refreshTillCatalogue(shop: Shop): void {
    void refreshBootstrap(shop.storeCode);
}
