// The built interface in headless Chromium: dist/ served on loopback under the till's own page
// policy, Debian's Chromium driven by playwright-core, and a stand-in for the till's commands.

import { build, type Plugin } from 'esbuild';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { ACTION_MS, scaled } from './limits';
import { installTill, type TillConfig, type TillRecord } from './till';

export const DIST = process.env.TARVENEL_WEB_DIST ?? resolve(__dirname, '../../../../build/web/dist');
export const CHROMIUM = process.env.TARVENEL_CHROMIUM ?? '/usr/bin/chromium';

// The policy the till's window puts on its pages (apps/till-window/assets.cpp), so a page that works
// here works there: no inline script, no eval, only the page's own files.
export const PAGE_POLICY =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; " +
    "font-src 'self' data:; img-src 'self' data: blob:; connect-src 'self' http: https:";

const TYPES: Record<string, string> = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript',
    '.css': 'text/css',
    '.wasm': 'application/wasm',
    '.woff': 'font/woff',
    '.woff2': 'font/woff2',
};

export interface PageServer {
    url: string;
    close(): Promise<void>;
}

// dist/ by exact path on 127.0.0.1; what the till would not serve is not served here either.
export async function serveDist(dist = DIST): Promise<PageServer> {
    const root = resolve(dist);
    statSync(join(root, 'index.html'));
    const server: Server = createServer((request, response) => {
        const url = new URL(request.url ?? '/', 'http://page');
        const wanted = url.pathname === '/' ? '/index.html' : url.pathname;
        const file = normalize(join(root, wanted));
        const type = TYPES[extname(file)];
        if (request.method !== 'GET' || !file.startsWith(root + '/') || !type) {
            response.writeHead(404).end();
            return;
        }
        let body: Buffer;
        try {
            body = readFileSync(file);
        } catch {
            response.writeHead(404).end();
            return;
        }
        const headers: Record<string, string> = { 'Content-Type': type, 'Cache-Control': 'no-store' };
        if (type.startsWith('text/html')) headers['Content-Security-Policy'] = PAGE_POLICY;
        response.writeHead(200, headers).end(body);
    });
    await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
    const { port } = server.address() as AddressInfo;
    return {
        url: `http://127.0.0.1:${port}`,
        close: () => new Promise<void>((done) => server.close(() => done())),
    };
}

export interface Chromium {
    browser: Browser;
    close(): Promise<void>;
}

// What Chromium would do for a window that no case looks at: each new page (a window of its own to
// a headless Chromium) built the address bar's suggestion popups, two pages of the browser's own in
// a renderer each, and a spare renderer for the next page; together about a third of the browser's
// work over a file. Chromium heeds only the last --disable-features it is given, so the list
// repeats the driver's own (playwright-core 1.61's, as the lock file pins it; its Windows and macOS
// ones left out).
const UNUSED_FEATURES = ['WebUIOmniboxPopup', 'WebUIOmniboxFullPopup', 'WebUIOmniboxAimPopup', 'SpareRendererForSitePerProcess'];
const DRIVER_FEATURES = [
    'AvoidUnnecessaryBeforeUnloadCheckSync',
    'BoundaryEventDispatchTracksNodeRemoval',
    'DestroyProfileOnBrowserClose',
    'DialMediaRouteProvider',
    'GlobalMediaControls',
    'HttpsUpgrades',
    'LensOverlay',
    'MediaRouter',
    'PaintHolding',
    'ThirdPartyStoragePartitioning',
    'Translate',
    'AutoDeElevate',
    'RenderDocument',
    'OptimizationHints',
];

// Every Chromium the flows start, a window's own profile or not.
export const CHROMIUM_ARGS = [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    `--disable-features=${[...DRIVER_FEATURES, ...UNUSED_FEATURES].join(',')}`,
];

export async function launchChromium(): Promise<Chromium> {
    const profile = mkdtempSync(join(tmpdir(), 'tarvenel-chromium-'));
    const browser = await chromium.launch({
        executablePath: CHROMIUM,
        headless: true,
        args: [...CHROMIUM_ARGS, `--disk-cache-dir=${profile}/cache`],
    });
    return {
        browser,
        async close() {
            await browser.close();
            rmSync(profile, { recursive: true, force: true });
        },
    };
}

export interface Till {
    page: Page;
    // What the page asked of the till so far: commands, printer jobs, console lines.
    record(): Promise<TillRecord>;
    // Policy refusals and uncaught errors the page met.
    problems: string[];
    // The window closed and opened again: a new page on the same storage (what the web view
    // keeps under the till's data folders), the stand-in configured anew over the first config.
    reopen(config?: Partial<TillConfig>): Promise<Till>;
    close(): Promise<void>;
}

// How a page's clock runs: as the machine's, or stopped before the page loads so that a case moves
// it on by hand (`page.clock.runFor`) and the page's timers fire exactly when the case says.
export interface PageOptions {
    clock?: 'real' | 'stopped';
}

async function tillOnPage(context: BrowserContext, pages: PageServer, config: Partial<TillConfig>, options: PageOptions): Promise<Till> {
    const page = await context.newPage();
    if (options.clock === 'stopped') {
        await page.clock.install();
        await page.clock.pauseAt(Date.now() + 1000);
    }
    const problems: string[] = [];
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    page.on('console', (message) => {
        if (message.type() !== 'error') return;
        // A store's refusal is an answer the page reads, not a fault of the page; the page
        // server's own failures are caught by the response check below.
        if (message.text().startsWith('Failed to load resource') && !message.location().url.startsWith(pages.url)) return;
        problems.push(`console: ${message.text()}`);
    });
    page.on('response', (response) => {
        if (response.status() >= 400 && response.url().startsWith(pages.url)) {
            problems.push(`the page server answered ${response.status()} for ${response.url()}`);
        }
    });
    await installTill(page, config);
    await page.goto(pages.url + '/index.html');
    return {
        page,
        problems,
        record: () => page.evaluate(() => (window as unknown as { __till: TillRecord }).__till),
        async reopen(next = {}) {
            await page.close();
            return tillOnPage(context, pages, { ...config, ...next }, options);
        },
        close: () => context.close().catch(() => undefined),
    };
}

// A fresh page (its own storage) on the interface, with the stand-in answering the commands.
export async function openTill(chrome: Chromium, pages: PageServer, config: Partial<TillConfig> = {}, options: PageOptions = {}): Promise<Till> {
    const context = await chrome.browser.newContext({ viewport: { width: 1440, height: 900 } });
    // A click or a wait for an element may take as long as the run's slowdown allows.
    context.setDefaultTimeout(scaled(ACTION_MS));
    return tillOnPage(context, pages, config, options);
}

// An asset imported by its address (the pricing engine's module) is the built page's own copy of
// it, as the page's bundler would name it: the test page is served from dist/.
const builtAssetUrls: Plugin = {
    name: 'built-asset-urls',
    setup(bundler) {
        bundler.onResolve({ filter: /\?url$/ }, (args) => ({ path: args.path.replace(/\?url$/, ''), namespace: 'built-asset' }));
        bundler.onLoad({ filter: /.*/, namespace: 'built-asset' }, (args) => {
            const name = args.path.split('/').pop()!;
            const dot = name.lastIndexOf('.');
            const stem = name.slice(0, dot);
            const ending = name.slice(dot);
            const built = readdirSync(join(DIST, 'assets')).find((file) => file.startsWith(stem) && file.endsWith(ending));
            if (!built) throw new Error(`the built page holds no ${name}: build the interface first`);
            return { contents: `export default ${JSON.stringify('/assets/' + built)};`, loader: 'js' };
        });
    },
};

// One of the interface's own modules, bundled as the page bundles it, as `window[name]` in the
// page: for the parts that need a real browser (a canvas, fonts, layout and scrolling) before a
// screen uses them, or apart from one. It is run by the test's driver, as the page's policy
// refuses a script added to the page; the module's stylesheets come with it.
export async function loadModule(page: Page, source: string, name: string): Promise<void> {
    const { script, style } = await bundled(source, name);
    await page.evaluate(`${script}\nwindow[${JSON.stringify(name)}] = ${name};`);
    // The page's policy lets styles in (style-src 'unsafe-inline').
    if (style) await page.addStyleTag({ content: style });
}

interface Bundle {
    script: string;
    style: string | undefined;
}

// A module is bundled once for the file that loads it, however many of its cases load it: a
// bundle takes the bundler a second or more on a busy machine.
const bundles = new Map<string, Promise<Bundle>>();

function bundled(source: string, name: string): Promise<Bundle> {
    const key = `${source}\n${name}`;
    let bundle = bundles.get(key);
    if (!bundle) {
        bundle = bundleModule(source, name);
        bundles.set(key, bundle);
        // A failed bundle is not kept: the next case tries again and reports its own failure.
        bundle.catch(() => bundles.delete(key));
    }
    return bundle;
}

async function bundleModule(source: string, name: string): Promise<Bundle> {
    const result = await build({
        entryPoints: [resolve(__dirname, '../../..', source)],
        bundle: true,
        format: 'iife',
        globalName: name,
        target: 'es2022',
        jsx: 'automatic',
        jsxImportSource: 'preact',
        // The parts' stylesheets, so the module lays out as the page does.
        outdir: '/loaded',
        plugins: [builtAssetUrls],
        write: false,
    });
    return {
        script: result.outputFiles.find((f) => f.path.endsWith('.js'))!.text,
        style: result.outputFiles.find((f) => f.path.endsWith('.css'))?.text,
    };
}

// The text a field's description holds: its refusal when it shows one (else its hint), as a
// screen reader reads it with the field.
export function fieldMessage(page: Page, label: string): Promise<string | null> {
    return page.getByLabel(label, { exact: true }).evaluate((field) => {
        const id = field.getAttribute('aria-describedby');
        return id ? (document.getElementById(id)?.textContent ?? null) : null;
    });
}
