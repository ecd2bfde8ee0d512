// What the sale screen's benchmarks share: the built page served under the till's policy, a
// stand-in store on loopback with a catalogue of any size (health, the bootstrap, the lane's open
// shift of the bench's cashier, bills numbered as they come), Chromium, and the page opened on the
// sale screen with that cashier signed in.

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

const POLICY = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; " +
    "font-src 'self' data:; img-src 'self' data: blob:; connect-src 'self' http: https:";
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm', '.woff': 'font/woff', '.woff2': 'font/woff2' };

export function listen(handler) {
    const server = createServer(handler);
    return new Promise((done) => server.listen(0, '127.0.0.1', () => done({ server, url: `http://127.0.0.1:${server.address().port}` })));
}

export function feedText(items) {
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

// A code of the stand-in catalogue: item i's barcode.
export function codeOf(i) {
    return String(6000000000000 + i * 2);
}

const SHIFT = { shift_id: '0190a000-0000-7000-8000-5e1f00000001', cashier_name: 'Bench', opened_at: '2026-01-01T06:00:00Z', opening_float_minor: 0, currency: 'MUR' };

// Just enough of a store for the sale screen: health, the set-up, the bootstrap, the lane's shift (the bench
// cashier's own: a till sells only on one), bills recorded with the next number, reports.
export async function standInStore(items) {
    const feed = feedText(items);
    let billed = 0;
    return listen((req, res) => {
        const cors = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': 'authorization, content-type', 'Access-Control-Allow-Methods': 'GET, POST, PUT' };
        if (req.method === 'OPTIONS') return res.writeHead(204, cors).end();
        const json = (body) => res.writeHead(200, { ...cors, 'Content-Type': 'application/json' }).end(body);
        if (req.url === '/v1/health') return json('{"service":"tarvenel-store","status":"ok"}');
        if (req.url === '/v1/setup') return json('{"state":"ready","store_code":"QBN","store_name":"Bench","till_code":"01","demo":false,"demo_accounts":[]}');
        if (req.url === '/v1/stores/QBN/bootstrap') return json(feed);
        if (req.url === '/v1/tills/QBN/01/open-shift') return json(JSON.stringify(SHIFT));
        if (req.method === 'POST' && req.url === '/v1/bills') {
            req.resume();
            const number = `QBN01-26-${String(++billed).padStart(6, '0')}`;
            return req.on('end', () => json(JSON.stringify({ document_id: `0190a000-0000-7000-8000-${String(billed).padStart(12, '0')}`, number, fiscal_state: null, duplicate: false })));
        }
        req.resume();
        req.on('end', () => json('{}'));
    });
}

export async function pages() {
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

// Chromium as the benchmarks run it.
export function launch() {
    return chromium.launch({
        executablePath: process.env.TARVENEL_CHROMIUM ?? '/usr/bin/chromium',
        headless: true,
        args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync',
            // Frames as soon as there is something to draw: the time measured is the page's, not the
            // wait for a display's next refresh, which a headless browser only imitates.
            '--disable-frame-rate-limit', '--disable-gpu-vsync'],
    });
}

// A page on the sale screen of the stand-in store, the bench's cashier signed in on its shift.
export async function openSale(browser, site, store, viewport = { width: 1440, height: 900 }) {
    const session = {
        url: store.url,
        session: { token: 'bench', expiresAt: '2999-01-01T00:00:00Z', user: { id: '0', username: '101', displayName: 'Bench', roleCode: 'cashier', roleName: 'Cashier' },
            permissions: ['sell'], storeCode: 'QBN', tillCode: '01' },
        shift: SHIFT,
    };
    const config = {
        connection: { url: store.url, standalone: true, error: null },
        shellInfo: { platform: 'linux', owns_function_keys: true, version: 'bench', commit: '0' },
        role: { mode: 'standalone' },
        printerSettings: { paper: 'mm80', connection: { kind: 'none' }, cut: true, auto_print: false },
        shops: [], probes: {}, installedPrinters: [], scannedPrinters: [], printerFailures: {},
        storage: { 'tarvenel.session': JSON.stringify(session) },
    };
    const context = await browser.newContext({ viewport });
    const page = await context.newPage();
    await page.addInitScript({ content: `const TILL_CONFIG = ${JSON.stringify(config)};\n${standIn}` });
    await page.goto(site.url + '/index.html');
    await page.getByRole('button', { name: 'Sell' }).click({ timeout: 120_000 });
    await page.getByLabel('Scan or type a code').waitFor({ timeout: 120_000 });
    return { context, page };
}
