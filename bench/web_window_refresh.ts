// The till's catalogue refresh in the till's own window (window_refresh_bench under its own X
// server) at 20,000 and 300,000 items from the real store server: the whole refresh and its steps,
// the index's build against its limits of 100 ms and 1 s. Median of the runs.
//
//   vite-node ../bench/web_window_refresh.ts WINDOW_REFRESH_BENCH [runs]     (from web/)

import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { RefreshTimes } from './web_catalogue_refresh';
import { refreshLine, refreshScript, shopStore } from './web_sale_bench_lib';

const [program, runsText] = process.argv.slice(2);
if (!program) throw new Error('usage: web_window_refresh.ts WINDOW_REFRESH_BENCH [runs]');
const runs = Number(runsText ?? 3);
const sizes = [
    { items: 20_000, indexLimitMs: 100 },
    { items: 300_000, indexLimitMs: 1000 },
];

const work = mkdtempSync(join(tmpdir(), 'tarvenel-window-refresh-'));
const script = join(work, 'refresh.js');
writeFileSync(script, await refreshScript());
const shop = await shopStore();
try {
    console.log(`the catalogue refresh in the till's window (WebKitGTK) from the real store server, median of ${runs} runs`);
    for (const { items, indexLimitMs } of sizes) {
        shop.grow(items);
        const output = execFileSync('xvfb-run', ['-a', '-s', '-screen 0 1920x1080x24', program, shop.store.url, 'QBN', script, String(runs)], {
            encoding: 'utf8',
            env: { ...process.env, WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1', NO_COLOR: '1', XDG_DATA_HOME: join(work, 'data'), XDG_CACHE_HOME: join(work, 'cache') },
            maxBuffer: 1 << 24,
        });
        const all = output
            .split('\n')
            .filter((line) => line.startsWith('run='))
            .map((line) => JSON.parse(line.slice(4)) as RefreshTimes);
        console.log(refreshLine(all, indexLimitMs));
    }
} finally {
    await shop.stop();
    rmSync(work, { recursive: true, force: true });
}
