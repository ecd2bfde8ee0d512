// A bench of the page run in the till's own window (window_page_bench under its own X server) at
// 20,000 and 300,000 items from the real store server:
//   refresh   the catalogue refresh, whole and by step (web_catalogue_refresh.ts), the index's
//             build against its limits of 100 ms and 1 s; median of the runs
//   scan      scan to line painted on the sale screen (web_scan_loop.ts), the cashier's kept
//             session taken up at the start: median against 16 ms and 50 ms, the 99th
//             percentile against twice those
//
//   vite-node ../bench/web_window_bench.ts WINDOW_PAGE_BENCH refresh|scan [runs|scans]     (from web/)

import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { RefreshTimes } from './web_catalogue_refresh';
import { bundled, refreshLine, refreshScript, scanLine, shopStore } from './web_sale_bench_lib';

const [program, mode, countText] = process.argv.slice(2);
if (!program || (mode !== 'refresh' && mode !== 'scan')) throw new Error('usage: web_window_bench.ts WINDOW_PAGE_BENCH refresh|scan [count]');
const count = Number(countText ?? (mode === 'scan' ? 1000 : 3));
const sizes = [
    { items: 20_000, indexLimitMs: 100, scanLimitMs: 16 },
    { items: 300_000, indexLimitMs: 1000, scanLimitMs: 50 },
];

const work = mkdtempSync(join(tmpdir(), 'tarvenel-window-bench-'));
const script = join(work, 'module.js');
writeFileSync(script, mode === 'scan' ? await bundled('web_scan_loop.ts', 'Scan') : await refreshScript());
const shop = await shopStore();
// Each run's answer, one per line.
const inWindow = (storage: string, call: string, runs: number): unknown[] =>
    execFileSync('xvfb-run', ['-a', '-s', '-screen 0 1920x1080x24', program, shop.store.url, storage, script, call, String(runs)], {
        encoding: 'utf8',
        env: { ...process.env, WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1', NO_COLOR: '1', XDG_DATA_HOME: join(work, 'data'), XDG_CACHE_HOME: join(work, 'cache') },
        maxBuffer: 1 << 24,
    })
        .split('\n')
        .filter((line) => line.startsWith('run='))
        .map((line) => JSON.parse(line.slice(4)));
try {
    console.log(
        mode === 'scan'
            ? `scan to line painted in the till's window (WebKitGTK), ${count} scans a size, against the real store server`
            : `the catalogue refresh in the till's window (WebKitGTK) from the real store server, median of ${count} runs`,
    );
    // The cashier signed in once: a sign-in after the catalogue's growth can meet the store's
    // keep-alive connection closing.
    const storage = mode === 'scan' ? JSON.stringify(await shop.seller()) : '-';
    for (const { items, indexLimitMs, scanLimitMs } of sizes) {
        shop.grow(items);
        if (mode === 'scan') {
            const [times] = inWindow(storage, `await window.Scan.toSale();\nreturn await window.Scan.scanLoop(${items}, ${count});`, 1) as {
                painted: number[];
                dom: number[];
                frame: number[];
            }[];
            console.log(scanLine(items, scanLimitMs, times!));
        } else {
            const all = inWindow('-', `return await window.Refresh.timeRefresh(${JSON.stringify(shop.store.url)}, 'QBN');`, count) as RefreshTimes[];
            console.log(refreshLine(all, indexLimitMs));
        }
    }
} finally {
    await shop.stop();
    rmSync(work, { recursive: true, force: true });
}
