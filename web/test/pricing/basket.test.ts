// The basket a cashier rings up, priced through the engine: the demo basket with its promotion and
// its settlement in cash, lines that keep the price they were scanned at, the quantities a line
// refuses, and a sale priced step by step in the engine that keeps it as a fresh engine prices it.

import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { settleBill } from '../../src/pricing/bill';
import { type EngineDiscount, PricingEngine, PricingError } from '../../src/pricing/engine';
import type { CatalogueItem, CataloguePromotion, CatalogueTaxClass } from '../../src/pricing/feed';
import { SaleRefusal } from '../../src/pricing/rules';
import {
    type Basket,
    emptyBasket,
    lineFor,
    priceBasket,
    withBillDiscount,
    withLine,
    withLineDiscount,
    withPrice,
    withQuantity,
    withScanned,
    withoutLine,
} from '../../src/sale/basket';

const wasmFile = resolve(__dirname, '../..', process.env.TARVENEL_WASM_DIR ?? '../build/wasm', 'tarvenel_wasm_bg.wasm');
let bytes: Uint8Array<ArrayBuffer>;
let engine: PricingEngine;
beforeAll(async () => {
    bytes = new Uint8Array(readFileSync(wasmFile));
    engine = await PricingEngine.fromBytes(bytes);
});

const TODAY = '2026-03-01';
const classes: CatalogueTaxClass[] = [
    { code: 'VATSTD', description: '', versions: [{ valid_from: '2000-01-01', treatment: 'standard', rate_bps: 1500, cess_bps: 0 }] },
    { code: 'VATZERO', description: '', versions: [{ valid_from: '2000-01-01', treatment: 'zero_rated', rate_bps: 0, cess_bps: 0 }] },
    { code: 'VATPET', description: '', versions: [{ valid_from: '2000-01-01', treatment: 'standard', rate_bps: 1500, cess_bps: 0, specific_minor: 300n }] },
];
const item = (sku: string, name: string, uom: CatalogueItem['uom'], tax: string, price: bigint): CatalogueItem => ({
    id: sku, sku, name, barcodes: [], tax_class: tax, uom, unit_price_minor: price, age_restricted: false,
});
const cola = item('COK15L', 'Cola 1.5 L', 'each', 'VATPET', 6500n);
const chicken = item('PLTFRS', 'Fresh chicken', 'kilogram', 'VATZERO', 18000n);
const coffee = item('CAF250', 'Arabica ground coffee 250 g', 'each', 'VATSTD', 18500n);
const coffeeOff: CataloguePromotion = { code: 'CAF10', name: 'Coffee 10% off', kind: 'percent_off', scope: 'item', sku: 'CAF250', percent_bps: 1000 };

function ring(lines: [CatalogueItem, bigint][], rules: CataloguePromotion[] = [coffeeOff]): Basket {
    return lines.reduce((b, [i, q]) => withLine(b, lineFor(i, q, classes, TODAY), rules), emptyBasket());
}

describe('the basket', () => {
    it('prices the demo basket with its promotion and settles 600.00 in cash with 81.38 change', () => {
        const b = ring([[cola, 2000n], [chicken, 1234n], [coffee, 1000n]]);
        const { priced, promotions } = priceBasket(engine, b, TODAY);
        expect(priced.lines.map((l) => [l.gross_minor, l.discount_minor])).toEqual([[13000n, 0n], [22212n, 0n], [16650n, 1850n]]);
        expect(promotions.map((p) => p?.code ?? null)).toEqual([null, null, 'CAF10']);
        expect(priced.lines[0]!.taxes.map((t) => t.component)).toEqual(['LEVY', 'VAT']);
        expect(priced.gross_minor).toBe(51862n);
        const s = settleBill(engine, priced.gross_minor, 1n, 'MUR', [{ method: 'cash', offered_minor: 60000n }]);
        expect(s).toMatchObject({ payable_minor: 51862n, change_minor: 8138n, short_by_minor: 0n });
        expect(s.tenders).toEqual([{ method: 'cash', amount_minor: 51862n, currency: 'MUR', tendered_minor: 60000n, tendered_currency: 'MUR' }]);
    });

    it('keeps the price and rules a line was scanned with when the catalogue changes', () => {
        const b = ring([[coffee, 1000n]]);
        // A refreshed feed: dearer coffee and no promotion. The basket already rung up is not repriced.
        const later = withLine(b, lineFor({ ...coffee, unit_price_minor: 20000n }, 1000n, classes, TODAY), []);
        const { priced } = priceBasket(engine, later, TODAY);
        expect(priced.lines.map((l) => l.unit_price_minor)).toEqual([18500n, 20000n]);
        expect(priced.lines.map((l) => l.discount_minor)).toEqual([1850n, 2000n]);
    });

    it.each([
        { name: 'the same item again merges into the last line only', scans: [cola, cola, coffee, cola], lines: [['COK15L', 2000n], ['CAF250', 1000n], ['COK15L', 1000n]] },
        { name: 'an item sold by weight is a line each time', scans: [chicken, chicken], lines: [['PLTFRS', 1000n], ['PLTFRS', 1000n]] },
        { name: 'the same item at a new price is a new line', scans: [coffee, { ...coffee, unit_price_minor: 20000n }], lines: [['CAF250', 1000n], ['CAF250', 1000n]] },
    ])('on a repeated scan: $name', ({ scans, lines }) => {
        const b = scans.reduce((acc: Basket, i) => withScanned(acc, lineFor(i, 1000n, classes, TODAY), [coffeeOff]), emptyBasket());
        expect(b.lines.map((l) => [l.item.sku, l.qty_milli])).toEqual(lines);
    });

    it.each([
        { name: 'a part of a unit of an item sold by the piece', at: coffee, qty: 1500n, error: 'Arabica ground coffee 250 g is sold by the unit and takes no weight' },
        { name: 'nothing', at: chicken, qty: 0n, error: 'a quantity must be more than nothing' },
    ])('refuses $name', ({ at, qty, error }) => {
        expect(() => lineFor(at, qty, classes, TODAY)).toThrow(new SaleRefusal(error));
        const b = ring([[at, 1000n]]);
        expect(() => withQuantity(b, 0, qty)).toThrow(new SaleRefusal(error));
    });

    it('takes a weight for an item sold by the kilogram, and a removed line leaves the others priced', () => {
        const b = withoutLine(ring([[chicken, 1234n], [cola, 1000n]]), 0);
        expect(priceBasket(engine, b, TODAY).priced.gross_minor).toBe(6500n);
        expect(priceBasket(engine, withQuantity(ring([[chicken, 1000n]]), 0, 250n), TODAY).priced.gross_minor).toBe(4500n);
    });
});

// Each step of a sale, priced by the one engine that keeps the sale's basket between pricings (it
// sends only the lines that changed and reads back only the amounts that did), must come to what a
// fresh engine makes of the whole basket: every line, rule, part of a discount and total.
describe('a sale priced step by step', () => {
    const soap = item('SOAP', 'Soap bar', 'each', 'VATSTD', 4500n);
    const rice = item('RICE', 'Basmati rice', 'kilogram', 'VATZERO', 9000n);
    const rules: CataloguePromotion[] = [
        coffeeOff,
        { code: 'SOAP32', name: 'Soap 3 for 2', kind: 'multibuy', scope: 'item', sku: 'SOAP', buy_qty: 3, pay_qty: 2 },
        { code: 'COLA5', name: 'Cola 5.00 off', kind: 'amount_off', scope: 'item', sku: 'COK15L', amount_minor: 500n },
    ];
    type Step =
        | { scan: CatalogueItem; qty?: bigint }
        | { qty: bigint; at: number }
        | { void: number }
        | { line: number; discount: EngineDiscount | null }
        | { bill: EngineDiscount | null }
        | { price: bigint; at: number };
    const tenPercent: EngineDiscount = { kind: 'percent', percent_bps: 1000 };
    const off = (amount_minor: bigint): EngineDiscount => ({ kind: 'amount', amount_minor });
    const sales: { name: string; steps: Step[] }[] = [
        {
            name: 'a multibuy pool filled, split by another item and emptied again',
            steps: [{ scan: soap }, { scan: soap }, { scan: coffee }, { scan: soap }, { qty: 4000n, at: 0 }, { void: 1 }, { void: 0 }, { scan: soap }],
        },
        {
            name: 'line discounts given, changed and taken off beside the rules',
            steps: [
                { scan: coffee },
                { scan: cola },
                { scan: rice, qty: 1234n },
                { line: 0, discount: tenPercent },
                { line: 1, discount: off(900n) },
                { line: 0, discount: off(100000n) },
                { qty: 3000n, at: 1 },
                { line: 1, discount: null },
                { void: 0 },
            ],
        },
        {
            name: 'a bill discount over lines that change under it',
            steps: [
                { scan: soap },
                { scan: cola },
                { scan: chicken, qty: 777n },
                { bill: tenPercent },
                { scan: soap },
                { scan: coffee },
                { line: 4, discount: off(1000n) },
                { bill: off(1n) },
                { void: 2 },
                { price: 999n, at: 0 },
                { bill: null },
                { scan: soap },
            ],
        },
        {
            // The engine refuses the bottle's price below its levy; the sale goes on from the
            // basket before it.
            name: 'a change the engine refuses, then the sale going on',
            steps: [{ scan: cola }, { scan: coffee }, { price: 200n, at: 0 }, { bill: tenPercent }, { price: 7000n, at: 0 }, { void: 1 }],
        },
    ];

    function step(b: Basket, s: Step): Basket {
        if ('scan' in s) return withScanned(b, lineFor(s.scan, s.qty ?? 1000n, classes, TODAY), rules);
        if ('void' in s) return withoutLine(b, s.void);
        if ('line' in s) return withLineDiscount(b, s.line, s.discount);
        if ('bill' in s) return withBillDiscount(b, s.bill);
        if ('price' in s) return withPrice(b, s.at, s.price);
        return withQuantity(b, s.at, s.qty);
    }

    // A basket of the same lines as new objects: nothing priced before is known by them.
    const anew = (b: Basket): Basket => ({ ...b, lines: b.lines.map((line) => ({ ...line })) });

    // What an engine makes of a basket: its priced bill, or the refusal.
    const outcome = (e: PricingEngine, b: Basket) => {
        try {
            return priceBasket(e, b, TODAY);
        } catch (error) {
            if (error instanceof PricingError) return { refused: error.status, at: error.at };
            throw error;
        }
    };

    it('comes to what a fresh engine makes of each basket, for sale after sale in one engine', async () => {
        const kept = await PricingEngine.fromBytes(bytes);
        for (const sale of sales) {
            let b = emptyBasket();
            let last = b;
            for (const [i, s] of sale.steps.entries()) {
                const next = step(b, s);
                const fresh = outcome(await PricingEngine.fromBytes(bytes), anew(next));
                expect(outcome(kept, next), `${sale.name}, step ${i}`).toEqual(fresh);
                // A basket the engine refuses is not taken in: the sale goes on from the last one,
                // which the engine must price as before.
                if ('refused' in fresh) expect(outcome(kept, last)).toEqual(outcome(engine, anew(last)));
                else last = next;
                b = last;
            }
        }
    });
});
