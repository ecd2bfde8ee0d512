// What the till sells from: the bootstrap it keeps (the copy each refresh writes), indexed as the
// till indexes it, and what a scanned code names in it.

import { resolveCode } from '../../../src/pricing/barcode';
import { CatalogueIndex } from '../../../src/pricing/catalogue';
import { cachedBootstrap } from '../../../src/store/bootstrap';

export async function sells(baseUrl: string, storeCode: string, code: string): Promise<{ sku: string; unit_price_minor: string } | string> {
    const kept = await cachedBootstrap(baseUrl, storeCode);
    if (!kept) return 'no catalogue kept';
    const r = resolveCode(new CatalogueIndex(kept.feed.catalogue), code);
    return r.ok ? { sku: r.item.sku, unit_price_minor: r.item.unit_price_minor.toString() } : r.error;
}

// When the kept copy was fetched (ms since the epoch), or null without one.
export async function fetchedAt(baseUrl: string, storeCode: string): Promise<number | null> {
    return (await cachedBootstrap(baseUrl, storeCode))?.fetchedAt ?? null;
}
