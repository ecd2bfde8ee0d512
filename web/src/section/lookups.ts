// What several back-office pages share beside the store's reads: a category choice, and a code
// scanned or typed found among the items.

import { resolveCode } from '../pricing/barcode';
import { catalogueIndex } from '../catalogue/catalogue';
import { findItemByCode, type CategoryView } from '../store/items';
import type { Choice } from '../ui/Field';
import type { Shop } from './shop';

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
