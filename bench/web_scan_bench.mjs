// Scan to line painted in the real interface: the built page in headless Chromium on the sale
// screen, its catalogue of 20,000 or 300,000 items fed by a stand-in store on loopback, codes typed
// into the scan field with Enter, each timed from the key to the frame that shows the new line.
// Baskets of up to 60 lines, held between (untimed). Median over the scans, against the limits
// of 16 ms and 50 ms.
//
//   node bench/web_scan_bench.mjs [scans]

import { readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const web = join(root, 'web');
const require = createRequire(join(web, 'package.json'));
const { chromium } = require('playwright-core');
const dist = resolve(process.env.TARVENEL_WEB_DIST ?? join(root, 'build/web/dist'));
statSync(join(dist, 'index.html'));

const scans = Number(process.argv[2] ?? 1000);
const sizes = [
    { items: 20_000, limitMs: 16 },
    { items: 300_000, limitMs: 50 },
];
const POLICY = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; " +
    "font-src 'self' data:; img-src 'self' data: blob:; connect-src 'self' http: https:";
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm', '.woff': 'font/woff', '.woff2': 'font/woff2' };

function listen(handler) {
    const server = createServer(handler);
    return new Promise((done) => server.listen(0, '127.0.0.1', () => done({ server, url: `http://127.0.0.1:${server.address().port}` })));
}

function feedText(items) {
    const words = ['Café', 'Crème', 'Riz', 'Thé', 'Poulet', 'Huile', 'Savon', 'Lait', 'Pâtes', 'Sucre', 'Bière', 'Jus'];
    const list = [];
    for (let i = 0; i < items; i++) {
        list.push(`{"id":"0190a000-0000-7000-8000-${String(i).padStart(12, '0')}","sku":"SKU${i}","name":"${words[i % 12]} ${words[(i >> 4) % 12]} ${i}",` +
            `"barcodes":["${6000000000000 + i * 2}"],"tax_class":"${i % 3 === 0 ? 'VATZERO' : 'VATSTD'}","uom":"each","unit_price_minor":${100 + i},"age_restricted":false}`);
    }
    const version = (t, r) => `{"valid_from":"2000-01-01","treatment":"${t}","rate_bps":${r},"cess_bps":0}`;
    return `{"catalogue":{"store":{"jurisdiction":"MU","currency":"MUR","cash_rounding_unit":1,"barcode_mask":"21IIIIIWWWWWC"},` +
        `"tax_classes":[{"code":"VATSTD","description":"","versions":[${version('standard', 1500)}]},{"code":"VATZERO","description":"","versions":[${version('zero_rated', 0)}]}],` +
        `"items":[${list.join(',')}],"promotions":[{"code":"TENOFF","name":"Ten off","kind":"percent_off","scope":"item","sku":"SKU7","percent_bps":1000}]},` +
        `"business":{"store_code":"QBN","store_name":"Bench","legal_name":"Bench Ltd","trade_name":"Bench","address":{"line1":"","line2":"","city":"","postcode":""},` +
        `"phone":"","email":"","website":"","tagline":"","footer":[],"layout":{"logo":true,"tagline":true,"contact":true,"cashier":true,"time_of_day":true,` +
        `"item_tax_tags":true,"tax_breakup":true,"amount_in_words":true,"payments":true,"terms":[]},"invoice_prefix":"QBN","invoice_digits":6,` +
        `"registrations":[],"logo_data_url":null,"logo_updated_at":null}}`;
}

// Just enough of a store for the sale screen: health, the bootstrap, the lane's shift, reports.
async function standInStore(items) {
    const feed = feedText(items);
    return listen((req, res) => {
        const cors = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': 'authorization, content-type', 'Access-Control-Allow-Methods': 'GET, POST, PUT' };
        if (req.method === 'OPTIONS') return res.writeHead(204, cors).end();
        const json = (body) => res.writeHead(200, { ...cors, 'Content-Type': 'application/json' }).end(body);
        if (req.url === '/v1/health') return json('{"service":"tarvenel-store","status":"ok"}');
        if (req.url === '/v1/stores/QBN/bootstrap') return json(feed);
        if (req.url === '/v1/tills/QBN/01/open-shift') return json('null');
        req.resume();
        req.on('end', () => json('{}'));
    });
}

async function pages() {
    return listen((req, res) => {
        const path = new URL(req.url, 'http://p').pathname;
        const file = normalize(join(dist, path === '/' ? '/index.html' : path));
        const type = TYPES[extname(file)];
        if (!file.startsWith(dist + '/') || !type) return res.writeHead(404).end();
        try {
            const headers = { 'Content-Type': type };
            if (type.startsWith('text/html')) headers['Content-Security-Policy'] = POLICY;
            res.writeHead(200, headers).end(readFileSync(file));
        } catch {
            res.writeHead(404).end();
        }
    });
}

const standIn = readFileSync(join(web, 'test/web/support/till-stand-in.js'), 'utf8');
const browser = await chromium.launch({
    executablePath: process.env.TARVENEL_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync',
        // Frames as soon as there is something to draw: the time measured is the page's, not the
        // wait for a display's next refresh, which a headless browser only imitates.
        '--disable-frame-rate-limit', '--disable-gpu-vsync'],
});
const site = await pages();
try {
    console.log(`scan to line painted in Chromium ${browser.version()}, median of ${scans} scans`);
    for (const { items, limitMs } of sizes) {
        const store = await standInStore(items);
        const session = {
            url: store.url,
            session: { token: 'bench', expiresAt: '2999-01-01T00:00:00Z', user: { id: '0', username: '101', displayName: 'Bench', roleCode: 'cashier', roleName: 'Cashier' },
                permissions: ['sell'], storeCode: 'QBN', tillCode: '01' },
            shift: null,
        };
        const config = {
            connection: { url: store.url, standalone: true, error: null },
            shellInfo: { platform: 'linux', owns_function_keys: true, version: 'bench', commit: '0' },
            role: { mode: 'standalone' },
            printerSettings: { paper: 'mm80', connection: { kind: 'none' }, cut: true, auto_print: false },
            shops: [], probes: {}, installedPrinters: [], scannedPrinters: [], printerFailures: {},
            storage: { 'tarvenel.session': JSON.stringify(session) },
        };
        const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
        const page = await context.newPage();
        await page.addInitScript({ content: `const TILL_CONFIG = ${JSON.stringify(config)};\n${standIn}` });
        await page.goto(site.url + '/index.html');
        await page.getByRole('button', { name: 'Sell' }).click({ timeout: 120_000 });
        await page.getByLabel('Scan or type a code').waitFor({ timeout: 120_000 });
        await page.waitForFunction((n) => document.body.innerText.includes('Sale') && window.performance, items);
        // The catalogue is in once a scan of its last item is known.
        const last = String(6000000000000 + (items - 1) * 2);
        const { out: times, dom } = await page.evaluate(async ({ items, scans, last }) => {
            const input = document.getElementById('sale-scan');
            const body = () => document.querySelector('table[aria-label="Lines"] tbody');
            const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
            const enter = (code) => {
                setValue.call(input, code);
                input.dispatchEvent(new Event('input', { bubbles: true }));
                input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
            };
            let committedAt = 0;
            const painted = (rows) => new Promise((done) => {
                const check = () => body().rows.length === rows;
                if (check()) return requestAnimationFrame(() => done());
                const seen = new MutationObserver(() => {
                    if (!check()) return;
                    seen.disconnect();
                    committedAt = performance.now();
                    requestAnimationFrame(() => done());
                });
                seen.observe(body(), { childList: true });
            });
            for (let tries = 0; tries < 600; tries++) {
                enter(last);
                await new Promise((r) => setTimeout(r, 100));
                if (body().rows.length > 0) break;
            }
            // Baskets of up to BASKET lines, each held (untimed) before the next is rung up.
            const BASKET = 60;
            const holdButton = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Hold sale');
            const out = [];
            const dom = [];
            let seed = 12345;
            for (let i = 0; i < scans; i++) {
                const lines = body().rows.length;
                if (lines >= BASKET) {
                    holdButton.click();
                    await painted(0);
                }
                seed = (seed * 1103515245 + 12345) % 2147483648;
                const code = String(6000000000000 + (seed % items) * 2);
                const before = body().rows.length;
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
