// The till's choices before pricing (tax version, promotion rule) and the bill the facade lays
// out from the engine's figures, on a small catalogue like the demo shop's.

import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';

import { type LineSubmission, type PricedBill, type SaleLine, priceBill, settleBill } from '../../src/pricing/bill';
import { PricingEngine, PricingError } from '../../src/pricing/engine';
import type { CatalogueItem, CataloguePromotion, CatalogueTaxClass, CatalogueTaxRateVersion } from '../../src/pricing/feed';
import {
    SaleRefusal,
    appliesTo,
    choosePromotions,
    fiscalYear,
    isLive,
    localDate,
    taxVersionFor,
} from '../../src/pricing/rules';

const web = resolve(__dirname, '../..');
const wasmFile = resolve(web, process.env.TARVENEL_WASM_DIR ?? '../build/wasm', 'tarvenel_wasm_bg.wasm');

let engine: PricingEngine;
beforeAll(async () => {
    engine = await PricingEngine.fromBytes(new Uint8Array(readFileSync(wasmFile)));
});

function version(v: Partial<CatalogueTaxRateVersion> & Pick<CatalogueTaxRateVersion, 'treatment' | 'rate_bps'>) {
    return { valid_from: '2000-01-01', cess_bps: 0, ...v } as CatalogueTaxRateVersion;
}

const CLASSES: CatalogueTaxClass[] = [
    { code: 'VATZERO', description: '', versions: [version({ treatment: 'zero_rated', rate_bps: 0 })] },
    {
        code: 'VATSTD',
        description: '',
        versions: [
            version({ valid_to: '2025-06-30', treatment: 'standard', rate_bps: 1500 }),
            version({ valid_from: '2025-07-01', treatment: 'standard', rate_bps: 1700 }),
        ],
    },
    {
        code: 'VATPET',
        description: '',
        versions: [version({ treatment: 'standard', rate_bps: 1500, specific_minor: 300n })],
    },
    { code: 'VATEXM', description: '', versions: [version({ treatment: 'exempt', rate_bps: 0 })] },
    { code: 'VATCESS', description: '', versions: [version({ treatment: 'standard', rate_bps: 1500, cess_bps: 100 })] },
    { code: 'VATLATE', description: '', versions: [version({ valid_from: '2030-01-01', treatment: 'standard', rate_bps: 1500 })] },
];

function item(sku: string, price: bigint, tax: string, extra: Partial<CatalogueItem> = {}): CatalogueItem {
    return {
        id: `00000000-0000-7000-8000-${sku.padStart(12, '0')}`,
        sku,
        name: sku.toLowerCase(),
        barcodes: [],
        tax_class: tax,
        uom: 'each',
        unit_price_minor: price,
        age_restricted: false,
        ...extra,
    };
}

const COLA = item('COK15L', 6500n, 'VATPET', { category: 'DRINK' });
const WATER = item('EAU15L', 2500n, 'VATPET', { category: 'DRINK' });
const SOAP = item('SAVMRS', 4500n, 'VATSTD');
const TEA = item('TEA250', 12650n, 'VATSTD', { category: 'DRINK' });
const MILK = item('LAIT1L', 3800n, 'VATZERO');
const TOMATO = item('TOMFRS', 9000n, 'VATZERO', { uom: 'kilogram' });
const STAMP = item('STAMP', 1000n, 'VATEXM');

const TODAY = '2025-08-15';

function rule(code: string, kind: CataloguePromotion['kind'], extra: Partial<CataloguePromotion>): CataloguePromotion {
    return { code, name: code, kind, scope: 'all', ...extra };
}

function line(of: CatalogueItem, qty: bigint, promotion: CataloguePromotion | null = null): SaleLine {
    return {
        item: of,
        unit_price_minor: of.unit_price_minor,
        qty_milli: qty,
        tax: taxVersionFor(CLASSES, of.tax_class, TODAY),
        promotion,
    };
}

describe('tax version on the till date', () => {
    it.each([
        { name: 'an open-ended version', code: 'VATZERO', date: '2025-08-15', rate: 0 },
        { name: 'the last day of a closed version', code: 'VATSTD', date: '2025-06-30', rate: 1500 },
        { name: 'the first day of the next version', code: 'VATSTD', date: '2025-07-01', rate: 1700 },
        { name: 'the first day of the first version', code: 'VATSTD', date: '2000-01-01', rate: 1500 },
    ])('$name', ({ code, date, rate }) => {
        expect(taxVersionFor(CLASSES, code, date).rate_bps).toBe(rate);
    });

    it.each([
        { name: 'a day before any version', code: 'VATSTD', date: '1999-12-31', text: 'no VAT rate of VATSTD is in force on 1999-12-31' },
        { name: 'a class whose first version is still to come', code: 'VATLATE', date: TODAY, text: `no VAT rate of VATLATE is in force on ${TODAY}` },
        { name: 'a class the feed does not carry', code: 'VATNONE', date: TODAY, text: `no VAT rate of VATNONE is in force on ${TODAY}` },
        { name: 'a version with a cess', code: 'VATCESS', date: TODAY, text: 'VATCESS carries a cess, which this till cannot charge' },
    ])('refuses $name', ({ code, date, text }) => {
        expect(() => taxVersionFor(CLASSES, code, date)).toThrow(new SaleRefusal(text));
    });

    it('takes the date and the fiscal year from the local calendar', () => {
        const lateEvening = new Date(2026, 0, 1, 23, 59, 30);
        expect(localDate(lateEvening)).toBe('2026-01-01');
        expect(fiscalYear(localDate(lateEvening))).toBe('26');
        expect(localDate(new Date(2009, 11, 31, 0, 0, 0))).toBe('2009-12-31');
    });
});

describe('which rules apply', () => {
    it.each([
        { name: 'no dates', starts: undefined, ends: undefined, live: true },
        { name: 'starting today', starts: TODAY, ends: undefined, live: true },
        { name: 'ending today', starts: undefined, ends: TODAY, live: true },
        { name: 'one day, today', starts: TODAY, ends: TODAY, live: true },
        { name: 'starting tomorrow', starts: '2025-08-16', ends: undefined, live: false },
        { name: 'ended yesterday (the feed still sends it)', starts: undefined, ends: '2025-08-14', live: false },
    ])('a rule with $name', ({ starts, ends, live }) => {
        const r = rule('R1', 'percent_off', { percent_bps: 1000 });
        if (starts) r.starts_on = starts;
        if (ends) r.ends_on = ends;
        expect(isLive(r, TODAY)).toBe(live);
    });

    it.each([
        { name: 'scope all', r: rule('ALL', 'percent_off', { percent_bps: 100 }), of: SOAP, applies: true },
        { name: 'its category', r: rule('CAT', 'percent_off', { scope: 'category', category: 'DRINK', percent_bps: 100 }), of: TEA, applies: true },
        { name: 'another category', r: rule('CAT', 'percent_off', { scope: 'category', category: 'FOOD', percent_bps: 100 }), of: TEA, applies: false },
        { name: 'an item without a category', r: rule('CAT', 'percent_off', { scope: 'category', category: 'DRINK', percent_bps: 100 }), of: SOAP, applies: false },
        { name: 'its sku', r: rule('ONE', 'amount_off', { scope: 'item', sku: 'SAVMRS', amount_minor: 100n }), of: SOAP, applies: true },
        { name: 'another sku', r: rule('ONE', 'amount_off', { scope: 'item', sku: 'SAVMRS', amount_minor: 100n }), of: TEA, applies: false },
        { name: 'a multibuy of an item sold by the piece', r: rule('MB', 'multibuy', { scope: 'item', sku: 'LAIT1L', buy_qty: 2, pay_qty: 1 }), of: MILK, applies: true },
        { name: 'a multibuy of a weighed item', r: rule('MB', 'multibuy', { scope: 'item', sku: 'TOMFRS', buy_qty: 2, pay_qty: 1 }), of: TOMATO, applies: false },
    ])('$name', ({ r, of, applies }) => {
        expect(appliesTo(r, of)).toBe(applies);
    });
});

describe('choosing one rule per line', () => {
    const TEN_OFF = rule('TEN', 'percent_off', { percent_bps: 1000 });
    const SOAP_OFF = rule('SOAP5', 'amount_off', { scope: 'item', sku: 'SAVMRS', amount_minor: 500n });
    const SOAP_TWO = rule('SOAP2', 'multibuy', { scope: 'item', sku: 'SAVMRS', buy_qty: 2, pay_qty: 1 });
    const BIG = rule('ZBIG', 'percent_off', { percent_bps: 5000, starts_on: '2025-09-01' });
    const MILK_TWO = rule('MILK2', 'multibuy', { scope: 'item', sku: 'LAIT1L', buy_qty: 2, pay_qty: 1 });
    const MILK_SAME = rule('AMILK', 'amount_off', { scope: 'item', sku: 'LAIT1L', amount_minor: 1900n });

    it.each([
        { name: 'the largest discount wins', lines: [line(SOAP, 1000n)], rules: [TEN_OFF, SOAP_OFF], chosen: ['SOAP5'] },
        { name: 'a rule that has not started is not chosen', lines: [line(SOAP, 1000n)], rules: [TEN_OFF, BIG], chosen: ['TEN'] },
        {
            name: 'a multibuy counts the units of every line of the item',
            lines: [line(SOAP, 1000n), line(MILK, 1000n), line(SOAP, 1000n)],
            rules: [SOAP_OFF, SOAP_TWO],
            chosen: ['SOAP2', null, 'SOAP2'],
        },
        { name: 'a multibuy of too few units takes nothing off', lines: [line(SOAP, 1000n)], rules: [SOAP_TWO], chosen: [null] },
        {
            name: 'equal discounts go to the lowest code',
            lines: [line(MILK, 1000n), line(MILK, 1000n)],
            rules: [MILK_TWO, MILK_SAME],
            chosen: ['AMILK', 'AMILK'],
        },
        { name: 'a rule of another item does not apply', lines: [line(MILK, 1000n)], rules: [SOAP_OFF], chosen: [null] },
        {
            name: 'a discount that would eat the levy is worth only the price without it',
            lines: [line(WATER, 2000n)],
            // Both take the 4400 off that leaves the 600 of levy, so the lower code wins.
            rules: [rule('ZFREE', 'multibuy', { scope: 'item', sku: 'EAU15L', buy_qty: 2, pay_qty: 0 }), rule('HALF', 'percent_off', { percent_bps: 9000 })],
            chosen: ['HALF'],
        },
    ])('$name', ({ lines, rules, chosen }) => {
        expect(choosePromotions(engine, lines, rules, TODAY).map((r) => r?.code ?? null)).toEqual(chosen);
    });
});

// What the store checks of a posted bill before it records it.
function expectBalanced(bill: PricedBill): void {
    const sum = (pick: (l: LineSubmission) => bigint) => bill.lines.reduce((total, l) => total + pick(l), 0n);
    for (const l of bill.lines) {
        expect(l.taxable_minor + l.tax_minor).toBe(l.gross_minor);
        expect(l.taxes.reduce((total, t) => total + t.amount_minor, 0n)).toBe(l.tax_minor);
    }
    expect(sum((l) => l.taxable_minor)).toBe(bill.taxable_minor);
    expect(sum((l) => l.tax_minor)).toBe(bill.tax_minor);
    expect(sum((l) => l.gross_minor)).toBe(bill.gross_minor);
}

describe('the bill of a basket', () => {
    it('lays out each treatment with its tax components, the levy before the VAT', () => {
        const bill = priceBill(engine, [line(COLA, 2000n), line(MILK, 1000n), line(STAMP, 3000n), line(SOAP, 1000n)]);
        expectBalanced(bill);
        expect(bill.lines.map((l) => [l.sku, l.gross_minor, l.taxable_minor, l.taxes])).toEqual([
            [
                'COK15L',
                13000n,
                10783n,
                [
                    { component: 'LEVY', rate_bps: 0, amount_minor: 600n },
                    { component: 'VAT', rate_bps: 1500, amount_minor: 1617n },
                ],
            ],
            ['LAIT1L', 3800n, 3800n, [{ component: 'VAT', rate_bps: 0, amount_minor: 0n }]],
            ['STAMP', 3000n, 3000n, []],
            ['SAVMRS', 4500n, 3846n, [{ component: 'VAT', rate_bps: 1700, amount_minor: 654n }]],
        ]);
        expect(bill.lines[0]).toMatchObject({ description: 'cok15l', uom: 'each', qty_milli: 2000n, unit_price_minor: 6500n });
        expect(bill.gross_minor).toBe(24300n);
    });

    it('pools a multibuy over the lines of its item and names the rule of each discounted line', () => {
        const two = rule('SOAP2', 'multibuy', { scope: 'item', sku: 'SAVMRS', buy_qty: 2, pay_qty: 1 });
        const bill = priceBill(engine, [line(SOAP, 1000n, two), line(MILK, 1000n), line(SOAP, 1000n, two)]);
        expectBalanced(bill);
        expect(bill.lines.map((l) => l.discount_minor)).toEqual([2250n, 0n, 2250n]);
        expect(bill.promotions).toEqual(['SOAP2', null, 'SOAP2']);
        expect(bill.discount_minor).toBe(4500n);
    });

    it('reports the lines whose VAT has no exact split', () => {
        const cheap = item('CHEAP', 10n, 'VATSTD');
        const bill = priceBill(engine, [line(SOAP, 1000n), line(cheap, 1000n)]);
        expectBalanced(bill);
        expect(bill.unsatisfied).toEqual([1]);
        expect(bill.lines[1]).toMatchObject({ taxable_minor: 9n, tax_minor: 1n, gross_minor: 10n });
    });

    it('names the line the engine refuses', () => {
        const odd = { ...line(MILK, 1000n), tax: version({ treatment: 'zero_rated', rate_bps: 1500 }) };
        expect(() => priceBill(engine, [line(SOAP, 1000n), odd])).toThrow(new PricingError('rate_mismatch', 1));
    });
});

describe('settling the bill', () => {
    it.each([
        {
            name: 'cash only: rounded, the change handed back, the applied amount recorded',
            unit: 100n,
            offers: [{ method: 'cash' as const, offered_minor: 20000n }],
            settled: {
                round_off_minor: -49n,
                payable_minor: 11500n,
                change_minor: 8500n,
                short_by_minor: 0n,
                tenders: [{ method: 'cash', amount_minor: 11500n, currency: 'MUR', tendered_minor: 20000n, tendered_currency: 'MUR' }],
            },
        },
        {
            name: 'card and cash: no rounding, the card charged, the cash covering the rest',
            unit: 100n,
            offers: [
                { method: 'card' as const, offered_minor: 10000n, masked: '****1234', idempotency_key: 'k1' },
                { method: 'cash' as const, offered_minor: 2000n },
            ],
            settled: {
                round_off_minor: 0n,
                payable_minor: 11549n,
                change_minor: 451n,
                short_by_minor: 0n,
                tenders: [
                    { method: 'card', amount_minor: 10000n, currency: 'MUR', masked: '****1234', idempotency_key: 'k1' },
                    { method: 'cash', amount_minor: 1549n, currency: 'MUR', tendered_minor: 2000n, tendered_currency: 'MUR' },
                ],
            },
        },
        {
            name: 'too little cash: short by the rest',
            unit: 1n,
            offers: [{ method: 'cash' as const, offered_minor: 11000n }],
            settled: {
                round_off_minor: 0n,
                payable_minor: 11549n,
                change_minor: 0n,
                short_by_minor: 549n,
                tenders: [{ method: 'cash', amount_minor: 11000n, currency: 'MUR', tendered_minor: 11000n, tendered_currency: 'MUR' }],
            },
        },
    ])('$name', ({ unit, offers, settled }) => {
        const s = settleBill(engine, 11549n, unit, 'MUR', offers);
        expect(s).toEqual(settled);
        // What the store checks: gross + round off is payable, and the tenders cover it.
        expect(11549n + s.round_off_minor).toBe(s.payable_minor);
        const applied = s.tenders.reduce((total, t) => total + t.amount_minor, 0n);
        expect(applied + s.short_by_minor).toBe(s.payable_minor);
    });

    it('refuses a card charged more than is due', () => {
        expect(() => settleBill(engine, 11549n, 1n, 'MUR', [{ method: 'card', offered_minor: 12000n }])).toThrow(
            new PricingError('over_tendered'),
        );
    });
});
