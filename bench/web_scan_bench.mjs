// Scan to line painted in the real interface: the built page in headless Chromium on the sale
// screen, its catalogue of 20,000 or 300,000 items fed by a stand-in store on loopback, codes typed
// into the scan field with Enter, each timed from the key to the frame that shows the new line.
// Baskets of up to 60 lines, held between (untimed). Median over the scans, against the limits
// of 16 ms and 50 ms.
//
//   node bench/web_scan_bench.mjs [scans]

import { codeOf, launch, openSale, pages, standInStore } from './web_sale_bench_lib.mjs';

const scans = Number(process.argv[2] ?? 1000);
const sizes = [
    { items: 20_000, limitMs: 16 },
    { items: 300_000, limitMs: 50 },
];
const browser = await launch();
const site = await pages();
try {
    console.log(`scan to line painted in Chromium ${browser.version()}, median of ${scans} scans`);
    for (const { items, limitMs } of sizes) {
        const store = await standInStore(items);
        const { context, page } = await openSale(browser, site, store);
        // The catalogue is in once a scan of its last item is known.
        const last = codeOf(items - 1);
        const { out: times, dom } = await page.evaluate(async ({ items, scans, last }) => {
            const input = document.getElementById('sale-scan');
            // The lines' table is there while the basket holds a line (an empty basket shows the
            // last sale in its place).
            const basket = document.querySelector('section[aria-label="Basket"]');
            const count = () => document.querySelector('table[aria-label="Lines"] tbody')?.rows.length ?? 0;
            const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
            const enter = (code) => {
                setValue.call(input, code);
                input.dispatchEvent(new Event('input', { bubbles: true }));
                input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
            };
            let committedAt = 0;
            const painted = (rows) => new Promise((done) => {
                const check = () => count() === rows;
                if (check()) return requestAnimationFrame(() => done());
                const seen = new MutationObserver(() => {
                    if (!check()) return;
                    seen.disconnect();
                    committedAt = performance.now();
                    requestAnimationFrame(() => done());
                });
                seen.observe(basket, { childList: true, subtree: true });
            });
            for (let tries = 0; tries < 600; tries++) {
                enter(last);
                await new Promise((r) => setTimeout(r, 100));
                if (count() > 0) break;
            }
            // Baskets of up to BASKET lines, each held (untimed) before the next is rung up.
            const BASKET = 60;
            const holdButton = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Hold sale');
            const out = [];
            const dom = [];
            let seed = 12345;
            let previous = null;
            for (let i = 0; i < scans; i++) {
                const lines = count();
                if (lines >= BASKET) {
                    holdButton.click();
                    await painted(0);
                }
                // The same item twice running adds to its line instead of making one: each scan
                // here is of another item than the one before.
                let code;
                do {
                    seed = (seed * 1103515245 + 12345) % 2147483648;
                    code = String(6000000000000 + (seed % items) * 2);
                } while (code === previous);
                previous = code;
                const before = count();
                const start = performance.now();
                enter(code);
                await painted(before + 1);
                out.push(performance.now() - start);
                dom.push(committedAt - start);
            }
            return { out, dom };
        }, { items, scans, last });
        times.sort((a, b) => a - b);
        dom.sort((a, b) => a - b);
        const median = times[Math.floor(times.length / 2)];
        const p95 = times[Math.floor(times.length * 0.95)];
        console.log(`${String(items).padStart(8)} items: median ${median.toFixed(1).padStart(6)} ms = ${(median / limitMs).toFixed(2)} of the ${limitMs} ms limit (goal <= 1.00); 95th percentile ${p95.toFixed(1)} ms; the line in the page after ${dom[Math.floor(dom.length / 2)].toFixed(1)} ms (median), the rest waits for the frame`);
        await context.close();
        store.server.close();
    }
} finally {
    await browser.close();
    site.server.close();
}
