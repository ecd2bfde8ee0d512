// A till signed in through its own sign-in screen, on its home or on a page of the back office,
// and the store's own answers a test compares the screens with.

import type { Locator, Page } from 'playwright-core';
import { expect } from 'vitest';
import type { Bed } from './bed';
import { loadModule, type Till } from './page';
import type { TillConfig } from './till';
import { provisionDemo, signIn, storeJson, type ProvisionedShop, type RunningStore } from './store';

export interface BackOffice {
    till: Till;
    page: Page;
    // The store's answer, asked as a test would (plain JSON, the same account's session).
    get<T = any>(path: string): Promise<T>;
    post<T = any>(path: string, body: unknown): Promise<T>;
    // What the till's kept catalogue sells a code as: { sku, unit_price_minor } or its text.
    tillSells(code: string): Promise<{ sku: string; unit_price_minor: string } | string>;
    // When the till's kept catalogue was fetched.
    tillFetchedAt(): Promise<number | null>;
    // Uncaught errors of the page (a refused request's console line is not one).
    pageErrors(): string[];
    // Goes to a page of the back office by its entry, through the home's menu when needed.
    goTo(entry: string): Promise<void>;
}

export async function openBackOffice(
    bed: Bed,
    shop: ProvisionedShop,
    login = 'manager',
    entry?: string,
    config: Partial<TillConfig> = {},
): Promise<BackOffice> {
    const account = shop.demo_accounts.find((a) => a.username === login);
    if (!account) throw new Error(`the demo shop has no account ${login}`);
    const till = await bed.open(config);
    const { page } = till;
    await page.getByRole('button', { name: 'Sign in', exact: true }).waitFor();
    await page.getByRole('button', { name: 'Use a password instead' }).click();
    await page.getByLabel('Badge or username', { exact: true }).fill(account.username);
    await page.getByLabel('Password', { exact: true }).fill(account.secret);
    await page.getByRole('button', { name: 'Sign in', exact: true }).click();
    await page.getByLabel('Signed in').waitFor();
    const token = await storeJson(bed.store, 'POST', '/v1/auth/sign-in', {
        store_code: shop.store_code,
        till_code: shop.till_code,
        identifier: account.username,
        password: account.secret,
    }).then((r) => r.token as string);
    await loadModule(page, 'test/web/support/till-catalogue.ts', 'TillCatalogue');
    const pages = page.getByRole('navigation', { name: 'Back office' });
    const bo: BackOffice = {
        till,
        page,
        get: (path) => storeJson(bed.store, 'GET', path, undefined, token),
        post: (path, body) => storeJson(bed.store, 'POST', path, body, token),
        tillSells: (code) =>
            page.evaluate(([url, store, c]) => (window as any).TillCatalogue.sells(url, store, c), [bed.store.url, shop.store_code, code] as const),
        tillFetchedAt: () => page.evaluate(([url, store]) => (window as any).TillCatalogue.fetchedAt(url, store), [bed.store.url, shop.store_code] as const),
        pageErrors: () => till.problems.filter((p) => p.startsWith('page error')),
        async goTo(name) {
            if ((await pages.count()) === 0) await page.getByRole('navigation', { name: 'Menu' }).getByRole('button', { name: 'Back office' }).click();
            await pages.getByRole('button', { name, exact: true }).click();
        },
    };
    if (entry) await bo.goTo(entry);
    return bo;
}

// Types into a list's search and waits for the search's answer: every row of the list then holds
// what was typed (as the list shows it, case aside). Until then the list still shows the rows of
// before the search, which a read would take or a click would hit as the new rows come in.
export async function search(page: Page, field: string, text: string, table: string): Promise<Locator> {
    await page.getByLabel(field).fill(text);
    const rows = page.getByRole('table', { name: table }).getByRole('row').filter({ hasNot: page.getByRole('columnheader') });
    const wanted = text.toLowerCase();
    await expect
        .poll(async () => {
            const shown = await rows.allInnerTexts();
            return shown.length > 0 && shown.every((row) => row.toLowerCase().includes(wanted));
        }, { message: `the rows of ${table} for "${text}"` })
        .toBe(true);
    return rows;
}

// The page a line of the home menu opens: from a page of the back office by its Home, from the
// sale by its Menu.
export async function openFromMenu(bo: BackOffice, line: string): Promise<void> {
    const home = bo.page
        .getByRole('navigation', { name: 'Back office' })
        .getByRole('button', { name: 'Home' })
        .or(bo.page.getByRole('button', { name: 'Menu', exact: true }));
    if ((await bo.page.getByRole('navigation', { name: 'Menu' }).count()) === 0) await home.first().click();
    await bo.page.getByRole('navigation', { name: 'Menu' }).getByRole('button', { name: line, exact: true }).click();
    await bo.page.getByRole('navigation', { name: 'Menu' }).waitFor({ state: 'detached' });
    await bo.page.getByRole('heading', { level: 1 }).waitFor();
}

// The demo shop installed on a bed's store, and its owner's session.
export async function ownedDemo(store: RunningStore): Promise<{ shop: ProvisionedShop; owner: string }> {
    const shop = await provisionDemo(store);
    const account = shop.demo_accounts.find((a) => a.username === 'owner')!;
    return { shop, owner: await signIn(store, shop.store_code, account.username, account.secret) };
}
