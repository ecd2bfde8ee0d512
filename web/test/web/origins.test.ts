// A web page from anywhere else than the till's own pages, opened in a browser on the shop's
// machine: it can neither read the store's answers nor change anything, even with a live token,
// while the till's page goes on working against the same store.

import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { useBed } from './support/bed';
import { signIn, storeJson } from './support/store';

describe('a page from another origin', () => {
    const bed = useBed();
    // Another loopback origin: a page of another program on the same machine, or of a site.
    let elsewhere: Server;
    let elsewhereUrl: string;
    beforeAll(async () => {
        elsewhere = createServer((_, response) => {
            response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end('<!doctype html><title>Elsewhere</title>');
        });
        await new Promise<void>((done) => elsewhere.listen(0, '127.0.0.1', done));
        elsewhereUrl = `http://127.0.0.1:${(elsewhere.address() as AddressInfo).port}`;
    });
    afterAll(() => new Promise<void>((done) => elsewhere.close(() => done())));

    it('reads no answer and changes nothing, while the till page works on', async () => {
        const context = await bed.chrome.browser.newContext();
        try {
            const foreign = await context.newPage();
            await foreign.goto(elsewhereUrl + '/');
            // What it gets: whether a call answered anything the page can read.
            const attempt = (call: { path: string; method?: string; mode?: RequestMode; token?: string }) =>
                foreign.evaluate(
                    async ({ store, call }) => {
                        const headers: Record<string, string> = call.token ? { Authorization: `Bearer ${call.token}` } : {};
                        try {
                            const reply = await fetch(store + call.path, { method: call.method ?? 'GET', mode: call.mode ?? 'cors', headers });
                            return reply.type === 'opaque' ? 'opaque' : `read ${reply.status}: ${await reply.text()}`;
                        } catch {
                            return 'refused';
                        }
                    },
                    { store: bed.store.url, call },
                );

            // The demo's install is a simple request, sent without a preflight; the store refuses it
            // before any route, and the page reads nothing of the set-up.
            expect(await attempt({ path: '/v1/setup/demo', method: 'POST', mode: 'no-cors' })).toBe('opaque');
            expect(await attempt({ path: '/v1/setup/demo', method: 'POST' })).toBe('refused');
            expect(await attempt({ path: '/v1/setup' })).toBe('refused');
            expect((await storeJson(bed.store, 'GET', '/v1/setup')).state).toBe('unprovisioned');

            // The till's own page installs the demo shop and signs its owner in.
            const till = await bed.open();
            await till.page.getByRole('button', { name: 'Install the demo shop' }).click();
            await till.page.getByRole('heading', { name: 'Demo accounts' }).waitFor();
            const shop = await storeJson(bed.store, 'GET', '/v1/setup');
            const owner = shop.demo_accounts.find((a: { role: string }) => a.role === 'owner');
            const token = await signIn(bed.store, shop.store_code, owner.username, owner.secret);
            const backups = `/v1/stores/${shop.store_code}/backups`;

            // Even with the owner's token the other page makes no backup and reads no list.
            expect(await attempt({ path: backups, method: 'POST', token })).toBe('refused');
            expect(await attempt({ path: backups, token })).toBe('refused');
            expect(await attempt({ path: '/v1/setup' })).toBe('refused');
            expect((await storeJson(bed.store, 'GET', backups, undefined, token)).files).toEqual([]);

            // The till's page makes one, and reads its answer.
            const made = await till.page.evaluate(
                async ({ url, token }) => {
                    const reply = await fetch(url, { method: 'POST', headers: { Authorization: `Bearer ${token}` } });
                    return { status: reply.status, kind: (await reply.json()).kind };
                },
                { url: bed.store.url + backups, token },
            );
            expect(made).toEqual({ status: 201, kind: 'manual' });
            expect((await storeJson(bed.store, 'GET', backups, undefined, token)).files).toHaveLength(1);
            expect(till.problems).toEqual([]);
        } finally {
            await context.close();
        }
    });
});
