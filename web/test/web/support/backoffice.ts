// A page signed in to the demo shop's back office, and the store's own answers a test compares
// the screens with.

import type { Page } from 'playwright-core';
import type { Bed } from './bed';
import { loadModule, type Till } from './page';
import { storeJson, type ProvisionedShop } from './store';

export interface BackOffice {
    till: Till;
    page: Page;
    token: string;
    // The store's answer to a GET, as a test would ask it (plain JSON).
    get<T = any>(path: string): Promise<T>;
    post<T = any>(path: string, body: unknown): Promise<T>;
    // What the till's catalogue sells a code as: { sku, unit_price_minor } or the till's text.
    tillSells(code: string): Promise<{ sku: string; unit_price_minor: string } | string>;
    refreshTill(): Promise<boolean>;
}

export async function openBackOffice(bed: Bed, shop: ProvisionedShop, login = 'manager', screen = 'home'): Promise<BackOffice> {
    const account = shop.demo_accounts.find((a) => a.username === login);
    if (!account) throw new Error(`the demo shop has no account ${login}`);
    const reply = await storeJson(bed.store, 'POST', '/v1/auth/sign-in', {
        store_code: shop.store_code,
        till_code: shop.till_code,
        identifier: account.username,
        password: account.secret,
    });
    const till = await bed.open();
    await loadModule(till.page, 'test/web/support/signed-in.tsx', 'SignedIn');
    await till.page.evaluate(
        ([url, code, who, r, s]) => (window as any).SignedIn.open(url, code, who, r, s),
        [bed.store.url, shop.store_code, login, reply, screen] as const,
    );
    return {
        till,
        page: till.page,
        token: reply.token,
        get: (path) => storeJson(bed.store, 'GET', path, undefined, reply.token),
        post: (path, body) => storeJson(bed.store, 'POST', path, body, reply.token),
        tillSells: (code) => till.page.evaluate((c) => (window as any).SignedIn.tillSells(c), code),
        refreshTill: () => till.page.evaluate((c) => (window as any).SignedIn.refreshTill(c), shop.store_code),
    };
}
