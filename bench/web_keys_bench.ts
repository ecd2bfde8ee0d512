// A sale by keyboard alone in the real interface: the built page in headless Chromium on the sale
// screen at 1366 × 768, the real store server on loopback with 20,000 items; a scanner's real key events
// ring up three items (the digits and Enter each), then F12 and Enter pay the exact cash. Counted:
// the keys pressed after the last scan's Enter until the change is on screen (limit 2: F12, Enter);
// timed: from that Enter's key event to the painted frame that shows the change (limit 100 ms: the
// change is known before the store answers). Median and slowest over the sales.
//
//   vite-node ../bench/web_keys_bench.ts [sales]     (from web/)

import { loadavg } from 'node:os';
import { bundled, codeOf, launch, openSale, pages, shopStore } from './web_sale_bench_lib';

const sales = Number(process.argv[2] ?? 50);
const ITEMS = 20_000;
const KEYS_LIMIT = 2;
const CHANGE_LIMIT_MS = 100;

const chrome = await launch();
const site = await pages();
const shop = await shopStore(site.url);
try {
    shop.grow(ITEMS);
    const { context, page } = await openSale(chrome, site, shop, { width: 1366, height: 768 });
    const lines = () => page.evaluate(() => document.querySelector('table[aria-label="Lines"] tbody')?.rows.length ?? 0);
    const scanByKeys = async (code: string) => {
        await page.keyboard.type(code);
        await page.keyboard.press('Enter');
    };
    // The catalogue is in once a scan of its last item makes a line; that sale is then paid off.
    for (let tries = 0; (await lines()) === 0; tries++) {
        if (tries > 600) throw new Error('the catalogue never came in');
        await scanByKeys(codeOf(ITEMS - 1));
        await page.waitForTimeout(100);
    }
    await page.keyboard.press('F12');
    await page.keyboard.press('Enter');
    await page.getByLabel('Change given').waitFor();

    // The Enter that pays, and the frame after the change is in the page.
    await page.evaluate(await bundled('web_scan_loop.ts', 'Scan'));
    await page.evaluate(() => {
        const nextPaint = (window as any).Scan.nextPaint as () => Promise<number>;
        const probe = ((window as any).__probe = { armed: false, enterAt: 0, changeAt: 0 });
        addEventListener(
            'keydown',
            (e) => {
                if (probe.armed && e.key === 'Enter' && document.querySelector('dialog[open]')) probe.enterAt = performance.now();
            },
            true,
        );
        new MutationObserver(() => {
            if (!probe.enterAt || probe.changeAt || !document.querySelector('output[aria-label="Change given"]')) return;
            probe.changeAt = -1;
            void nextPaint().then((at) => (probe.changeAt = at));
        }).observe(document.body, { childList: true, subtree: true, characterData: true });
    });

    const times = [];
    const keys = [];
    let item = 0;
    for (let s = 0; s < sales; s++) {
        for (let i = 0; i < 3; i++) {
            const before = await lines();
            await scanByKeys(codeOf((item = (item + 7919) % ITEMS)));
            await page.waitForFunction((n) => (document.querySelector('table[aria-label="Lines"] tbody')?.rows.length ?? 0) === n + 1, before);
        }
        await page.evaluate(() => Object.assign((window as any).__probe, { armed: true, enterAt: 0, changeAt: 0 }));
        let pressed = 0;
        for (const key of ['F12', 'Enter']) {
            await page.keyboard.press(key);
            pressed++;
        }
        await page.waitForFunction(() => (window as any).__probe.changeAt > 0, undefined, { timeout: 10_000 });
        const { enterAt, changeAt } = await page.evaluate(() => (window as any).__probe);
        const change = await page.getByLabel('Change given').textContent();
        if (change !== '0.00') throw new Error(`exact cash gave a change of ${change}`);
        await page.evaluate(() => ((window as any).__probe.armed = false));
        keys.push(pressed);
        times.push(changeAt - enterAt);
    }
    await context.close();
    times.sort((a, b) => a - b);
    const median = times[Math.floor(times.length / 2)];
    const slowest = times[times.length - 1];
    const most = Math.max(...keys);
    const load = loadavg().map((l) => l.toFixed(1)).join(' ');
    console.log(`a sale by keyboard in Chromium ${chrome.browser.version()}, ${sales} sales of three scans paid in exact cash, ${ITEMS} items (load ${load})`);
    console.log(`keys after the last scan's Enter: ${most} = ${(most / KEYS_LIMIT).toFixed(2)} of the ${KEYS_LIMIT} allowed (goal <= 1.00)`);
    console.log(`Enter to the change on screen: median ${median.toFixed(1)} ms = ${(median / CHANGE_LIMIT_MS).toFixed(2)} of the ${CHANGE_LIMIT_MS} ms limit; slowest ${slowest.toFixed(1)} ms = ${(slowest / CHANGE_LIMIT_MS).toFixed(2)} (goal <= 1.00)`);
} finally {
    await chrome.close();
    await site.close();
    await shop.stop();
}
