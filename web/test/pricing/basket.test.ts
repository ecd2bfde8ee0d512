// The basket a cashier rings up, priced through the engine: the demo basket with its promotion and
// its settlement in cash, lines that keep the price they were scanned at, and the quantities a
// line refuses.

import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { settleBill } from '../../src/pricing/bill';
import { PricingEngine } from '../../src/pricing/engine';
import type { CatalogueItem, CataloguePromotion, CatalogueTaxClass } from '../../src/pricing/feed';
import { SaleRefusal } from '../../src/pricing/rules';
import { type Basket, emptyBasket, lineFor, priceBasket, withLine, withQuantity, withScanned, withoutLine } from '../../src/sale/basket';

const wasmFile = resolve(__dirname, '../..', process.env.TARVENEL_WASM_DIR ?? '../build/wasm', 'tarvenel_wasm_bg.wasm');
let engine: PricingEngine;
beforeAll(async () => {
    engine = await PricingEngine.fromBytes(new Uint8Array(readFileSync(wasmFile)));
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
