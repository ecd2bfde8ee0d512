// The shared back-office parts' logic: the store's days and instants, the rows a long list puts
// in the page, the route's query patches and where a refusal is shown.

import { describe, expect, it } from 'vitest';
import { addDays, dayOfInstant, formatDay, formatInstant, isDay, storeDay, storeDayStart } from '../../src/ui/dates';
import { refusalField, type RefusalRules } from '../../src/ui/Form';
import { patchParams } from '../../src/section/query';
import { NO_KEYS, rowKeys, visibleRange } from '../../src/ui/VirtualTable';

describe("the store's days", () => {
    it.each([
        // Mauritius is four hours ahead of UTC all year: its day starts at 20:00 UTC the day before.
        ['2026-03-11T19:59:59Z', 'Indian/Mauritius', '2026-03-11'],
        ['2026-03-11T20:00:00Z', 'Indian/Mauritius', '2026-03-12'],
        ['2026-12-31T20:00:00.5Z', 'Indian/Mauritius', '2027-01-01'],
        ['2026-07-01T23:30:00Z', 'Europe/London', '2026-07-02'],
        ['2026-01-01T23:30:00Z', 'Europe/London', '2026-01-01'],
    ])('%s is %s day %s', (instant, zone, day) => {
        expect(storeDay(Date.parse(instant), zone)).toBe(day);
        expect(dayOfInstant(instant, zone)).toBe(day);
    });

    it.each([
        ['2026-03-12', 'Indian/Mauritius', '2026-03-12T00:00:00+04:00'],
        // Either side of a clock change, the offset of that midnight.
        ['2026-03-29', 'Europe/London', '2026-03-29T00:00:00+00:00'],
        ['2026-03-30', 'Europe/London', '2026-03-30T00:00:00+01:00'],
        ['2026-06-01', 'America/New_York', '2026-06-01T00:00:00-04:00'],
    ])('%s in %s starts at %s', (day, zone, start) => {
        expect(storeDayStart(day, zone)).toBe(start);
        // The start is that day's first instant on the store's calendar.
        expect(storeDay(Date.parse(start), zone)).toBe(day);
        expect(storeDay(Date.parse(start) - 1, zone)).toBe(addDays(day, -1));
    });

    it.each([
        ['2026-02-28', 1, '2026-03-01'],
        ['2028-02-28', 1, '2028-02-29'],
        ['2026-12-31', 1, '2027-01-01'],
        ['2026-03-01', -1, '2026-02-28'],
    ])('%s and %i days is %s', (day, n, next) => {
        expect(addDays(day, n)).toBe(next);
    });

    it.each([
        ['2026-02-29', false],
        ['2028-02-29', true],
        ['2026-13-01', false],
        ['2026-1-01', false],
        ['2026-04-31', false],
    ])('%s is a day: %s', (text, yes) => {
        expect(isDay(text)).toBe(yes);
        if (!yes) expect(() => storeDayStart(text)).toThrow(RangeError);
    });

    it.each([
        // Either side of a clock change, by the hour and by the half hour.
        ['2026-03-29T00:59:59Z', 'Europe/London', '29 Mar 2026, 00:59'],
        ['2026-03-29T01:00:00Z', 'Europe/London', '29 Mar 2026, 02:00'],
        ['2026-04-04T14:59:59Z', 'Australia/Lord_Howe', '5 Apr 2026, 01:59'],
        ['2026-04-04T15:00:00Z', 'Australia/Lord_Howe', '5 Apr 2026, 01:30'],
    ])('%s on the clock of %s reads %s', (instant, zone, text) => {
        expect(formatInstant(instant, zone)).toBe(text);
    });

    it("shows days and instants on the store's clock", () => {
        expect(formatDay('2026-03-02')).toBe('2 Mar 2026');
        expect(formatInstant('2026-03-11T20:05:00Z')).toBe('12 Mar 2026, 00:05');
        expect(formatInstant('2026-03-11T20:05:00.123456Z')).toBe('12 Mar 2026, 00:05');
        expect(formatInstant('not a time')).toBe('not a time');
    });
});

describe('the rows a long list puts in the page', () => {
    it.each([
        { name: 'the top', at: 0, viewport: 400, count: 20000, range: [0, 16] },
        { name: 'the middle', at: 4000, viewport: 400, count: 20000, range: [94, 116] },
        { name: 'a position between rows', at: 4020, viewport: 400, count: 20000, range: [94, 117] },
        { name: 'the end', at: 20000 * 40 - 400, viewport: 400, count: 20000, range: [19984, 20000] },
        { name: 'fewer rows than fit', at: 0, viewport: 400, count: 3, range: [0, 3] },
        { name: 'no rows', at: 0, viewport: 400, count: 0, range: [0, 0] },
        { name: 'a scroll past the end (rows removed)', at: 50000, viewport: 400, count: 10, range: [10, 10] },
    ])('$name', ({ at, viewport, count, range }) => {
        expect(visibleRange(at, viewport, 40, count, 6)).toEqual(range);
    });
});

describe('the elements that show the rows in the page', () => {
    // Keys 0-4 on rows 10-14, the next new key 5.
    const before = rowKeys(rowKeys(NO_KEYS, 0, 5), 10, 15);
    it.each([
        { name: 'the same rows', first: 10, end: 15, keys: [0, 1, 2, 3, 4] },
        { name: 'a step down keeps the rows still in view', first: 12, end: 17, keys: [2, 3, 4, 5, 6] },
        { name: 'a step up', first: 8, end: 13, keys: [5, 6, 0, 1, 2] },
        { name: 'a jump takes the elements in their order', first: 500, end: 505, keys: [0, 1, 2, 3, 4] },
        { name: 'a jump to a taller window', first: 500, end: 507, keys: [0, 1, 2, 3, 4, 5, 6] },
        { name: 'a jump to a shorter window', first: 0, end: 3, keys: [0, 1, 2] },
        { name: 'no rows', first: 0, end: 0, keys: [] },
    ])('$name', ({ first, end, keys }) => {
        const after = rowKeys(before, first, end);
        expect(after.keys).toEqual(keys);
        expect(after.next).toBe(Math.max(before.next, ...keys.map((k) => k + 1)));
    });

    it('never gives two rows in view one element, however the window moves', () => {
        let shown = NO_KEYS;
        const made = new Set<number>();
        for (const [first, end] of [[0, 18], [1, 19], [30, 48], [29, 47], [29, 50], [60, 62], [61, 80], [0, 18]] as const) {
            shown = rowKeys(shown, first, end);
            expect(new Set(shown.keys).size).toBe(end - first);
            for (const k of shown.keys) made.add(k);
        }
        expect(shown.next).toBe(made.size);
    });
});

describe("the route's query", () => {
    it.each([
        { name: 'a text is set', patch: { q: 'milk' }, out: { screen: 'x', q: 'milk' } },
        { name: 'an empty text removes it', patch: { screen: '' }, out: {} },
        { name: 'true is kept as 1', patch: { inactive: true }, out: { screen: 'x', inactive: '1' } },
        { name: 'false and null remove', patch: { screen: false, other: null }, out: {} },
    ])('$name', ({ patch, out }) => {
        expect(patchParams({ screen: 'x' }, patch)).toEqual(out);
    });
});

describe('where a refusal is shown', () => {
    const rules: RefusalRules = [
        [/^an item needs a SKU$|^SKU '.*' is already in use$/, 'sku'],
        [/^barcode .* is already assigned/, 'barcodes'],
    ];
    it.each([
        ['an item needs a SKU', 'sku'],
        ["SKU 'A-1' is already in use", 'sku'],
        ['barcode 5449000000439 is already assigned to another item', 'barcodes'],
        ['the store server could not complete the request', null],
    ])('%s goes to %s', (text, field) => {
        expect(refusalField(text, rules)).toBe(field);
    });
});
