// The store API client against the real store server: its error texts for each kind of
// failure, and amounts read exactly from the catalogue feed.

import { createServer, type Server } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { resolveCode } from '../../src/pricing/barcode';
import { CatalogueIndex } from '../../src/pricing/catalogue';
import type { Catalogue } from '../../src/pricing/feed';
import { path, StoreApi, StoreError } from '../../src/store/api';
import { provisionDemo, startStore, type ProvisionedShop, type RunningStore } from './support/store';
import { scaled } from './support/limits';

let store: RunningStore;
let shop: ProvisionedShop;
// A loopback server that takes connections and never answers.
let silent: Server;
let silentUrl: string;

beforeAll(async () => {
    store = await startStore();
    shop = await provisionDemo(store);
    silent = createServer(() => undefined);
    await new Promise<void>((done) => silent.listen(0, '127.0.0.1', done));
    silentUrl = `http://127.0.0.1:${(silent.address() as { port: number }).port}`;
});

afterAll(async () => {
    silent?.close();
    await store?.stop();
});

async function failure(promise: Promise<unknown>): Promise<StoreError> {
    try {
        await promise;
    } catch (error) {
        if (error instanceof StoreError) return error;
        throw error;
    }
    throw new Error('the request did not fail');
}

describe('the store API client', () => {
    it.each([
        {
            name: "the store's error body gives its message",
            call: (api: StoreApi) => api.get(path`/v1/stores/${'NOPE'}/catalogue`),
            want: { kind: 'store', status: 404, code: 'not_found', message: "store 'NOPE' not found" },
        },
        {
            name: 'a session refusal',
            call: (api: StoreApi) => api.post('/v1/auth/sign-out'),
            want: { kind: 'store', status: 401, code: 'unauthenticated', message: 'sign in to continue' },
        },
        {
            name: 'a body that is not JSON is refused in plain text',
            call: (api: StoreApi) => api.post('/v1/setup/fresh', undefined, { raw: new TextEncoder().encode('{}'), contentType: 'text/plain' }),
            want: {
                kind: 'refused',
                status: 415,
                message: 'the store server refused the request (HTTP 415): Expected request with `Content-Type: application/json`',
            },
        },
        {
            name: 'JSON of the wrong shape is refused in plain text',
            call: (api: StoreApi) => api.post('/v1/auth/sign-in', { store_code: shop.store_code }),
            want: { kind: 'refused', status: 422 },
        },
        {
            name: 'a path the store does not have',
            call: (api: StoreApi) => api.get('/v1/health/'),
            want: { kind: 'refused', status: 404, message: 'the store server refused the request (HTTP 404)' },
        },
    ])('$name', async ({ call, want }) => {
        const error = await failure(call(new StoreApi(store.url + '/')));
        expect(error).toMatchObject(want);
    });

    it('reads the 422 text as the store wrote it', async () => {
        const error = await failure(new StoreApi(store.url).post('/v1/auth/sign-in', { store_code: shop.store_code }));
        expect(error.message).toMatch(
            /^the store server refused the request \(HTTP 422\): Failed to deserialize the JSON body into the target type: .+/,
        );
    });

    it('cannot reach a closed port', async () => {
        const closed = createServer();
        await new Promise<void>((done) => closed.listen(0, '127.0.0.1', done));
        const url = `http://127.0.0.1:${(closed.address() as { port: number }).port}`;
        await new Promise<void>((done) => closed.close(() => done()));
        const error = await failure(new StoreApi(url).get('/v1/health'));
        expect(error).toMatchObject({ kind: 'unreachable', message: `cannot reach the store server at ${url}` });
    });

    it('gives up on a server that never answers, at the time limit', async () => {
        const started = Date.now();
        const error = await failure(new StoreApi(silentUrl).get('/v1/health', { timeoutMs: 300 }));
        expect(error).toMatchObject({ kind: 'timeout', message: `cannot reach the store server at ${silentUrl}` });
        expect(Date.now() - started).toBeLessThan(scaled(5000));
    });

    it('encodes path parameters so a typed code cannot change the route', async () => {
        expect(path`/v1/bills/${'ST01-26-0001/../../x?y#z'}`).toBe('/v1/bills/ST01-26-0001%2F..%2F..%2Fx%3Fy%23z');
        // Through the store: the whole text is one store code, which it does not have.
        const error = await failure(new StoreApi(store.url).get(path`/v1/stores/${'../setup'}/catalogue`));
        expect(error).toMatchObject({ kind: 'store', status: 404, message: "store '../setup' not found" });
        for (const value of ['', '.', '..']) {
            expect(() => path`/v1/stores/${value}/catalogue`).toThrow(StoreError);
        }
    });

    it('reads the demo catalogue with exact amounts, and the weighed chicken resolves through the mask', async () => {
        const api = new StoreApi(store.url);
        const feed = await api.get<Catalogue>(path`/v1/stores/${shop.store_code}/catalogue`);
        expect(feed.items.length).toBeGreaterThan(0);
        for (const item of feed.items) expect(typeof item.unit_price_minor).toBe('bigint');
        expect(typeof feed.store.cash_rounding_unit).toBe('bigint');
        const index = new CatalogueIndex(feed);
        const resolved = resolveCode(index, '2102301012343');
        expect(resolved).toMatchObject({ ok: true, source: 'mask', qtyMilli: 1234n });
        const again = resolveCode(index, '2102301012344');
        expect(again).toEqual({ ok: false, error: 'the check digit of 2102301012344 is wrong — scan again' });
    });
});
