// The outbox's rules for what the store answers, over a store client whose answers are scripted:
// which answers send the same body again, which stop it, which hand it back, and that nothing
// leaves the outbox before the store has taken it.

import { describe, expect, it } from 'vitest';
import { StoreApi } from '../../src/store/api';
import { MAX_SERVER_ERRORS, NOT_SENT, Outbox, type OutboxEntry, type OutboxStorage } from '../../src/store/outbox';

type Answer = number | 'drop';

function memory(): OutboxStorage & { rows: Map<string, OutboxEntry> } {
    const rows = new Map<string, OutboxEntry>();
    return {
        rows,
        all: async () => [...rows.values()].map((e) => structuredClone(e)),
        put: async (e) => void rows.set(e.key, structuredClone(e)),
        delete: async (k) => void rows.delete(k),
    };
}

function scripted(answers: Answer[]) {
    const bodies: string[] = [];
    const fetcher = (async (_url: string, init: RequestInit) => {
        bodies.push(String(init.body));
        const next = answers.shift() ?? 200;
        if (next === 'drop') throw new TypeError('Failed to fetch');
        const body = next === 200 ? '{"number":"QBN01-26-000001","duplicate":false}' : '{"error":"bad_request","message":"store says no"}';
        return new Response(body, { status: next, headers: { 'Content-Type': 'application/json' } });
    }) as unknown as typeof fetch;
    const client = new StoreApi('http://store.test', fetcher);
    client.setToken('token');
    return { client, bodies };
}

async function run(answers: Answer[]) {
    const storage = memory();
    const { client, bodies } = scripted(answers);
    const sent: unknown[] = [];
    const refused: string[] = [];
    const outbox = new Outbox({ storage, client: () => client, sleep: async () => undefined });
    outbox.handle('bill', { sent: (_e, reply) => void sent.push(reply), refused: (_e, error) => void refused.push(error.message) });
    await outbox.enqueue({ kind: 'bill', path: '/v1/bills', body: { client_ref: 'r1', payable_minor: 2n ** 62n }, label: 'bill' });
    await outbox.settled();
    return { outbox, storage, bodies, sent, refused };
}

describe('the outbox', () => {
    it.each([
        { name: 'an answer at once', answers: [200], sends: 1, left: 0, sent: 1, refused: [] },
        { name: 'two lost answers, then the store', answers: ['drop', 'drop', 200], sends: 3, left: 0, sent: 1, refused: [] },
        { name: 'a 500 and a 503 are tried again', answers: [500, 503, 200], sends: 3, left: 0, sent: 1, refused: [] },
        { name: 'a refusal hands the bill back', answers: [422], sends: 1, left: 0, sent: 0, refused: ['store says no'] },
        { name: 'a 401 waits for a sign-in', answers: [401], sends: 1, left: 1, sent: 0, refused: [] },
        {
            name: 'five 500s in a row stop it',
            answers: Array<Answer>(MAX_SERVER_ERRORS).fill(500),
            sends: MAX_SERVER_ERRORS,
            left: 1,
            sent: 0,
            refused: [],
        },
    ] as { name: string; answers: Answer[]; sends: number; left: number; sent: number; refused: string[] }[])(
        '$name',
        async ({ answers, sends, left, sent, refused }) => {
            const r = await run([...answers]);
            expect(r.bodies).toHaveLength(sends);
            // The same body, to the byte, every time; the amount as written, not rounded.
            expect(new Set(r.bodies).size).toBe(1);
            expect(r.bodies[0]).toContain('"payable_minor":4611686018427387904');
            expect(r.storage.rows.size).toBe(left);
            expect(r.outbox.count('bill')).toBe(left);
            expect(r.sent).toHaveLength(sent);
            expect(r.refused).toEqual(refused);
        },
    );

    it('shows a stopped bill with the store text and sends it again when told', async () => {
        const r = await run(Array<Answer>(MAX_SERVER_ERRORS).fill(500));
        const [stuck] = [...r.storage.rows.values()];
        expect(stuck!.stuck).toBe(`${NOT_SENT}: store says no`);
        expect(r.outbox.state.value.waitingFor).toBe(`${NOT_SENT}: store says no`);
        r.outbox.kick(true);
        await r.outbox.settled();
        expect(r.storage.rows.size).toBe(0);
        expect(r.sent).toHaveLength(1);
    });

    it('sends in the order the requests were queued, and what an earlier run left first', async () => {
        const storage = memory();
        const { client, bodies } = scripted([]);
        const earlier = new Outbox({ storage, client: () => null });
        await earlier.enqueue({ kind: 'bill', path: '/v1/bills', body: { n: 1 }, label: 'first' });
        await earlier.enqueue({ kind: 'print_log', path: '/v1/x', body: { n: 2 }, label: 'second' });
        await earlier.settled();
        expect(storage.rows.size).toBe(2); // nobody signed in: nothing sent, nothing lost
        const next = new Outbox({ storage, client: () => client, sleep: async () => undefined });
        await next.start();
        await next.settled();
        await next.enqueue({ kind: 'bill', path: '/v1/bills', body: { n: 3 }, label: 'third' });
        await next.settled();
        expect(bodies).toEqual(['{"n":1}', '{"n":2}', '{"n":3}']);
        expect(storage.rows.size).toBe(0);
    });
});
