// The till's catalogue refresh in headless Chromium at 20,000 and 300,000 items from the real store
// server (the demo shop grown, web_sale_bench_lib.ts): the whole refresh a cashier waits for (the
// bootstrap fetched and read, parsed, kept in the page's records, indexed) and each step of it,
// the index's build against its limits of 100 ms and 1 s. Median of the runs, each in a fresh
// page on the page server's origin, which the store answers.
//
//   vite-node ../bench/web_catalogue_bench.ts [runs]     (from web/)

import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { DIST } from '../web/test/web/support/page';
import type { RefreshTimes } from './web_catalogue_refresh';
import { launch, pages, refreshLine, refreshScript, shopStore } from './web_sale_bench_lib';

const runs = Number(process.argv[2] ?? 5);
const sizes = [
    { items: 20_000, indexLimitMs: 100 },
    { items: 300_000, indexLimitMs: 1000 },
];

const script = await refreshScript();
const stylesheet = readdirSync(join(DIST, 'assets')).find((f) => f.endsWith('.css'))!;
const chrome = await launch();
const site = await pages();
const shop = await shopStore(site.url);
try {
    console.log(`the catalogue refresh in Chromium ${chrome.browser.version()} from the real store server, median of ${runs} runs`);
    for (const { items, indexLimitMs } of sizes) {
        shop.grow(items);
        const all: RefreshTimes[] = [];
        for (let r = 0; r < runs; r++) {
            const context = await chrome.browser.newContext();
            const page = await context.newPage();
            // A page of the page server's origin that runs nothing of its own: its stylesheet.
            await page.goto(`${site.url}/assets/${stylesheet}`);
            await page.evaluate(script);
            all.push(await page.evaluate(({ url }) => (window as any).Refresh.timeRefresh(url, 'QBN'), { url: shop.store.url }));
            await context.close();
        }
        console.log(refreshLine(all, indexLimitMs));
    }
} finally {
    await chrome.close();
    await site.close();
    await shop.stop();
}
