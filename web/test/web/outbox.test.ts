// The outbox against a real store server: an answer lost on the way back (a loopback proxy drops
// it once). The page sends the same bill again; the store holds it once, under one number, and
// the outbox ends empty.

import { createServer, request, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { describe, expect, it } from 'vitest';
import { useBed } from './support/bed';
import { billNumber, demoSeller, openSale, payCash, scan, sellerConfig } from './support/sale';
import { type RunningStore, storeJson } from './support/store';

// Passes everything to the store, except that the first answer to POST /v1/bills is dropped
// after the store sent it: the page sees its connection cut.
async function droppingProxy(target: string): Promise<{ url: string; dropped: () => number; close: () => Promise<void> }> {
    const to = new URL(target);
    let dropped = 0;
    const server: Server = createServer((incoming, outgoing) => {
        const upstream = request(
            { host: to.hostname, port: to.port, method: incoming.method, path: incoming.url, headers: incoming.headers },
            (answer) => {
                if (incoming.method === 'POST' && incoming.url === '/v1/bills' && dropped === 0) {
                    dropped++;
                    answer.resume();
                    answer.on('end', () => incoming.socket.destroy());
                    return;
                }
                outgoing.writeHead(answer.statusCode ?? 502, answer.headers);
                answer.pipe(outgoing);
            },
        );
        upstream.on('error', () => incoming.socket.destroy());
        incoming.pipe(upstream);
    });
    await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
    return {
        url: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
        dropped: () => dropped,
        close: () => new Promise<void>((done) => server.close(() => done())),
    };
}

async function nextSequence(store: RunningStore, code: string, token: string): Promise<number> {
    const year = String(new Date().getFullYear()).slice(2);
    const series = await storeJson<{ next_sequence: number }>(store, 'GET', `/v1/tills/${code}/01/series?fiscal_year=${year}`, undefined, token);
    return series.next_sequence;
}

describe('the outbox', () => {
    const bed = useBed();

    it('sends a bill again when its answer is lost, and the store keeps one document', async () => {
        const proxy = await droppingProxy(bed.store.url);
        try {
            const seller = await demoSeller(bed.store);
            const code = seller.shop.store_code;
            const before = await nextSequence(bed.store, code, seller.token);
            // The page knows the store only through the proxy.
            const storage = { 'tarvenel.session': seller.storage['tarvenel.session']!.replace(bed.store.url, proxy.url) };
            const till = await bed.open({ ...sellerConfig(seller), storage, connection: { url: proxy.url, standalone: false, error: null } });
            const { page } = till;
        await openSale(page);
            await scan(page, '5901234500130');
            await payCash(page, '35.00');
            const number = await billNumber(page);
            expect(proxy.dropped()).toBe(1);
            await expect.poll(() => page.getByLabel('Bills waiting to be sent').textContent()).toBe('0');
            expect(await nextSequence(bed.store, code, seller.token)).toBe(before + 1);
            const bill = await storeJson(bed.store, 'GET', `/v1/bills/${encodeURIComponent(number)}`, undefined, seller.token);
            expect(bill).toMatchObject({ number, payable_minor: 3500 });
            await expect.poll(() => page.getByLabel('Receipt').count()).toBe(1);
            await expect.poll(() => page.getByLabel('Receipt').textContent()).toMatch(new RegExp(`^No\\.\\s+${number}$`, 'm'));
            expect(await page.evaluate(() => new Promise((done) => {
                const open = indexedDB.open('tarvenel');
                open.onsuccess = () => {
                    const all = open.result.transaction('outbox').objectStore('outbox').getAll();
                    all.onsuccess = () => done(all.result.length);
                };
            }))).toBe(0);
        } finally {
            await proxy.close();
        }
    });
});
