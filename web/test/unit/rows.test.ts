// Long lists read while they arrive: the answer split into its elements as its bytes come,
// wherever the pieces are cut, each element read exactly when asked for.

import { describe, expect, it } from 'vitest';
import { CUT_ANSWER, FIRST_ROWS, JsonRows } from '../../src/store/rows';

const encode = (text: string) => new TextEncoder().encode(text);
const whole = <T = unknown>(text: string) => JsonRows.of<T>(encode(text));

// The same answer in pieces cut after every `size` bytes.
function inPieces<T = unknown>(text: string, size: number): JsonRows<T> {
    const bytes = encode(text);
    const rows = new JsonRows<T>();
    for (let at = 0; at < bytes.length; at += size) rows.append(bytes.subarray(at, at + size));
    rows.end();
    return rows;
}

const ANSWERS = [
    { name: 'no rows', text: '[]', rows: [] },
    { name: 'no rows, with spaces', text: ' [ \n ] \n', rows: [] },
    {
        name: 'objects whose strings hold brackets, commas, quotes and backslashes',
        text: '[{"name":"a, [b] {c}","q":"say \\"hi\\""},{"name":"back\\\\slash\\\\"}]',
        rows: [{ name: 'a, [b] {c}', q: 'say "hi"' }, { name: 'back\\slash\\' }],
    },
    { name: 'nested arrays and objects', text: '[[1,[2]],{"a":{"b":[3]}}]', rows: [[1, [2]], { a: { b: [3] } }] },
    { name: 'plain values and spaces between', text: '[ 1 , true,null ,"x" ]', rows: [1, true, null, 'x'] },
    { name: 'letters of two and four bytes', text: '[{"name":"Café 🍞"},"é"]', rows: [{ name: 'Café 🍞' }, 'é'] },
];

describe('splitting an answer into its rows', () => {
    it.each(ANSWERS)('$name, in one piece and cut after every byte count', ({ text, rows }) => {
        const one = whole(text);
        expect(one.toArray()).toEqual(rows);
        expect([one.length, one.done, one.problem.value]).toEqual([rows.length, true, null]);
        expect(one.at(rows.length)).toBeUndefined();
        expect(one.at(-1)).toBeUndefined();
        for (let size = 1; size <= text.length; size++) {
            const cut = inPieces(text, size);
            expect([size, cut.toArray(), cut.problem.value]).toEqual([size, rows, null]);
        }
    });

    it.each(ANSWERS)('$name, gone through a few bytes or one row at a time', ({ text, rows }) => {
        for (const bytes of [1, 2, 3, 7]) {
            const list = new JsonRows();
            list.take(encode(text));
            while (list.find(Infinity, bytes));
            list.end();
            expect([bytes, list.toArray(), list.problem.value]).toEqual([bytes, rows, null]);
        }
        const list = new JsonRows();
        list.take(encode(text));
        for (let found = 1; found <= rows.length; found++) {
            list.find(found);
            expect(list.length).toBe(found);
        }
        list.end();
        expect(list.toArray()).toEqual(rows);
    });

    it.each([
        ['not an array', '{"a":1}', 0],
        ['cut inside a string', '[{"name":"Caf', 0],
        ['cut between rows', '[{"a":1},', 1],
        ['cut inside a row', '[{"a":[1,2}', 0],
        ['a comma before the end', '[1,]', 1],
        ['an empty row', '[1,,2]', 1],
        ['more after the array', '[1] [2]', 1],
        ['nothing', '', 0],
    ])('says so of %s, keeping the rows before it', (_, text, kept) => {
        for (const list of [whole(text), inPieces(text, 1)]) {
            expect(list.problem.value).toBe(CUT_ANSWER);
            expect([list.length, list.done]).toEqual([kept, true]);
        }
    });

    it('has the rows before the rest has come', () => {
        const rows = new JsonRows<{ n: number }>();
        rows.append(encode('[{"n":0},{"n":1},{"n":'));
        expect([rows.length, rows.done, rows.at(1)]).toEqual([2, false, { n: 1 }]);
        expect(rows.at(2)).toBeUndefined();
        rows.append(encode('2}]  '));
        expect([rows.length, rows.done]).toEqual([3, false]);
        rows.end();
        expect([rows.length, rows.done, rows.problem.value, rows.at(2)]).toEqual([3, true, null, { n: 2 }]);
    });

    it('reads amounts exactly, a row at a time, and the same row once', () => {
        const list = whole<{ sku: string; unit_price_minor: bigint; count: number }>(
            '[{"sku":"A","unit_price_minor":9223372036854775807,"count":2},{"sku":"B","unit_price_minor":5,"count":1}]',
        );
        expect(list.at(1)).toEqual({ sku: 'B', unit_price_minor: 5n, count: 1 });
        expect(list.at(0)!.unit_price_minor).toBe(9223372036854775807n);
        expect(list.at(0)).toBe(list.at(0));
    });

    it('grows past its first room for rows and bytes', () => {
        const many = `[${Array.from({ length: 5000 }, (_, i) => `{"n":${i},"s":"${'x'.repeat(20)}"}`).join(',')}]`;
        const list = inPieces<{ n: number }>(many, 4096);
        expect(list.length).toBe(5000);
        expect(list.at(4999)).toMatchObject({ n: 4999 });
        expect(list.at(2048)).toMatchObject({ n: 2048 });
    });
});

describe('a long answer from a server', () => {
    // A loopback server that sends `rows` rows of a list, then either the end or nothing more.
    // With `declared`, the answer's head gives its length, as the store's do; else it is chunked.
    async function serve(rows: number, stall: boolean, declared = false) {
        const { createServer } = await import('node:http');
        const closed: boolean[] = [];
        const server = createServer((request, response) => {
            const body = `[${Array.from({ length: rows }, (_, n) => `{"n":${n},"unit_price_minor":${n}}`).join(',')}`;
            response.writeHead(200, {
                'Content-Type': 'application/json',
                ...(declared ? { 'Content-Length': String(Buffer.byteLength(body) + 1) } : {}),
            });
            response.write(body);
            request.socket.on('close', () => closed.push(true));
            if (!stall) response.end(']');
        });
        await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
        const url = `http://127.0.0.1:${(server.address() as { port: number }).port}`;
        return { url, closed, stop: () => new Promise<void>((done) => (server.closeAllConnections(), server.close(() => done()))) };
    }

    // A body the browser hands over in pieces of its own, not as a byte stream it can read into
    // the client's buffer: the same bytes, through a plain stream.
    const plainStreams: typeof fetch = async (...args) => {
        const answer = await fetch(...args);
        const reader = answer.body!.getReader();
        const body = new ReadableStream<Uint8Array>({
            async pull(controller) {
                const next = await reader.read();
                if (next.done) controller.close();
                else controller.enqueue(next.value);
            },
            cancel: (reason) => reader.cancel(reason),
        });
        return new Response(body, { status: answer.status, headers: answer.headers });
    };

    // Past a megabyte, so the body comes in many reads into the same buffer.
    it.each([
        ['with its length declared', true, undefined],
        ['chunked', false, undefined],
        ['not a byte stream', true, plainStreams],
    ])('hands over the first rows while the rest is still to come, and takes the rest after (%s)', async (_, declared, fetcher) => {
        const { StoreApi } = await import('../../src/store/api');
        const { getRows } = await import('../../src/store/rows');
        const count = 40_000;
        const server = await serve(count, false, declared);
        try {
            const rows = await getRows<{ n: number; unit_price_minor: bigint }>(new StoreApi(server.url, fetcher), '/list');
            // Handed over as soon as the first rows are found, before the rest of what has come.
            expect(rows.length).toBe(FIRST_ROWS);
            await expect.poll(() => rows.done).toBe(true);
            expect([rows.length, rows.problem.value]).toEqual([count, null]);
            // Every row as it was sent: no piece of the body overwritten by the next.
            const wrong = rows.toArray().findIndex((row, n) => row.n !== n || row.unit_price_minor !== BigInt(n));
            expect(wrong).toBe(-1);
        } finally {
            await server.stop();
        }
    });

    it('ends an answer that stops coming, keeping its rows, with the text of no answer', async () => {
        const { StoreApi } = await import('../../src/store/api');
        const { getRows } = await import('../../src/store/rows');
        const server = await serve(300, true);
        try {
            const rows = await getRows(new StoreApi(server.url), '/list', { timeoutMs: 300 });
            await expect.poll(() => rows.problem.value).toBe(`cannot reach the store server at ${server.url}`);
            expect([rows.length, rows.done]).toEqual([299, true]);
            await expect.poll(() => server.closed.length).toBe(1);
        } finally {
            await server.stop();
        }
    });

    it('stops taking an answer no longer wanted', async () => {
        const { StoreApi } = await import('../../src/store/api');
        const { getRows } = await import('../../src/store/rows');
        const server = await serve(300, true);
        try {
            const wanted = new AbortController();
            const rows = await getRows(new StoreApi(server.url), '/list', { signal: wanted.signal });
            wanted.abort();
            await expect.poll(() => server.closed.length).toBe(1);
            expect(rows.problem.value).toBeNull();
        } finally {
            await server.stop();
        }
    });
});
