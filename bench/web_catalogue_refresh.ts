// In the page: the till's refresh of its catalogue as a cashier waits for it, step by step, on the
// till's own modules: the bootstrap fetched from the store and read as text, the text parsed, the
// copy kept in the page's records (IndexedDB, committed for good), the index built. Then the
// whole refresh as the till runs it (fetchBootstrap, then the index), which is the figure.

import { CatalogueIndex } from '../web/src/pricing/catalogue';
import { StoreApi, path } from '../web/src/store/api';
import { BOOTSTRAP_TIMEOUT_MS, fetchBootstrap } from '../web/src/store/bootstrap';
import { cachePut } from '../web/src/store/cache';
import { parseJson } from '../web/src/store/json';

export interface RefreshTimes {
    fetch_ms: number;
    parse_ms: number;
    keep_ms: number;
    index_ms: number;
    whole_ms: number;
    items: number;
    megabytes: number;
}

export async function timeRefresh(storeUrl: string, storeCode: string): Promise<RefreshTimes> {
    const client = new StoreApi(storeUrl);
    let at = performance.now();
    const lap = () => {
        const now = performance.now();
        const ms = now - at;
        at = now;
        return ms;
    };
    const text = await (await client.blob('GET', path`/v1/stores/${storeCode}/bootstrap`, { timeoutMs: BOOTSTRAP_TIMEOUT_MS })).text();
    const fetch_ms = lap();
    const feed = parseJson(text) as { catalogue: ConstructorParameters<typeof CatalogueIndex>[0] };
    const parse_ms = lap();
    await cachePut('bootstrap', `bench|${storeCode}`, { storeCode, fetchedAt: Date.now(), text });
    const keep_ms = lap();
    const index = new CatalogueIndex(feed.catalogue);
    const index_ms = lap();
    const whole = await fetchBootstrap(client, storeCode);
    const wholeIndex = new CatalogueIndex(whole.feed.catalogue);
    const whole_ms = lap();
    if (wholeIndex.size !== index.size) throw new Error('the two refreshes indexed different catalogues');
    return { fetch_ms, parse_ms, keep_ms, index_ms, whole_ms, items: index.size, megabytes: text.length / 1e6 };
}
