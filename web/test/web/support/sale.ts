// A demo shop ready to sell: the cashier signed in at lane 01 with a shift open, and the page's
// storage holding that session as the till keeps it, so the page starts on the sale screen.

import type { Page } from 'playwright-core';
import { scaled } from './limits';
import { permissionCode } from '../../../src/session/permissions';
import type { TillConfig } from './till';
import { type ProvisionedShop, type RunningStore, provisionDemo, signIn, storeJson } from './store';

export interface Seller {
    shop: ProvisionedShop;
    token: string; // the cashier's
    ownerToken: string;
    shiftId: string;
    storage: Record<string, string>;
}

export const CASHIER = { badge: '101', pin: '1357' };
export const SUPERVISOR = { badge: '201', pin: '2580' };
export const OWNER = { login: 'owner', password: 'lagon4821' };

export async function demoSeller(store: RunningStore, who = CASHIER): Promise<Seller> {
    const setup = await storeJson<{ state: string; store_code: string | null }>(store, 'GET', '/v1/setup');
    const shop = setup.state === 'ready' ? await storeJson<ProvisionedShop>(store, 'GET', '/v1/setup') : await provisionDemo(store);
    const code = shop.store_code;
    const ownerToken = await signIn(store, code, OWNER.login, OWNER.password);
    const signedIn = await storeJson<{
        token: string;
        expires_at: string;
        user_id: string;
        display_name: string;
        role_code: string;
        role_name: string;
        permissions: string[];
    }>(store, 'POST', '/v1/auth/sign-in', { store_code: code, till_code: '01', identifier: who.badge, password: who.pin });
    let shift = await storeJson<{ shift_id: string } | null>(store, 'GET', `/v1/tills/${code}/01/open-shift`, undefined, signedIn.token);
    if (!shift) {
        shift = await storeJson<{ shift_id: string }>(store, 'POST', '/v1/shifts', {
            store_code: code,
            till_code: '01',
            cashier_name: signedIn.display_name,
            opening_float_minor: 100000,
        }, signedIn.token);
    }
    const current = await storeJson(store, 'GET', `/v1/tills/${code}/01/open-shift`, undefined, signedIn.token);
    const kept = {
        url: store.url,
        session: {
            token: signedIn.token,
            expiresAt: signedIn.expires_at,
            user: {
                id: signedIn.user_id,
                username: who.badge,
                displayName: signedIn.display_name,
                roleCode: signedIn.role_code,
                roleName: signedIn.role_name,
            },
            permissions: signedIn.permissions.map(permissionCode),
            storeCode: code,
            tillCode: '01',
        },
        shift: current,
    };
    return { shop, token: signedIn.token, ownerToken, shiftId: shift.shift_id, storage: { 'tarvenel.session': JSON.stringify(kept) } };
}

// The cashier on a shift of their own, fresh: its report counts only what the case does.
export async function freshShift(store: RunningStore): Promise<Seller> {
    const first = await demoSeller(store);
    await storeJson(store, 'POST', `/v1/shifts/${first.shiftId}/close`, { declared_minor: 0 }, first.token);
    return demoSeller(store);
}

export function sellerConfig(seller: Seller, extra: Partial<TillConfig> = {}): Partial<TillConfig> {
    return { ...extra, storage: { ...seller.storage, ...(extra.storage ?? {}) } };
}

// The kept session is taken up again at the start, which lands on home: the sale from its menu.
export async function openSale(page: Page): Promise<void> {
    await page.getByRole('button', { name: 'Sell' }).click();
    await page.getByLabel('Scan or type a code').waitFor();
}

export async function scan(page: Page, code: string): Promise<void> {
    const field = page.getByLabel('Scan or type a code');
    await field.fill(code);
    await field.press('Enter');
}

// Pays the basket in cash with the amount handed over, and waits for the store's number.
export async function payCash(page: Page, handed: string): Promise<void> {
    await page.getByRole('button', { name: 'Pay' }).click();
    await page.getByLabel('Amount handed over').fill(handed);
    await page.getByRole('button', { name: 'Complete sale' }).click();
}

// The store's number for the bill just completed, once the store has recorded it.
export async function billNumber(page: Page): Promise<string> {
    const label = page.getByLabel('Bill number');
    // Not vitest's poll: the benchmarks sell through this module too, outside any test runner.
    const until = Date.now() + scaled(20_000);
    for (;;) {
        const text = (await label.textContent()) ?? '';
        if (text && text !== 'waiting to be sent') return text;
        if (Date.now() > until) throw new Error(`the bill was not recorded: ${text}`);
        await page.waitForTimeout(100);
    }
}

// An entry of the till's menu, from any screen that shows the way back to it.
export async function menu(page: Page, entry: string): Promise<void> {
    await page.getByRole('button', { name: 'Menu' }).click();
    await page.getByRole('navigation', { name: 'Menu' }).getByRole('button', { name: entry }).click();
}
