// The catalogue the till keeps: with its store server stopped, a restarted till that still holds
// a live session and an open shift goes on with its copy and says it is offline; a copy over a
// day old is called stale; without an open shift it does not go on.

import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { useBed } from './support/bed';
import { provisionDemo, storeJson } from './support/store';

// Moves the kept catalogue's fetch time back, as if fetched that long ago.
function ageCatalogue(page: Page, ms: number): Promise<void> {
    return page.evaluate(
        (back) =>
            new Promise<void>((done, fail) => {
                const open = indexedDB.open('tarvenel');
                open.onerror = () => fail(open.error);
                open.onsuccess = () => {
                    const store = open.result.transaction('bootstrap', 'readwrite').objectStore('bootstrap');
                    const all = store.openCursor();
                    all.onsuccess = () => {
                        const cursor = all.result;
                        if (!cursor) return;
                        cursor.update({ ...cursor.value, fetchedAt: cursor.value.fetchedAt - back });
                        cursor.continue();
                    };
                    store.transaction.oncomplete = () => done();
                    store.transaction.onerror = () => fail(store.transaction.error);
                };
            }),
        ms,
    );
}

describe('the kept catalogue', () => {
    const bed = useBed();

    it('carries a restarted till through a stopped store server while its shift is open', async () => {
        const shop = await provisionDemo(bed.store);
        const cashier = shop.demo_accounts.find((a) => a.badge === '101')!;
        const session = await storeJson(bed.store, 'POST', '/v1/auth/sign-in', { store_code: 'QBN', identifier: '101', pin: cashier.secret });
        await storeJson(bed.store, 'POST', '/v1/shifts', { store_code: 'QBN', till_code: '01', cashier_name: cashier.name, opening_float_minor: 0 }, session.token);

        let till = await bed.open();
        await till.page.getByRole('button', { name: `${cashier.name}, cashier` }).click();
        await expect.poll(() => till.page.getByLabel('Catalogue').textContent()).toMatch(/^20 items, fetched /);
        await expect.poll(() => till.page.getByLabel('Shift').textContent()).toMatch(/^open since /);
        // With the store up, a restart takes the kept session up again: no second sign-in.
        till = await till.reopen();
        await expect.poll(() => till.page.getByLabel('Signed in').textContent()).toBe(`${cashier.name} (Cashier)`);
        expect((await till.record()).console.some((l) => l.endsWith(`info auth.resumed — ${cashier.name}`))).toBe(true);
        await ageCatalogue(till.page, 25 * 60 * 60 * 1000);

        await bed.store.stop();
        till = await till.reopen();
        const { page } = till;
        await expect.poll(() => page.getByLabel('Catalogue').textContent()).toMatch(/^20 items, fetched /);
        await expect.poll(() => page.getByLabel('Signed in').textContent()).toBe(`${cashier.name} (Cashier)`);
        await expect.poll(() => page.getByRole('status').filter({ hasText: 'Offline' }).count()).toBe(1);
        const banners = await page.getByRole('region', { name: 'Notices' }).getByRole('alert').allTextContents();
        expect(banners.some((t) => t.startsWith(`offline: cannot reach the store server at ${bed.store.url}.`))).toBe(true);
        expect(banners.some((t) => t.includes('more than a day ago'))).toBe(true);
        const lines = (await till.record()).console.join('\n');
        expect(lines).toContain(`warn till.offline — cannot reach the store server at ${bed.store.url}`);

        // Without an open shift there is nothing to go on with: the till says what is wrong.
        await page.evaluate(() => {
            const kept = JSON.parse(localStorage.getItem('tarvenel.session')!);
            localStorage.setItem('tarvenel.session', JSON.stringify({ ...kept, shift: null }));
        });
        till = await till.reopen();
        await expect
            .poll(() => till.page.getByLabel('Store server answers').textContent())
            .toBe(`cannot reach the store server at ${bed.store.url}`);
        await expect.poll(() => till.page.getByRole('button', { name: 'Retry' }).count()).toBe(1);
    });
});
