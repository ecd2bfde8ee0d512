// Long lists read row by row: the answer split into its elements by a pass over its bytes that
// stops for the first rows and goes on after, each element read exactly when asked for.

import { describe, expect, it } from 'vitest';
import { JsonRows } from '../../src/store/rows';

const rowsOf = <T = unknown>(text: string) => new JsonRows<T>(new TextEncoder().encode(text));

describe('splitting an answer into its rows', () => {
    it.each([
        { name: 'no rows', text: '[]', rows: [] },
        { name: 'no rows, with spaces', text: ' [ \n ] \n', rows: [] },
        {
            name: 'objects whose strings hold brackets, commas and quotes',
            text: '[{"name":"a, [b] {c}","q":"say \\"hi\\""},{"name":"back\\\\slash"}]',
            rows: [{ name: 'a, [b] {c}', q: 'say "hi"' }, { name: 'back\\slash' }],
        },
        { name: 'nested arrays and objects', text: '[[1,[2]],{"a":{"b":[3]}}]', rows: [[1, [2]], { a: { b: [3] } }] },
        { name: 'plain values and spaces between', text: '[ 1 , true,null ,"x" ]', rows: [1, true, null, 'x'] },
        { name: 'letters of two and four bytes', text: '[{"name":"Café 🍞"}]', rows: [{ name: 'Café 🍞' }] },
    ])('$name', ({ text, rows }) => {
        const list = rowsOf(text);
        expect(list.toArray()).toEqual(rows);
        expect(list.length).toBe(rows.length);
        expect([list.done, list.problem.value]).toEqual([true, null]);
        expect(list.at(rows.length)).toBeUndefined();
        expect(list.at(-1)).toBeUndefined();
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
        const list = rowsOf(text);
        list.scan(Infinity, Infinity);
        expect(list.problem.value).toBe('the store server answered a list this till cannot read to its end');
        expect(list.length).toBe(kept);
    });

    it('finds the first rows first, and the rest in slices', async () => {
        const many = `[${Array.from({ length: 3000 }, (_, i) => `{"n":${i},"s":"[${i}],"}`).join(',')}]`;
        const list = rowsOf<{ n: number }>(many);
        list.scan(200, Infinity);
        expect([list.length, list.done]).toEqual([200, false]);
        expect(list.at(199)).toEqual({ n: 199, s: '[199],' });
        expect(list.at(200)).toBeUndefined();
        await list.scanRest();
        expect([list.length, list.done, list.problem.value]).toEqual([3000, true, null]);
        expect(list.at(2999)).toEqual({ n: 2999, s: '[2999],' });
    });

    it('reads amounts exactly, a row at a time, and the same row once', () => {
        const list = rowsOf<{ sku: string; unit_price_minor: bigint; count: number }>(
            '[{"sku":"A","unit_price_minor":9223372036854775807,"count":2},{"sku":"B","unit_price_minor":5,"count":1}]',
        );
        list.scan(Infinity, Infinity);
        expect(list.at(1)).toEqual({ sku: 'B', unit_price_minor: 5n, count: 1 });
        expect(list.at(0)!.unit_price_minor).toBe(9223372036854775807n);
        expect(list.at(0)).toBe(list.at(0));
    });
});
