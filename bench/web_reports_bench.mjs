// The reports screen in Chromium against the store's benchmark history (reports_bench seeds three
// years of 1,000 bills a day and serves the routes): for each report of last month, from the
// moment its answer has arrived (the request's responseEnd) to its table and chart on screen (the
// chart's points in place, then the next frame drawn), against the limit of 100 ms beyond the
// route's own time. The route's own time (request to responseEnd) is printed beside it. Median
// of the runs; each run first shows this month, then last month, so every measured answer is new.
//
//   node bench/web_reports_bench.mjs <reports_bench> <web dist> [runs]

import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, '..', 'web');
const require = createRequire(join(web, 'package.json'));
const { chromium } = require('playwright-core');

const [program, distArg, runsArg] = process.argv.slice(2);
const dist = resolve(distArg);
const runs = Number(runsArg ?? 7);
const LIMIT_MS = 100;

// The seeded store, serving until its standard input closes.
const store = spawn(program, [], { env: { ...process.env, BENCH_SERVE: '1' }, stdio: ['pipe', 'pipe', 'inherit'] });
let said = '';
const served = await new Promise((done, fail) => {
    store.stdout.on('data', (d) => {
        said += String(d);
        const port = /^port=(\d+)$/m.exec(said)?.[1];
        const token = /^token=(\S+)$/m.exec(said)?.[1];
        const code = /^store=(\S+)$/m.exec(said)?.[1];
        if (port && token && code) done({ url: `http://127.0.0.1:${port}`, token, code });
    });
    store.on('exit', (code) => fail(new Error(`reports_bench ended (${code}) before it served:\n${said}`)));
});
process.stdout.write(said.split('\n').filter((l) => l.startsWith('seeded')).join('\n') + '\n');

// dist/ under the till window's page policy, as the browser tests serve it.
const POLICY = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; " +
    "font-src 'self' data:; img-src 'self' data: blob:; connect-src 'self' http: https:";
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm', '.woff': 'font/woff', '.woff2': 'font/woff2' };
const pages = createServer((request, response) => {
    const wanted = new URL(request.url ?? '/', 'http://page').pathname;
    const file = normalize(join(dist, wanted === '/' ? '/index.html' : wanted));
    const type = TYPES[extname(file)];
    if (!file.startsWith(dist + '/') || !type) return void response.writeHead(404).end();
    try {
        const headers = { 'Content-Type': type };
        if (type.startsWith('text/html')) headers['Content-Security-Policy'] = POLICY;
        response.writeHead(200, headers).end(readFileSync(file));
    } catch {
        response.writeHead(404).end();
    }
});
await new Promise((done) => pages.listen(0, '127.0.0.1', done));
const pageUrl = `http://127.0.0.1:${pages.address().port}/index.html`;

// The till's commands as the browser bed answers them, and a session the till kept.
const till = readFileSync(join(web, 'test/web/support/till-stand-in.js'), 'utf8');
const PERMISSIONS = ['sell', 'run_shift', 'void_line', 'void_bill', 'price_override', 'discount_line', 'discount_bill', 'issue_refund',
    'refund_outside_window', 'no_sale_drawer', 'move_cash', 'manage_items', 'manage_prices', 'view_cost', 'view_reports', 'export_data',
    'manage_users', 'manage_store'];
const kept = {
    url: served.url,
    session: {
        token: served.token,
        expiresAt: new Date(Date.now() + 86_400_000).toISOString(),
        user: { id: 'bench', username: 'user1', displayName: 'User 1', roleCode: 'owner', roleName: 'Owner' },
        permissions: PERMISSIONS,
        storeCode: served.code,
        tillCode: '01',
    },
    shift: null,
};
const config = {
    connection: { url: served.url, standalone: true, error: null },
    shellInfo: { platform: 'linux', owns_function_keys: true, version: '0.1.32', commit: 'bench' },
    role: { mode: 'standalone' },
    printerSettings: { paper: 'mm80', connection: { kind: 'none' }, cut: true, auto_print: false },
    shops: [], probes: {}, installedPrinters: [], scannedPrinters: [], printerFailures: {},
    storage: { 'tarvenel.session': JSON.stringify(kept) },
};

const REPORTS = [
    { page: 'Sales report', route: '/reports/sales', chart: 'Sales chart' },
    { page: 'Payments', route: '/reports/payments', chart: 'Payments chart' },
    { page: 'Top items', route: '/reports/top-items', chart: 'Top items chart' },
    { page: 'VAT report', route: '/reports/vat', chart: 'VAT chart' },
    { page: 'Purchases report', route: '/reports/purchases', chart: 'Purchases chart' },
];

const browser = await chromium.launch({
    executablePath: process.env.TARVENEL_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
try {
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    const page = await context.newPage();
    await page.addInitScript({ content: `const TILL_CONFIG = ${JSON.stringify(config)};\n${till}` });
    await page.goto(pageUrl);
    await page.getByRole('button', { name: 'Reports', exact: true }).click({ timeout: 60_000 });
    console.log(`reports of last month in Chromium ${browser.version()}, median of ${runs} runs; limit ${LIMIT_MS} ms from the answer to its table and chart on screen`);
    console.log(`${'report'.padEnd(18)} ${'route ms'.padStart(9)} ${'to screen ms'.padStart(13)} ${'of limit'.padStart(9)}`);
    for (const report of REPORTS) {
        await page.getByRole('button', { name: report.page, exact: true }).click();
        const period = page.getByLabel('Period', { exact: true });
        const route = [];
        const screen = [];
        for (let r = 0; r < runs; r++) {
            await period.selectOption('month');
            await page.getByRole('img', { name: report.chart, exact: true }).waitFor({ timeout: 60_000 });
            await page.waitForLoadState('networkidle');
            // Armed before the choice: the chart's points set after the answer came, then a frame.
            const painted = page.evaluate(({ route, chart }) => new Promise((done) => {
                performance.clearResourceTimings();
                const figure = document.querySelector(`figure[aria-label="${chart}"]`);
                const observer = new MutationObserver((records) => {
                    if (!records.some((m) => m.target === figure)) return;
                    const answer = performance.getEntriesByType('resource').filter((e) => e.name.includes(route)).at(-1);
                    if (!answer) return;
                    observer.disconnect();
                    requestAnimationFrame(() => setTimeout(() => done({ route: answer.responseEnd - answer.startTime, screen: performance.now() - answer.responseEnd })));
                });
                observer.observe(figure, { attributes: true, attributeFilter: ['data-points'] });
            }), { route: report.route, chart: report.chart });
            await period.selectOption('last-month');
            const t = await painted;
            route.push(t.route);
            screen.push(t.screen);
        }
        const s = median(screen);
        console.log(`${report.page.padEnd(18)} ${median(route).toFixed(1).padStart(9)} ${s.toFixed(1).padStart(13)} ${(s / LIMIT_MS).toFixed(2).padStart(9)}`);
    }
} finally {
    await browser.close();
    pages.close();
    store.stdin.end();
    await new Promise((done) => store.on('exit', done));
}
