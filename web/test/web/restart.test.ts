// A window closed while the store server was down: the bill settled then stays in the web view's
// outbox, and the next start sends it; the store holds it once.

import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { afterAll, describe, expect, it } from 'vitest';
import { CHROMIUM, CHROMIUM_ARGS, type PageServer, serveDist } from './support/page';
import { demoSeller, openSale, payCash, scan, sellerConfig } from './support/sale';
import { type RunningStore, startStore, storeJson } from './support/store';
import { installTill } from './support/till';
import { scaled } from './support/limits';

describe('a closed window', () => {
    const dataDir = mkdtempSync(join(tmpdir(), 'tarvenel-outbox-store-'));
    const profile = mkdtempSync(join(tmpdir(), 'tarvenel-outbox-profile-'));
    let store: RunningStore | null = null;
    let pages: PageServer | null = null;
    afterAll(async () => {
        await store?.stop();
        await pages?.close();
        rmSync(dataDir, { recursive: true, force: true });
        rmSync(profile, { recursive: true, force: true });
    });

    // The same web view storage on every start, as the till window keeps it.
    const startWindow = async (config: Parameters<typeof installTill>[1]) => {
        const context = await chromium.launchPersistentContext(profile, {
            executablePath: CHROMIUM,
            headless: true,
            args: CHROMIUM_ARGS,
        });
        const page = context.pages()[0] ?? (await context.newPage());
        await installTill(page, config);
        await page.goto(pages!.url + '/index.html');
        await openSale(page);
        return { context, page };
    };

    it('keeps a bill settled while the store was down and sends it once on the next start', async () => {
        pages = await serveDist();
        store = await startStore({ dataDir, keepData: true, trust: pages.url });
        const port = store.port;
        const seller = await demoSeller(store);
        const code = seller.shop.store_code;
        const config = { ...sellerConfig(seller), connection: { url: store.url, standalone: true, error: null } };

        const first = await startWindow(config);
        await scan(first.page, '5901234500147');
        await expect.poll(() => first.page.getByLabel('Total').textContent()).toBe('24.00');
        await store.stop();
        await payCash(first.page, '24.00');
        await expect.poll(() => first.page.getByLabel('Bills waiting to be sent').textContent()).toBe('1');
        await expect.poll(() => first.page.getByLabel('Bill number').textContent()).toBe('waiting to be sent');
        await first.context.close();

        store = await startStore({ dataDir, port, keepData: true, trust: pages.url });
        const again = await startWindow(config);
        await expect.poll(() => again.page.getByLabel('Bills waiting to be sent').textContent(), { timeout: scaled(30_000) }).toBe('0');
        const year = String(new Date().getFullYear()).slice(2);
        const series = await storeJson<{ next_sequence: number }>(store, 'GET', `/v1/tills/${code}/01/series?fiscal_year=${year}`, undefined, seller.token);
        expect(series.next_sequence).toBe(2);
        const bill = await storeJson(store, 'GET', `/v1/bills/${code}01-${year}-000001`, undefined, seller.token);
        expect(bill).toMatchObject({ payable_minor: 2400, lines: [{ description: 'White bread loaf' }] });
        await again.context.close();
    });
});
