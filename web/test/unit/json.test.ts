import { describe, expect, it } from 'vitest';
import { parseJson, parseJsonExact, stringifyJson } from '../../src/store/json';

describe('reading the store JSON', () => {
    const cases: { name: string; text: string; want: unknown }[] = [
        { name: 'an amount is a bigint', text: '{"unit_price_minor":12500}', want: { unit_price_minor: 12500n } },
        { name: 'a quantity is a bigint', text: '{"qty_milli":-1234}', want: { qty_milli: -1234n } },
        { name: 'the rounding unit is money', text: '{"cash_rounding_unit":100}', want: { cash_rounding_unit: 100n } },
        { name: 'other integers stay numbers', text: '{"rate_bps":1500,"sequence":7}', want: { rate_bps: 1500, sequence: 7 } },
        {
            name: 'an amount past 2^53 keeps every digit',
            text: '{"total_minor":9007199254740993,"n":1}',
            want: { total_minor: 9007199254740993n, n: 1 },
        },
        {
            name: 'the int64 extremes',
            text: '[{"a_minor":9223372036854775807},{"a_minor":-9223372036854775808}]',
            want: [{ a_minor: 9223372036854775807n }, { a_minor: -9223372036854775808n }],
        },
        {
            name: 'a plain integer past 2^53 becomes a bigint, not a rounded number',
            text: '{"id":12345678901234567890}',
            want: { id: 12345678901234567890n },
        },
        {
            name: 'nested members and strings that look like members',
            text: '{"note":"\\"x_minor\\":5","lines":[{"gross_minor":10,"name":"a\\\\"}]}',
            want: { note: '"x_minor":5', lines: [{ gross_minor: 10n, name: 'a\\' }] },
        },
        { name: 'fractions elsewhere stay numbers', text: '{"ratio":0.25}', want: { ratio: 0.25 } },
        { name: 'an amount inside an array of records', text: '[[{"a_minor":-1}]]', want: [[{ a_minor: -1n }]] },
    ];
    it.each(cases)('$name', ({ text, want }) => {
        expect(parseJson(text)).toEqual(want);
        expect(parseJsonExact(text)).toEqual(want);
    });

    it.each([
        ['a fraction where an amount belongs', '{"amount_minor":12.5}'],
        ['an exponent where an amount belongs', '{"amount_minor":1e400}'],
        ['text after the value', '{"a":1} x'],
        ['a cut document', '{"a":[1,2'],
    ])('refuses %s', (_name, text) => {
        expect(() => parseJson(text)).toThrow();
    });
});

it('keeps a "__proto__" member a member, on both paths', () => {
    for (const text of ['{"__proto__":{"x":1}}', '{"__proto__":{"x":1},"big":9007199254740993}']) {
        const value = parseJson(text) as Record<string, unknown>;
        expect(Object.getPrototypeOf(value)).toBe(Object.prototype);
        expect(Object.keys(value)).toContain('__proto__');
    }
});

describe('writing JSON', () => {
    it('writes bigint amounts as bare integers and leaves out undefined members', () => {
        expect(stringifyJson({ amount_minor: 9223372036854775807n, note: 'a"b', skip: undefined, list: [1n, null] })).toBe(
            '{"amount_minor":9223372036854775807,"note":"a\\"b","list":[1,null]}',
        );
    });
    it('round-trips through the reader', () => {
        const value = { lines: [{ qty_milli: 1234n, unit_price_minor: -5n, sku: 'Ç-1' }], ok: true };
        expect(parseJson(stringifyJson(value))).toEqual(value);
    });
});
