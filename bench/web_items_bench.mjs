// The back office's item list with 20,000 items in Chromium: the first rows painted after the
// list's answer has arrived (limit 150 ms), and the frames while it scrolls (limit 16 ms). The
// page is the interface's own frame and Items screen (bench/web_items_page.tsx); a loopback
// server serves it and answers the item list with 20,000 rows shaped as the store writes them.
//
// Arrived: the end of the answer's response in the network (the browser's resource timing; its
// first byte is reported too). The screen takes the answer as it arrives, so its first rows may
// be painted before the end: a negative figure. Painted: the second
// animation frame after the first row is in the page, that is the start of the frame after the
// one that drew it. A scroll frame: the main thread's work from the scroll event to the end of
// that frame (the rows put in, styled, laid out and painted, and the frame handed to the
// compositor; raster runs off the main thread). Every scroll step of every run is one frame and
// counts. Median of the runs for the paint; for scrolling the slowest frame and the 95th
// percentile of all the runs' frames.
//
// The first paint is measured twice: in the tab that then scrolls, with Playwright's DevTools
// session attached, and in a Chromium started on the page with no DevTools at all, the page
// sending its figures back to the server. The DevTools session records every response for its
// network view: for this 10 MB answer that is hundreds of milliseconds of the page's own thread
// while the answer arrives and when it ends, which no till pays.
//
//   node bench/web_items_bench.mjs [runs]

import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { cpus, loadavg, tmpdir } from 'node:os';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, '..', 'web');
const require = createRequire(join(web, 'package.json'));
const esbuild = require('esbuild');
const { chromium } = require('playwright-core');

const runs = Number(process.argv[2] ?? 5);
const ITEMS = 20_000;
const PAINT_LIMIT_MS = 150;
const FRAME_LIMIT_MS = 16;

// The pricing module is imported by its address: the page's copy is served from the built one.
const wasmFile = join(process.env.TARVENEL_WASM_DIR ?? join(here, '..', 'build', 'wasm'), 'tarvenel_wasm_bg.wasm');
const assetUrls = {
    name: 'asset-urls',
    setup(bundler) {
        bundler.onResolve({ filter: /\?url$/ }, (args) => ({ path: args.path, namespace: 'asset-url' }));
        bundler.onLoad({ filter: /.*/, namespace: 'asset-url' }, () => ({ contents: 'export default "/pricing.wasm";', loader: 'js' }));
    },
};

const built = await esbuild.build({
    entryPoints: [join(here, 'web_items_page.tsx')],
    bundle: true,
    format: 'iife',
    globalName: 'Bench',
    target: 'es2022',
    minify: true,
    write: false,
    outdir: '/bench-out',
    jsx: 'automatic',
    jsxImportSource: 'preact',
    nodePaths: [join(web, 'node_modules')],
    loader: { '.woff': 'empty', '.woff2': 'empty' },
    plugins: [assetUrls],
    define: { 'import.meta.env.DEV': 'false' },
});
const script = built.outputFiles.find((f) => f.path.endsWith('.js')).text;
const style = built.outputFiles.find((f) => f.path.endsWith('.css'))?.text ?? '';

const words = ['Café', 'Crème', 'Riz', 'Thé', 'Poulet', 'Huile', 'Savon', 'Lait', 'Pâtes', 'Sucre', 'Bière', 'Jus'];
const items = Array.from({ length: ITEMS }, (_, i) => ({
    id: `0190a000-0000-7000-8000-${String(i).padStart(12, '0')}`,
    sku: `SKU${String(i).padStart(6, '0')}`,
    name: `${words[i % 12]} ${words[(i >> 4) % 12]} ${i}`,
    tax_class: 'VATSTD',
    tax_class_id: '0190a000-0000-7000-8000-00000000aaaa',
    uom: i % 7 === 0 ? 'kilogram' : 'each',
    barcodes: [String(6000000000000 + i * 2)],
    unit_price_minor: 100 + i,
    price_valid_from: '2026-01-01T00:00:00Z',
    next_price_minor: i % 5 === 0 ? 200 + i : null,
    next_price_from: i % 5 === 0 ? '2026-12-01T20:00:00Z' : null,
    ceiling_kind: null,
    ceiling_minor: null,
    age_restricted: false,
    active: true,
    category_id: null,
    category_code: i % 3 === 0 ? 'DRINKS' : null,
    category_name: i % 3 === 0 ? 'Drinks' : null,
    reorder_level_milli: null,
    reorder_qty_milli: null,
}));
// Encoded once, as the store sends bytes it has made: encoding 10 MB at each request would take
// the timed cores while the page waits for the body.
const answer = Buffer.from(JSON.stringify(items));
const page = `<!doctype html><html><head><meta charset="utf-8"><style>${style}</style></head><body><script src="/bench.js"></script></body></html>`;

// The first rows as the tab below sees them: watched for before the screen asks for the list,
// painted at the second animation frame after the first row is in the page.
function watchFirstRows() {
    window.firstRows = new Promise((resolve) => {
        const seen = new MutationObserver(() => {
            if (document.querySelector('.vtable__body [role="row"]')) {
                seen.disconnect();
                requestAnimationFrame(() => requestAnimationFrame((t) => resolve(t)));
            }
        });
        seen.observe(document.body, { childList: true, subtree: true });
    });
}
async function firstRowsPainted() {
    const painted = await window.firstRows;
    // The answer's timing is there once all of it has come, which may be after the paint.
    const timing = () => performance.getEntriesByType('resource').find((e) => new URL(e.name).pathname === '/v1/stores/QBN/items');
    while (!timing()) await new Promise((r) => setTimeout(r, 10));
    const answer = timing();
    return { painted, arrived: answer?.responseEnd, firstByte: answer?.responseStart, rows: document.querySelectorAll('.vtable__body [role="row"]').length };
}
// The page of the run with no DevTools: it opens the screen once loaded and posts its figures.
const probe = page.replace(
    '</body>',
    `<script>addEventListener('load', async () => {
        (${watchFirstRows})();
        Bench.open(location.origin);
        const paint = await (${firstRowsPainted})();
        await fetch('/probe-result', { method: 'POST', body: JSON.stringify(paint) });
    });</script></body>`,
);
let probeResult = null;

const server = createServer((request, response) => {
    const path = new URL(request.url ?? '/', 'http://bench').pathname;
    if (path === '/') return response.writeHead(200, { 'Content-Type': 'text/html' }).end(page);
    if (path === '/probe') return response.writeHead(200, { 'Content-Type': 'text/html' }).end(probe);
    if (path === '/probe-result') {
        let body = '';
        request.on('data', (c) => (body += c));
        request.on('end', () => (response.end(), probeResult?.(JSON.parse(body))));
        return;
    }
    if (path === '/bench.js') return response.writeHead(200, { 'Content-Type': 'text/javascript' }).end(script);
    if (path === '/pricing.wasm') return response.writeHead(200, { 'Content-Type': 'application/wasm' }).end(readFileSync(wasmFile));
    if (path === '/v1/stores/QBN/items') return response.writeHead(200, { 'Content-Type': 'application/json' }).end(answer);
    if (path.startsWith('/v1/')) return response.writeHead(200, { 'Content-Type': 'application/json' }).end('[]');
    response.writeHead(404).end();
});
await new Promise((done) => server.listen(0, '127.0.0.1', done));
const origin = `http://127.0.0.1:${server.address().port}`;

const browser = await chromium.launch({
    executablePath: process.env.TARVENEL_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});

// One first paint in a Chromium with no DevTools attached, started on the probe page.
async function paintWithoutDevTools() {
    const profile = mkdtempSync(join(tmpdir(), 'items-bench-'));
    const got = new Promise((resolve, reject) => {
        probeResult = resolve;
        setTimeout(() => reject(new Error('the page with no DevTools sent no figures within 60 s')), 60_000).unref();
    });
    const child = spawn(process.env.TARVENEL_CHROMIUM ?? '/usr/bin/chromium', [
        '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--window-size=1440,900', `--user-data-dir=${profile}`, `${origin}/probe`,
    ], { stdio: 'ignore', detached: true });
    const exited = new Promise((done) => child.on('exit', done));
    try {
        return await got;
    } finally {
        // The browser with its helper processes, which are in its process group.
        process.kill(-child.pid, 'SIGTERM');
        await exited;
        rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    }
}

function percentile(sorted, p) {
    return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
}

try {
    const paints = [];
    const paintsFromFirstByte = [];
    const barePaints = [];
    const barePaintsFromFirstByte = [];
    const wholes = [];
    const frames = [];
    const kinds = {};
    // The slowest frame and the frames over the limit of each run: a collection or a stall lands
    // in some runs only, and the pooled figures hide how often.
    const perRun = [];
    for (let r = 0; r < runs; r++) {
        // First with no DevTools, alone: the tab below is not open yet.
        const bare = await paintWithoutDevTools();
        const tab = await browser.newPage({ viewport: { width: 1440, height: 900 } });
        await tab.goto(origin + '/');
        // Watches for the first row before the screen asks for the list.
        await tab.evaluate(watchFirstRows);
        await tab.evaluate((o) => Bench.open(o), origin);
        const paint = await tab.evaluate(firstRowsPainted);
        for (const p of [paint, bare]) {
            if (p.arrived === undefined) throw new Error('the item list was never asked for');
            if (p.rows > 100) throw new Error(`${p.rows} rows in the page: the list is not windowed`);
        }
        paints.push(paint.painted - paint.arrived);
        paintsFromFirstByte.push(paint.painted - paint.firstByte);
        barePaints.push(bare.painted - bare.arrived);
        barePaintsFromFirstByte.push(bare.painted - bare.firstByte);
        // The rest of the answer is found in slices after the first rows: the whole list scrolls
        // once the table holds every row.
        wholes.push(
            (await tab.evaluate(async () => {
                const table = document.querySelector('.vtable');
                while (Number(table.getAttribute('aria-rowcount')) - 1 < 20000) await new Promise((r) => requestAnimationFrame(r));
                return performance.now();
            })) - paint.arrived,
        );

        const byKind = await tab.evaluate(async () => {
                const body = document.querySelector('.vtable__body');
                const rowCount = Number(document.querySelector('.vtable').getAttribute('aria-rowcount')) - 1;
                if (rowCount !== 20000) throw new Error(`the table holds ${rowCount} rows`);
                const out = { steady: [], flick: [], jump: [] };
                let started = 0;
                body.addEventListener('scroll', () => (started = performance.now()), { capture: true });
                const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
                // The end of a frame's work on the main thread: a task posted from its animation
                // frame runs once the frame's style, layout, paint and commit are done.
                const channel = new MessageChannel();
                const frameDone = () =>
                    new Promise((resolve) =>
                        requestAnimationFrame(() => {
                            channel.port1.onmessage = () => resolve(performance.now());
                            channel.port2.postMessage(0);
                        }),
                    );
                // Steady scrolling, fast flicks and jumps across the whole list.
                const steps = [];
                for (let i = 0; i < 120; i++) steps.push(['steady', () => 40]);
                for (let i = 0; i < 60; i++) steps.push(['flick', () => 900]);
                for (let i = 0; i < 40; i++) steps.push(['jump', () => ((i * 7919) % 20000) * 40 - body.scrollTop]);
                for (const [kind, by] of steps) {
                    const step = by();
                    started = 0;
                    body.scrollTop = Math.max(0, body.scrollTop + step);
                    const done = await frameDone();
                    // Every step counts: one that brought no scroll event would leave out a frame.
                    if (!started) throw new Error(`a ${kind} step of ${step} px brought no scroll event`);
                    out[kind].push(done - started);
                    await frame();
                }
                return out;
        });
        for (const kind of Object.keys(byKind)) (kinds[kind] ??= []).push(...byKind[kind]);
        const runFrames = Object.values(byKind).flat();
        frames.push(...runFrames);
        perRun.push({ slowest: Math.max(...runFrames), over: runFrames.filter((f) => f > FRAME_LIMIT_MS).length });
        await tab.close();
    }
    const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
    frames.sort((a, b) => a - b);
    const slowest = frames[frames.length - 1];
    const p95 = percentile(frames, 0.95);
    // A paint before the answer's end is within any limit after it: its ratio is 0.
    const ratio = (ms, limit) =>
        `${ms.toFixed(1)} ms${ms < 0 ? ' (before it)' : ''} = ${(Math.max(0, ms) / limit).toFixed(2)} of the ${limit} ms limit`;
    console.log(`item list of ${ITEMS} items (${(answer.length / 1e6).toFixed(1)} MB) in Chromium ${browser.version()}, ${runs} runs; load average ${loadavg()[0].toFixed(1)} on ${cpus().length} cores`);
    console.log(`first rows painted after the answer's end: median ${ratio(median(paints), PAINT_LIMIT_MS)} (goal <= 1.00)`);
    console.log(`first rows painted after the answer's first byte: median ${median(paintsFromFirstByte).toFixed(1)} ms`);
    console.log(`with no DevTools attached, first rows painted after the answer's end: median ${ratio(median(barePaints), PAINT_LIMIT_MS)}; after its first byte: median ${median(barePaintsFromFirstByte).toFixed(1)} ms = ${(median(barePaintsFromFirstByte) / PAINT_LIMIT_MS).toFixed(2)} of ${PAINT_LIMIT_MS} ms`);
    console.log(`every row in the table after the response's end: median ${median(wholes).toFixed(1)} ms`);
    for (const [kind, list] of Object.entries(kinds)) console.log(`  ${kind} scroll frames: median ${median(list).toFixed(1)} ms`);
    console.log(`per run: slowest frame median ${(median(perRun.map((r) => r.slowest)) / FRAME_LIMIT_MS).toFixed(2)} of ${FRAME_LIMIT_MS} ms (${perRun.map((r) => r.slowest.toFixed(1)).join(' ')} ms); frames over ${FRAME_LIMIT_MS} ms median ${median(perRun.map((r) => r.over))} (${perRun.map((r) => r.over).join(' ')})`);
    console.log(`scroll frames (${frames.length}): slowest ${slowest.toFixed(1)} ms = ${(slowest / FRAME_LIMIT_MS).toFixed(2)} of the ${FRAME_LIMIT_MS} ms limit, 95th percentile ${p95.toFixed(1)} ms = ${(p95 / FRAME_LIMIT_MS).toFixed(2)} (goal <= 1.00)`);
} finally {
    await browser.close();
    server.close();
}
