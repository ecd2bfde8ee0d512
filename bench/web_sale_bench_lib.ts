// What the sale screen's benchmarks share: the built page served under the till's policy, the
// real headless store server on loopback with the demo shop's catalogue grown to any size, the
// bench's cashier signed in at lane 01 on a shift of their own, Chromium, the page opened on the
// sale screen, and the wait for the frame that shows a change. Run with vite-node from web/, so
// the page server, Chromium, the store and the cashier are the browser suite's own.

import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { loadavg } from 'node:os';
import { join, resolve } from 'node:path';
import type { RefreshTimes } from './web_catalogue_refresh';
import { launchChromium, serveDist, type Chromium, type PageServer } from '../web/test/web/support/page';
import { demoSeller } from '../web/test/web/support/sale';
import { provisionDemo, startStore, type RunningStore } from '../web/test/web/support/store';
import { installTill } from '../web/test/web/support/till';

const root = resolve(__dirname, '..');
// The bundler as the page's build has it: from web/, which holds the packages.
const { build } = createRequire(join(root, 'web/package.json'))('esbuild') as typeof import('esbuild');

// A code of the grown catalogue: item i's barcode (web_shop_seed.sql).
export function codeOf(i: number): string {
    return String(6000000000000 + i * 2);
}

export interface ShopStore {
    store: RunningStore;
    // Grows the catalogue to `items` of the bench's own (the demo shop's few come on top).
    grow(items: number): void;
    // The page's storage with the cashier's kept session, on the lane's open shift.
    seller(): Promise<Record<string, string>>;
    stop(): Promise<void>;
}

// The real store server, answering the page server's origin (the till's own pages it answers
// always). The catalogue is grown straight in
// the shop's database, whose port and password the store keeps in its data folder: its own
// writers take an item at a time, far too slow for 300,000.
export async function shopStore(pageOrigin?: string): Promise<ShopStore> {
    const store = await startStore({ ...(pageOrigin ? { trust: pageOrigin } : {}), timeoutMs: 300_000 });
    await provisionDemo(store);
    const pgPort = readFileSync(join(store.dataDir, 'database/postmaster.pid'), 'utf8').split('\n')[3]!.trim();
    const env = {
        ...process.env,
        PGHOST: '127.0.0.1',
        PGPORT: pgPort,
        PGUSER: 'postgres',
        PGPASSWORD: readFileSync(join(store.dataDir, '.pgpass'), 'utf8').trim(),
    };
    const psql = (args: string[]) => execFileSync('psql', ['-X', '-q', '-v', 'ON_ERROR_STOP=1', ...args], { env, encoding: 'utf8' });
    const database = psql(['-d', 'postgres', '-Atc', "SELECT datname FROM pg_database WHERE NOT datistemplate AND datname <> 'postgres' ORDER BY oid LIMIT 1"]).trim();
    let seeded = 0;
    return {
        store,
        grow(items) {
            if (items <= seeded) return;
            psql(['-d', database, '-v', `items=${items - seeded}`, '-v', `first=${seeded}`, '-f', join(root, 'bench/web_shop_seed.sql')]);
            seeded = items;
        },
        async seller() {
            return (await demoSeller(store)).storage;
        },
        stop: () => store.stop(),
    };
}

// The built page, served under the till's policy; Chromium with frames at the display's pace, as
// a till's screen shows them.
export { serveDist as pages, launchChromium as launch };

// A page on the sale screen of the store, the cashier's kept session in its storage.
export async function openSale(chrome: Chromium, site: PageServer, shop: ShopStore, viewport = { width: 1440, height: 900 }) {
    const context = await chrome.browser.newContext({ viewport });
    const page = await context.newPage();
    await installTill(page, { connection: { url: shop.store.url, standalone: true, error: null }, storage: await shop.seller() });
    await page.goto(site.url + '/index.html');
    await page.getByRole('button', { name: 'Sell' }).click({ timeout: 120_000 });
    await page.getByLabel('Scan or type a code').waitFor({ timeout: 120_000 });
    return { context, page };
}

// Sorted figures' median and the fraction-th value.
export function quantile(sorted: number[], fraction: number): number {
    return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * fraction))]!;
}

// A timing module of bench/ bundled for a page, which finds it as `name`.
export async function bundled(file: string, name: string): Promise<string> {
    const bundle = await build({
        entryPoints: [resolve(__dirname, file)],
        bundle: true,
        format: 'iife',
        globalName: name,
        target: 'es2022',
        minify: true,
        write: false,
    });
    // Named on the page's global object, also where it runs inside a function.
    return `${bundle.outputFiles[0]!.text}\nglobalThis.${name} = ${name};`;
}

// The catalogue refresh's timing module, which a page finds as `Refresh`.
export const refreshScript = () => bundled('web_catalogue_refresh.ts', 'Refresh');

// One size's line of a scan bench: median and 99th percentile against the limits.
export function scanLine(items: number, limitMs: number, times: { painted: number[]; dom: number[]; frame: number[] }): string {
    const sorted = (values: number[]) => [...values].sort((a, b) => a - b);
    const painted = sorted(times.painted);
    const median = quantile(painted, 0.5);
    const p99 = quantile(painted, 0.99);
    return (
        `${String(items).padStart(8)} items: median ${median.toFixed(1).padStart(5)} ms = ${(median / limitMs).toFixed(2)} of ${limitMs} ms; ` +
        `99th percentile ${p99.toFixed(1).padStart(5)} ms = ${(p99 / (2 * limitMs)).toFixed(2)} of ${2 * limitMs} ms (goal <= 1.00 each); ` +
        `medians: the line in the document after ${quantile(sorted(times.dom), 0.5).toFixed(1)} ms, its frame begun after ` +
        `${quantile(sorted(times.frame), 0.5).toFixed(1)} ms, the rest is that frame's paint ` +
        `(load ${loadavg().map((l) => l.toFixed(1)).join(' ')})`
    );
}

// One size's line of a refresh bench: the medians of its runs, the index against its limit.
export function refreshLine(all: RefreshTimes[], indexLimitMs: number): string {
    const median = (key: keyof RefreshTimes) => quantile(all.map((t) => t[key]).sort((a, b) => a - b), 0.5);
    const index = median('index_ms');
    return (
        `${String(all[0]!.items).padStart(8)} items (${median('megabytes').toFixed(1)} MB): the whole refresh ${median('whole_ms').toFixed(0)} ms — ` +
        `fetched and read ${median('fetch_ms').toFixed(0)} ms, parsed ${median('parse_ms').toFixed(0)} ms, kept ${median('keep_ms').toFixed(0)} ms, ` +
        `indexed ${index.toFixed(0)} ms = ${(index / indexLimitMs).toFixed(2)} of the index's ${indexLimitMs} ms limit (goal <= 1.00) ` +
        `(load ${loadavg().map((l) => l.toFixed(1)).join(' ')})`
    );
}
