import { describe, expect, it } from 'vitest';
import {
    checked,
    formatMoney,
    formatQuantity,
    INT64_MAX,
    parseMoney,
    parseQuantity,
} from '../../src/ui/money';

describe('showing amounts', () => {
    it.each([
        [0n, 'MUR', '0.00'],
        [5n, 'MUR', '0.05'],
        [-5n, 'INR', '-0.05'],
        [12345n, 'MUR', '123.45'],
        [123456789n, 'INR', '1,234,567.89'],
        [-100000n, 'MUR', '-1,000.00'],
        [INT64_MAX, 'MUR', '92,233,720,368,547,758.07'],
    ])('%s %s reads %s', (minor, currency, text) => {
        expect(formatMoney(minor, currency)).toBe(text);
    });
    it('leaves out grouping when asked', () => {
        expect(formatMoney(123456789n, 'MUR', false)).toBe('1234567.89');
    });
    it.each([
        [1000n, '1'],
        [1234n, '1.234'],
        [500n, '0.5'],
        [-2500n, '-2.5'],
        [0n, '0'],
    ])('quantity %s reads %s', (milli, text) => {
        expect(formatQuantity(milli)).toBe(text);
    });
});

describe('reading typed amounts', () => {
    it.each([
        ['12', 1200n],
        ['12.5', 1250n],
        ['12.50', 1250n],
        [' 0.05 ', 5n],
        ['.5', 50n],
        ['1,234.50', 123450n],
        ['-3', -300n],
        ['92233720368547758.07', INT64_MAX],
        // 0.1 + 0.2 style trouble cannot happen: digits are joined as text.
        ['0.29', 29n],
        ['1234567890123456.78', 123456789012345678n],
    ])('%s is %s minor units', (text, minor) => {
        expect(parseMoney(text, 'MUR')).toEqual({ ok: true, value: minor });
    });
    it.each([
        ['', 'enter an amount'],
        ['12.345', '12.345 has more than 2 decimals'],
        ['12,34', '12,34 is not a number'],
        ['1e3', '1e3 is not a number'],
        ['abc', 'abc is not a number'],
        ['.', '. is not a number'],
        ['92233720368547758.08', '92233720368547758.08 is too large'],
    ])('%j is refused: %s', (text, error) => {
        expect(parseMoney(text, 'MUR')).toEqual({ ok: false, error });
    });
    it('reads quantities in thousandths', () => {
        expect(parseQuantity('1.234')).toEqual({ ok: true, value: 1234n });
        expect(parseQuantity('2')).toEqual({ ok: true, value: 2000n });
        expect(parseQuantity('0.0005')).toEqual({ ok: false, error: '0.0005 has more than 3 decimals' });
    });
    it('checks the 64-bit range of a result', () => {
        expect(checked(INT64_MAX)).toBe(INT64_MAX);
        expect(() => checked(INT64_MAX + 1n)).toThrow('monetary overflow');
    });
});
