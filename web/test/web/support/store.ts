// A real headless store server for the browser flows: build/bin/tarvenel-store on a free
// loopback port with a throwaway data folder, never announced on a network.

import { execFile, spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { createServer } from 'node:net';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';
import type { Catalogue } from '../../../src/pricing/feed';
import { permissionCode } from '../../../src/session/permissions';
import type { DemoAccount } from '../../../src/store/setup';
import type { Session, SignedIn } from '../../../src/session/session';
import { ACTION_MS, SETUP_MS, scaled } from './limits';

export const STORE_PROGRAM = process.env.TARVENEL_STORE_PROGRAM ?? resolve(__dirname, '../../../../build/bin/tarvenel-store');
// A data folder whose cluster the run made and migrated once (test/store-template.sh): a new
// store's folder starts as a copy of it, a fraction of the work of making a cluster, which on a
// busy machine took most of a file's start.
export const STORE_TEMPLATE = process.env.TARVENEL_STORE_TEMPLATE;

// Fills an empty data folder from the template, when the run has one; else the store makes its
// cluster itself. `cp -a` keeps the owners and modes the database's system user needs.
async function fromTemplate(dataDir: string): Promise<void> {
    if (!STORE_TEMPLATE || !existsSync(join(STORE_TEMPLATE, 'database')) || readdirSync(dataDir).length > 0) return;
    await promisify(execFile)('cp', ['-a', '--', `${STORE_TEMPLATE}/.`, dataDir]);
}

export interface RunningStore {
    url: string;
    port: number;
    dataDir: string;
    output(): string;
    stop(): Promise<void>;
}

// `dataDir` and `port` start it again where an earlier one stopped (kept with `keepData`).
// `trust` is the origin of the page server whose pages may use it: the store answers no other
// web page, and the browser serves the interface from a loopback origin, not the till's own.
export async function startStore(
    options: { timeoutMs?: number; env?: Record<string, string>; dataDir?: string; port?: number; keepData?: boolean; trust?: string } = {},
): Promise<RunningStore> {
    const dataDir = options.dataDir ?? mkdtempSync(join(tmpdir(), 'tarvenel-web-store-'));
    const trusted: Record<string, string> = options.trust ? { TARVENEL_TRUSTED_ORIGINS: options.trust } : {};
    await fromTemplate(dataDir);
    const child: ChildProcess = spawn(STORE_PROGRAM, ['--data-dir', dataDir, '--port', String(options.port ?? 0), '--no-announce'], {
        env: { ...process.env, NO_COLOR: '1', ...trusted, ...options.env },
        stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    child.stdout!.on('data', (d) => (output += String(d)));
    child.stderr!.on('data', (d) => (output += String(d)));
    const exited = new Promise<number | null>((done) => child.on('exit', (code) => done(code)));

    const port = await new Promise<number>((done, fail) => {
        const limit = setTimeout(() => fail(new Error(`the store server did not start:\n${output}`)), options.timeoutMs ?? scaled(SETUP_MS));
        // The whole line: a chunk may end inside the port's digits.
        const look = () => {
            const m = /shop running on port (\d+)\r?\n/.exec(output);
            if (m) {
                clearTimeout(limit);
                done(Number(m[1]));
            }
        };
        child.stdout!.on('data', look);
        child.stderr!.on('data', look);
        void exited.then((code) => {
            clearTimeout(limit);
            fail(new Error(`the store server ended (${code}) before it served:\n${output}`));
        });
    });

    return {
        url: `http://127.0.0.1:${port}`,
        port,
        dataDir,
        output: () => output,
        async stop() {
            if (child.exitCode === null) {
                child.kill('SIGTERM');
                const code = await Promise.race([exited, new Promise((r) => setTimeout(() => r('late'), scaled(ACTION_MS)))]);
                if (code === 'late') child.kill('SIGKILL');
            }
            if (!options.keepData) rmSync(dataDir, { recursive: true, force: true });
        },
    };
}

// ---- Talking to it as a test would: plain JSON, no page involved -------------------------------

export async function storeJson<T = any>(store: RunningStore, method: string, path: string, body?: unknown, token?: string): Promise<T> {
    const headers: Record<string, string> = {};
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    if (token) headers['Authorization'] = `Bearer ${token}`;
    const init: RequestInit = { method, headers };
    if (body !== undefined) init.body = JSON.stringify(body);
    const reply = await fetch(store.url + path, init);
    const text = await reply.text();
    if (!reply.ok) throw new Error(`${method} ${path} answered ${reply.status}: ${text}`);
    return (text ? JSON.parse(text) : null) as T;
}

export type { DemoAccount } from '../../../src/store/setup';

export interface ProvisionedShop {
    store_code: string;
    store_name: string;
    till_code: string;
    demo: boolean;
    demo_accounts: DemoAccount[];
}

// The demo shop, through the set-up route.
export function provisionDemo(store: RunningStore): Promise<ProvisionedShop> {
    return storeJson<ProvisionedShop>(store, 'POST', '/v1/setup/demo');
}

// A session token for one of the shop's accounts (a badge or a login, with its PIN or password).
export async function signIn(store: RunningStore, storeCode: string, identifier: string, secret: string, tillCode = '01'): Promise<string> {
    const reply = await storeJson<{ token: string }>(store, 'POST', '/v1/auth/sign-in', {
        store_code: storeCode,
        till_code: tillCode,
        identifier,
        password: secret,
    });
    return reply.token;
}

// ---- A signed-in page and the documents a test needs ------------------------------------------

export type { SignedIn } from '../../../src/session/session';

export async function signInAs(store: RunningStore, storeCode: string, account: DemoAccount, tillCode = '01'): Promise<SignedIn> {
    return storeJson<SignedIn>(store, 'POST', '/v1/auth/sign-in', {
        store_code: storeCode,
        till_code: tillCode,
        identifier: account.username,
        password: account.secret,
    });
}

// What the till keeps of a live session (src/session.ts), so a page opened with it goes on signed
// in at the start, at the lane it signed in at.
export function keptSession(store: RunningStore, storeCode: string, account: DemoAccount, reply: SignedIn, tillCode = '01'): Record<string, string> {
    const kept = {
        url: store.url,
        session: {
            token: reply.token,
            expiresAt: reply.expires_at,
            user: { id: reply.user_id, username: account.username, displayName: reply.display_name, roleCode: reply.role_code, roleName: reply.role_name },
            permissions: reply.permissions.map(permissionCode),
            storeCode,
            tillCode,
        },
        shift: null,
    };
    return { 'tarvenel.session': JSON.stringify(kept) };
}

export interface RecordedBill {
    document_id: string;
    number: string;
    fiscal_state: string | null;
    duplicate: boolean;
}

// A tax invoice of one line at 15% VAT, paid in cash: gross = taxable + tax, as the till settles it.
export function postBill(
    store: RunningStore,
    token: string,
    bill: { storeCode: string; tillCode: string; sku: string; taxable: number; tax: number },
): Promise<RecordedBill> {
    const gross = bill.taxable + bill.tax;
    const now = new Date();
    return storeJson<RecordedBill>(
        store,
        'POST',
        '/v1/bills',
        {
            client_ref: crypto.randomUUID(),
            store_code: bill.storeCode,
            till_code: bill.tillCode,
            kind: 'tax_invoice',
            issued_at: now.toISOString(),
            fiscal_year: new Intl.DateTimeFormat('en-GB', { timeZone: 'Indian/Mauritius', year: 'numeric' }).format(now).slice(2),
            currency: 'MUR',
            lines: [
                {
                    sku: bill.sku,
                    description: bill.sku,
                    qty_milli: 1000,
                    uom: 'each',
                    unit_price_minor: gross,
                    taxable_minor: bill.taxable,
                    tax_minor: bill.tax,
                    gross_minor: gross,
                    taxes: [{ component: 'VAT', rate_bps: 1500, amount_minor: bill.tax }],
                },
            ],
            tenders: [{ method: 'cash', amount_minor: gross, currency: 'MUR' }],
            taxable_minor: bill.taxable,
            tax_minor: bill.tax,
            gross_minor: gross,
            round_off_minor: 0,
            payable_minor: gross,
        },
        token,
    );
}

// A loopback port with nothing listening on it (yet).
export async function freeLoopbackPort(): Promise<number> {
    const server = createServer();
    await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
    const port = (server.address() as { port: number }).port;
    await new Promise<void>((done) => server.close(() => done()));
    return port;
}

export interface DemoOwner {
    shop: ProvisionedShop;
    owner: DemoAccount;
    reply: SignedIn;
    // An item taxed at 15% VAT with no levy, for plain bills.
    sku: string;
}

// The demo shop, its owner signed in at the shop's lane, and an item to sell.
export async function demoOwner(store: RunningStore): Promise<DemoOwner> {
    const shop = await provisionDemo(store);
    const owner = shop.demo_accounts.find((a) => a.role === 'owner')!;
    const reply = await signInAs(store, shop.store_code, owner, shop.till_code);
    const feed = await storeJson<{ catalogue: Catalogue }>(store, 'GET', `/v1/stores/${shop.store_code}/bootstrap`);
    const standard = new Set(
        feed.catalogue.tax_classes.filter((t) => t.versions.some((v) => v.rate_bps === 1500 && !v.specific_minor)).map((t) => t.code),
    );
    return { shop, owner, reply, sku: feed.catalogue.items.find((i) => standard.has(i.tax_class))!.sku };
}

// A signed-in session as the till keeps it, for pages that start behind sign-in (app-entry.tsx).
export async function tillSession(store: RunningStore, shop: ProvisionedShop, role: string, tillCode = shop.till_code): Promise<Session> {
    const account = shop.demo_accounts.find((a) => a.role === role);
    if (!account) throw new Error(`the demo shop has no ${role}`);
    const reply = await storeJson<{
        user_id: string;
        display_name: string;
        role_code: string;
        role_name: string;
        permissions: string[];
        token: string;
        expires_at: string;
    }>(store, 'POST', '/v1/auth/sign-in', { store_code: shop.store_code, till_code: tillCode, identifier: account.username, password: account.secret });
    return {
        token: reply.token,
        expiresAt: reply.expires_at,
        user: { id: reply.user_id, username: account.username, displayName: reply.display_name, roleCode: reply.role_code, roleName: reply.role_name },
        permissions: reply.permissions.map(permissionCode),
        storeCode: shop.store_code,
        tillCode,
    };
}
