// The store's bootstrap this till sells from: its catalogue and business profile, with the index
// built over the catalogue. Fetched at every sign-in and by "Refresh catalogue", kept for the next
// start, and said to be old when it is past a day.

import { computed, signal } from '@preact/signals';
import { CatalogueIndex } from '../pricing/catalogue';
import { cachedBootstrap, fetchBootstrap, isStale, type CachedBootstrap } from '../store/bootstrap';
import { logQuietly } from '../store/commands';
import { banner, notify, withdraw } from '../ui/notices';
import { errorText } from '../errors';
import { api, storeClient } from '../session/connection';
import { offline } from '../session/offline';
import { formatInstant } from '../ui/dates';

export const bootstrap = signal<CachedBootstrap | null>(null);
// Built once per feed: a refreshed feed is a new value, and only that builds a new index.
export const catalogueIndex = computed(() => {
    const b = bootstrap.value;
    return b ? new CatalogueIndex(b.feed.catalogue) : null;
});
export const profile = computed(() => bootstrap.value?.feed.business ?? null);
export const currency = computed(() => bootstrap.value?.feed.catalogue.store.currency ?? null);

// When a copy was fetched, on the store's clock as every date the till shows.
function when(ms: number): string {
    return formatInstant(new Date(ms).toISOString());
}

export function fetchedWhen(b: CachedBootstrap): string {
    return when(b.fetchedAt);
}

export function checkStale(now = Date.now()): boolean {
    const b = bootstrap.value;
    const stale = b !== null && isStale(b.fetchedAt, now);
    if (stale) {
        banner('stale', `the catalogue on this till was fetched ${when(b.fetchedAt)}, more than a day ago: refresh it when the store server answers`);
    } else {
        withdraw('stale');
    }
    return stale;
}

// Falls back on the kept copy when the store cannot send one; true when the till has a catalogue.
export async function useCachedBootstrap(storeCode: string): Promise<boolean> {
    const c = api.value;
    const copy = c ? await cachedBootstrap(c.baseUrl, storeCode) : null;
    if (copy && bootstrap.value?.fetchedAt !== copy.fetchedAt) {
        bootstrap.value = copy;
        logQuietly('info', 'catalogue.kept', `${storeCode}: ${copy.feed.catalogue.items.length} items, fetched ${when(copy.fetchedAt)}`);
    }
    if (copy) checkStale();
    return copy !== null;
}

// A fresh copy from the store, kept for the next start. A failure leaves the copy the till has
// (or the kept one) in place and is shown.
export async function refreshBootstrap(storeCode: string): Promise<boolean> {
    try {
        const cached = await fetchBootstrap(storeClient(), storeCode);
        bootstrap.value = cached;
        offline.value = false;
        withdraw('offline');
        checkStale();
        logQuietly('info', 'catalogue.fetched', `${storeCode}: ${cached.feed.catalogue.items.length} items`);
        return true;
    } catch (error) {
        const text = errorText(error);
        logQuietly('warn', 'catalogue.not_fetched', text);
        notify(text, 'error');
        if (!bootstrap.value || bootstrap.value.storeCode !== storeCode) await useCachedBootstrap(storeCode);
        return false;
    }
}
