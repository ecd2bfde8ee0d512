// Counting the drawer at the close: each currency's notes and coins, the total from the counts
// in exact minor units, and the counts that are no number of pieces.

import { describe, expect, it } from 'vitest';
import { countDrawer, denominationKey, denominationLabel, denominationsOf } from '../../src/shift/denominations';

describe('the denominations of a currency', () => {
    it.each([
        ['MUR', ['2000 notes', '1000 notes', '500 notes', '200 notes', '100 notes', '50 notes', '25 notes', '20 coins', '10 coins', '5 coins', '1 coins', '0.50 coins', '0.20 coins', '0.05 coins', '0.01 coins']],
        ['INR', ['500 notes', '200 notes', '100 notes', '50 notes', '20 notes', '10 notes', '20 coins', '10 coins', '5 coins', '2 coins', '1 coins', '0.50 coins', '0.20 coins', '0.05 coins', '0.01 coins']],
    ])('%s', (currency, labels) => {
        expect(denominationsOf(currency)!.map((d) => denominationLabel(d, currency))).toEqual(labels);
    });
    it('has none for a currency it does not know', () => expect(denominationsOf('EUR')).toBeNull());
});

describe('the counted total', () => {
    const key = (label: string) => denominationKey(denominationsOf('MUR')!.find((d) => denominationLabel(d, 'MUR') === label)!);
    it.each([
        { typed: {}, total: 0n },
        { typed: { '200 notes': '2', '50 notes': '1', '25 notes': '1', '5 coins': '1' }, total: 48000n },
        { typed: { '0.50 coins': '3', '1 coins': ' 2 ', '2000 notes': '0' }, total: 350n },
        { typed: { '2000 notes': '46116860184273' }, total: 9223372036854600000n },
        // every amount to the cent has a count: 1 234.87 without a variance
        { typed: { '1000 notes': '1', '200 notes': '1', '25 notes': '1', '5 coins': '1', '1 coins': '4', '0.50 coins': '1', '0.20 coins': '1', '0.05 coins': '3', '0.01 coins': '2' }, total: 123487n },
    ])('$typed', ({ typed, total }) => {
        const counted = countDrawer('MUR', Object.fromEntries(Object.entries(typed).map(([l, v]) => [key(l), v])));
        expect(counted).toMatchObject({ ok: true, total_minor: total });
    });
    it.each([
        [{ '50 notes': '1.5' }, '50 notes: 1.5 is not a number of pieces'],
        [{ '5 coins': '-1' }, '5 coins: -1 is not a number of pieces'],
        [{ '2000 notes': '46116860184274' }, 'monetary overflow'],
    ])('refuses %j', (typed, error) => {
        const counted = countDrawer('MUR', Object.fromEntries(Object.entries(typed).map(([l, v]) => [key(l), v])));
        expect(counted).toEqual({ ok: false, error });
    });
});
