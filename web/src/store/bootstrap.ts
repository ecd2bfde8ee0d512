// The store's bootstrap (GET /v1/stores/{code}/bootstrap): the catalogue the till sells from and
// the business profile that heads its receipts. The till keeps the last copy it fetched, as the
// text the store sent and the moment it came, so it can sell from it while the store server
// cannot be reached; a copy older than a day is said to be stale.

import type { Catalogue } from '../pricing/feed';
import { path, StoreError, type StoreApi } from './api';
import { shaped } from './shape';
import { cacheGet, cachePut } from './cache';
import { logQuietly } from './commands';
import { JsonError, parseJson } from './json';
import { errorText } from '../errors';

export interface Address {
    line1: string;
    line2: string;
    city: string;
    postcode: string;
}

export interface ReceiptLayout {
    logo: boolean;
    tagline: boolean;
    contact: boolean;
    cashier: boolean;
    time_of_day: boolean;
    item_tax_tags: boolean;
    tax_breakup: boolean;
    amount_in_words: boolean;
    payments: boolean;
    terms: string[];
}

export interface BusinessProfile {
    store_code: string;
    store_name: string;
    legal_name: string;
    trade_name: string;
    address: Address;
    phone: string;
    email: string;
    website: string;
    tagline: string;
    footer: string[];
    layout: ReceiptLayout;
    invoice_prefix: string;
    invoice_digits: number;
    registrations: { label: string; value: string }[];
    logo_data_url: string | null;
    logo_updated_at: string | null;
}

export interface TillBootstrap {
    catalogue: Catalogue;
    business: BusinessProfile;
}

export interface CachedBootstrap {
    storeCode: string;
    fetchedAt: number; // ms since the epoch, the till's clock
    feed: TillBootstrap;
}

export const STALE_AFTER_MS = 24 * 60 * 60 * 1000;
// A large catalogue takes a while to build and send; the usual limit would cut it off.
export const BOOTSTRAP_TIMEOUT_MS = 120_000;

interface Stored {
    storeCode: string;
    fetchedAt: number;
    text: string;
}

function cacheKey(baseUrl: string, storeCode: string): string {
    return `${baseUrl}|${storeCode}`;
}

export function isStale(fetchedAt: number, now: number): boolean {
    return now - fetchedAt > STALE_AFTER_MS;
}

// The feed as the till reads it: a catalogue and a business profile.
function bootstrapOf(value: unknown): TillBootstrap {
    const feed = shaped<TillBootstrap>(value, 'bootstrap', { catalogue: 'object', business: 'object' });
    shaped(feed.catalogue, 'catalogue', { store: 'object', tax_classes: 'array', items: 'array', promotions: 'array' });
    return feed;
}

// Fetches the feed and keeps it before answering: what the till shows is what it would find
// again after a restart. A copy that cannot be kept is still answered, and the failure logged.
export async function fetchBootstrap(client: StoreApi, storeCode: string, now = Date.now()): Promise<CachedBootstrap> {
    const blob = await client.blob('GET', path`/v1/stores/${storeCode}/bootstrap`, { timeoutMs: BOOTSTRAP_TIMEOUT_MS });
    const text = await blob.text();
    let feed: TillBootstrap;
    try {
        feed = bootstrapOf(parseJson(text));
    } catch (error) {
        if (!(error instanceof JsonError)) throw error;
        throw new StoreError('unreadable', `the store server at ${client.baseUrl} answered something this till cannot read`);
    }
    try {
        await cachePut('bootstrap', cacheKey(client.baseUrl, storeCode), { storeCode, fetchedAt: now, text } satisfies Stored);
    } catch (error) {
        logQuietly('warn', 'catalogue.not_kept', errorText(error));
    }
    return { storeCode, fetchedAt: now, feed };
}

export async function cachedBootstrap(baseUrl: string, storeCode: string): Promise<CachedBootstrap | null> {
    let stored: Stored | null;
    try {
        stored = await cacheGet<Stored>('bootstrap', cacheKey(baseUrl, storeCode));
    } catch {
        return null;
    }
    if (!stored || typeof stored.text !== 'string' || typeof stored.fetchedAt !== 'number') return null;
    try {
        return { storeCode: stored.storeCode, fetchedAt: stored.fetchedAt, feed: bootstrapOf(parseJson(stored.text)) };
    } catch {
        return null; // a damaged copy is no copy
    }
}
