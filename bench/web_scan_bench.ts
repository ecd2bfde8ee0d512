// Scan to line painted in the real interface: the built page in headless Chromium on the sale
// screen, its catalogue of 20,000 or 300,000 items from the real store server on loopback, codes
// entered in the scan field with Enter, each timed from the key to the painted frame that shows
// the new line (frames at the display's pace). Baskets of up to 60 lines, held between (untimed).
// Median and 99th percentile over the scans, against the limits of 16 ms and 50 ms for the
// median and twice those for the 99th percentile.
//
//   vite-node ../bench/web_scan_bench.ts [scans]     (from web/)

import { loadavg } from 'node:os';
import { AFTER_PAINT, codeOf, launch, openSale, pages, quantile, shopStore } from './web_sale_bench_lib';

const scans = Number(process.argv[2] ?? 1000);
const sizes = [
    { items: 20_000, limitMs: 16 },
    { items: 300_000, limitMs: 50 },
];

const chrome = await launch();
const site = await pages();
const shop = await shopStore(site.url);
try {
    console.log(`scan to line painted in Chromium ${chrome.browser.version()}, ${scans} scans a size, against the real store server`);
    for (const { items, limitMs } of sizes) {
        shop.grow(items);
        const { context, page } = await openSale(chrome, site, shop);
        const last = codeOf(items - 1);
        const { painted, dom } = await page.evaluate(
            async ({ items, scans, last, afterPaint }) => {
                const nextPaint = eval(afterPaint) as () => Promise<number>;
                const input = document.getElementById('sale-scan') as HTMLInputElement;
                // The lines' table is there while the basket holds a line (an empty basket shows
                // the last sale in its place).
                const basket = document.querySelector('section[aria-label="Basket"]')!;
                const count = () => (document.querySelector('table[aria-label="Lines"] tbody') as HTMLTableSectionElement | null)?.rows.length ?? 0;
                const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
                const enter = (code: string) => {
                    setValue.call(input, code);
                    input.dispatchEvent(new Event('input', { bubbles: true }));
                    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
                };
                // When the document first shows `rows` lines, and when that frame is painted.
                const shown = (rows: number) =>
                    new Promise<{ dom: number; paint: number }>((done) => {
                        const reached = () => {
                            const dom = performance.now();
                            void nextPaint().then((paint) => done({ dom, paint }));
                        };
                        if (count() === rows) return reached();
                        const seen = new MutationObserver(() => {
                            if (count() !== rows) return;
                            seen.disconnect();
                            reached();
                        });
                        seen.observe(basket, { childList: true, subtree: true });
                    });
                // The catalogue is in once a scan of its last item makes a line.
                for (let tries = 0; count() === 0; tries++) {
                    if (tries > 1200) throw new Error('the catalogue never came in');
                    enter(last);
                    await new Promise((r) => setTimeout(r, 100));
                }
                const BASKET = 60;
                const hold = [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Hold sale')!;
                const painted: number[] = [];
                const dom: number[] = [];
                let seed = 12345;
                let previous = '';
                for (let i = 0; i < scans; i++) {
                    if (count() >= BASKET) {
                        hold.click();
                        await shown(0);
                    }
                    // The same item twice running adds to its line instead of making one: each
                    // scan here is of another item than the one before.
                    let code: string;
                    do {
                        seed = (seed * 1103515245 + 12345) % 2147483648;
                        code = String(6000000000000 + (seed % items) * 2);
                    } while (code === previous);
                    previous = code;
                    const before = count();
                    const start = performance.now();
                    enter(code);
                    const at = await shown(before + 1);
                    painted.push(at.paint - start);
                    dom.push(at.dom - start);
                }
                return { painted, dom };
            },
            { items, scans, last, afterPaint: AFTER_PAINT },
        );
        painted.sort((a, b) => a - b);
        dom.sort((a, b) => a - b);
        const median = quantile(painted, 0.5);
        const p99 = quantile(painted, 0.99);
        const load = loadavg().map((l) => l.toFixed(1)).join(' ');
        console.log(
            `${String(items).padStart(8)} items: median ${median.toFixed(1).padStart(5)} ms = ${(median / limitMs).toFixed(2)} of ${limitMs} ms; ` +
                `99th percentile ${p99.toFixed(1).padStart(5)} ms = ${(p99 / (2 * limitMs)).toFixed(2)} of ${2 * limitMs} ms (goal <= 1.00 each); ` +
                `the line in the document after ${quantile(dom, 0.5).toFixed(1)} ms (median), the rest waits for its frame (load ${load})`,
        );
        await context.close();
    }
} finally {
    await chrome.close();
    await site.close();
    await shop.stop();
}
