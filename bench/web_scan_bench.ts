// Scan to line painted in the real interface: the built page in headless Chromium on the sale
// screen, its catalogue of 20,000 or 300,000 items from the real store server on loopback, codes
// entered in the scan field with Enter, each timed from the key to the painted frame that shows
// the new line (frames at the display's pace; web_scan_loop.ts).
// Median and 99th percentile over the scans, against the limits of 16 ms and 50 ms for the
// median and twice those for the 99th percentile.
//
//   vite-node ../bench/web_scan_bench.ts [scans]     (from web/)

import { bundled, launch, openSale, pages, scanLine, shopStore } from './web_sale_bench_lib';

const scans = Number(process.argv[2] ?? 1000);
const sizes = [
    { items: 20_000, limitMs: 16 },
    { items: 300_000, limitMs: 50 },
];

const script = await bundled('web_scan_loop.ts', 'Scan');
const chrome = await launch();
const site = await pages();
const shop = await shopStore(site.url);
try {
    console.log(`scan to line painted in Chromium ${chrome.browser.version()}, ${scans} scans a size, against the real store server`);
    for (const { items, limitMs } of sizes) {
        shop.grow(items);
        const { context, page } = await openSale(chrome, site, shop);
        await page.evaluate(script);
        const times = await page.evaluate(({ items, scans }) => (window as any).Scan.scanLoop(items, scans), { items, scans });
        console.log(scanLine(items, limitMs, times));
        await context.close();
    }
} finally {
    await chrome.close();
    await site.close();
    await shop.stop();
}
