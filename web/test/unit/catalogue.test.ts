import { describe, expect, it } from 'vitest';
import { checkDigit, parseMask, resolveCode } from '../../src/pricing/barcode';
import { CatalogueIndex } from '../../src/pricing/catalogue';
import { CodeTable } from '../../src/pricing/code_table';
import type { Catalogue, CatalogueItem } from '../../src/pricing/feed';
import { foldForSearch } from '../../src/pricing/fold';

function item(sku: string, name: string, more: Partial<CatalogueItem> = {}): CatalogueItem {
    return {
        id: `00000000-0000-7000-8000-${sku.padStart(12, '0').slice(-12)}`,
        sku,
        name,
        barcodes: [],
        tax_class: 'VAT15',
        uom: 'each',
        unit_price_minor: 1000n,
        age_restricted: false,
        ...more,
    };
}

const ITEMS: CatalogueItem[] = [
    item('CHK1', 'Chicken breast', { uom: 'kilogram', plu: '2301', unit_price_minor: 32000n }),
    item('COK15L', 'Coca-Cola 1.5 L', { barcodes: ['5449000000439'] }),
    item('CAF250', 'Café moulu 250 g', { barcodes: ['6001234567890'], plu: '42', category: 'GROC' }),
    item('SPICE', 'Épices en vrac', { uom: 'gram', plu: '00077' }),
    item('OIL', 'Huile au détail', { uom: 'litre', plu: '78' }),
    item('PEN', 'Pen', { plu: '2302' }),
    // A barcode of 13 digits that fits the mask and has no valid check digit: taken as it is.
    item('PLAIN', 'Plain code', { barcodes: ['2100000000001'] }),
    item('DUP1', 'Duplicate one', { plu: '0555' }),
    item('DUP2', 'Duplicate two', { plu: '555' }),
    item('STR', 'STRASSE map', { category: 'GROC' }),
];

const FEED: Catalogue = {
    store: { jurisdiction: 'MU', currency: 'MUR', cash_rounding_unit: 100n, barcode_mask: '21IIIIIWWWWWC' },
    tax_classes: [],
    items: ITEMS,
    promotions: [],
};

// A code through the mask with a correct check digit.
function masked(itemDigits: string, weightDigits: string): string {
    const body = `21${itemDigits}${weightDigits}`;
    return body + checkDigit(body);
}

describe('check digits', () => {
    it.each([
        ['590123412345', 7],
        ['400638133393', 1],
        ['210230101234', 3],
        ['000000000000', 0],
    ])('%s has check digit %i', (digits, want) => {
        expect(checkDigit(digits)).toBe(want);
    });
});

describe('the barcode mask', () => {
    it.each([
        ['21IIIIIWWWWWC', { item: [2, 3, 4, 5, 6], weight: [7, 8, 9, 10, 11], check: 12 }],
        ['2IIIIIIWWWWWC', { item: [1, 2, 3, 4, 5, 6], weight: [7, 8, 9, 10, 11], check: 12 }],
        ['20IIIIIIIIIIC', { item: [2, 3, 4, 5, 6, 7, 8, 9, 10, 11], weight: [], check: 12 }],
    ])('%s', (mask, want) => {
        expect(parseMask(mask)).toMatchObject(want);
    });
    it.each([[undefined], [''], ['21XXXXXWWWWWC'], ['21WWWWWWWWWWC'], ['21IIIIIWWWWCC']])('%j is not usable', (mask) => {
        expect(parseMask(mask)).toBeNull();
    });
});

describe('resolving a code', () => {
    const index = new CatalogueIndex(FEED);
    const cases: { name: string; code: string; want: object }[] = [
        { name: 'an exact barcode', code: '5449000000439', want: { ok: true, source: 'barcode', item: { sku: 'COK15L' } } },
        { name: 'a barcode with blanks around it', code: ' 6001234567890\n', want: { ok: true, item: { sku: 'CAF250' } } },
        {
            name: 'a plain barcode is never checked for a check digit, even when it fits the mask',
            code: '2100000000001',
            want: { ok: true, source: 'barcode', item: { sku: 'PLAIN' } },
        },
        {
            name: 'the weighed chicken: item 02301, 1.234 kg',
            code: '2102301012343',
            want: { ok: true, source: 'mask', item: { sku: 'CHK1' }, qtyMilli: 1234n },
        },
        {
            name: 'grams for an item sold by the gram',
            code: masked('00077', '00250'),
            want: { ok: true, source: 'mask', item: { sku: 'SPICE' }, qtyMilli: 250000n },
        },
        {
            name: 'millilitres for an item sold by the litre',
            code: masked('00078', '00750'),
            want: { ok: true, item: { sku: 'OIL' }, qtyMilli: 750n },
        },
        {
            name: 'a wrong check digit is refused',
            code: '2102301012344',
            want: { ok: false, error: 'the check digit of 2102301012344 is wrong — scan again' },
        },
        {
            name: 'an item sold by the unit takes no weight',
            code: masked('02302', '01000'),
            want: { ok: false, error: 'Pen is sold by the unit and takes no weight' },
        },
        {
            name: 'a weight of nothing',
            code: masked('02301', '00000'),
            want: { ok: false, error: `the code ${masked('02301', '00000')} carries no weight — weigh again` },
        },
        {
            name: 'two short codes of one number cannot be told apart',
            code: masked('00555', '01000'),
            want: { ok: false, error: `the code ${masked('00555', '01000')} fits more than one item's short code` },
        },
        {
            name: 'a mask code for no item',
            code: masked('09999', '01000'),
            want: { ok: false, error: `nothing in the catalogue has the code ${masked('09999', '01000')}` },
        },
        { name: 'an exact short code', code: '42', want: { ok: true, source: 'plu', item: { sku: 'CAF250' } } },
        { name: 'a short code keeps its zeros when typed', code: '00077', want: { ok: true, source: 'plu', item: { sku: 'SPICE' } } },
        { name: 'a short code typed without its zeros is not it', code: '77', want: { ok: false, error: 'nothing in the catalogue has the code 77' } },
        { name: 'an unknown code', code: '12345678', want: { ok: false, error: 'nothing in the catalogue has the code 12345678' } },
        { name: 'nothing typed', code: '   ', want: { ok: false, error: 'scan or type a code' } },
    ];
    it.each(cases)('$name', ({ code, want }) => {
        expect(resolveCode(index, code)).toMatchObject(want);
    });

    it('reads no mask when the store has none', () => {
        const plain = new CatalogueIndex({ ...FEED, store: { ...FEED.store, barcode_mask: undefined } });
        expect(resolveCode(plain, '2102301012343')).toEqual({
            ok: false,
            error: 'nothing in the catalogue has the code 2102301012343',
        });
    });
});

describe('folding', () => {
    it.each([
        ['Café Crème', 'cafe creme'],
        ['Straße', 'strasse'],
        ['STRASSE', 'strasse'],
        ['Œuvre', 'oeuvre'],
        ['Ğ', 'ğ'],
        ['ğ', 'g'],
        ['Ð', 'ð'],
        ['ð', 'd'],
        ['ΣΟΦΙΑ', 'σοφια'],
        ['', ''],
    ])('%j folds to %j', (text, want) => {
        expect(foldForSearch(text)).toBe(want);
    });
});

describe('searching the index', () => {
    const index = new CatalogueIndex(FEED);
    const skus = (text: string, limit?: number) => index.search(text, limit).map((i) => i.sku);
    it.each([
        ['an exact SKU first, then names that begin with the text', 'PEN', ['PEN']],
        ['accents and case folded like the store', 'cafe', ['CAF250']],
        ['the text folded too', 'ÉPICES', ['SPICE']],
        ['ß matches ss', 'straße', ['STR']],
        ['a word inside the name', 'breast', ['CHK1']],
        ['a SKU prefix', 'dup', ['DUP1', 'DUP2']],
        ['names beginning with the text before names holding it', 'c', ['CHK1', 'COK15L', 'CAF250', 'SPICE', 'PLAIN', 'DUP1', 'DUP2']],
        ['nothing for blanks', '  ', []],
    ])('%s', (_name, text, want) => {
        expect(skus(text)).toEqual(want);
    });
    it('never matches across the name and the SKU', () => {
        // "map" ends the name of STR and "str" begins its SKU: "mapstr" is neither.
        expect(skus('mapstr')).toEqual([]);
    });
    it('stops at the limit', () => {
        expect(skus('e', 2)).toHaveLength(2);
    });
    it('finds by category', () => {
        expect(index.inCategory('GROC').map((i) => i.sku)).toEqual(['CAF250', 'STR']);
    });
});

describe('the code table', () => {
    it('finds every code it holds and nothing else, past many collisions', () => {
        const table = new CodeTable<number>(5000);
        for (let i = 0; i < 5000; i++) table.set(`C${i * 7}`, i);
        expect(table.size).toBe(5000);
        for (let i = 0; i < 5000; i++) expect(table.get(`C${i * 7}`)).toBe(i);
        expect(table.get('C1')).toBeUndefined();
        expect(table.get('')).toBeUndefined();
        table.set('C0', -1);
        expect(table.get('C0')).toBe(-1);
        expect(table.size).toBe(5000);
    });
    it('refuses more codes than it was sized for', () => {
        const table = new CodeTable<number>(2);
        expect(() => {
            for (let i = 0; i < 100; i++) table.set(String(i), i);
        }).toThrow(RangeError);
    });
});
