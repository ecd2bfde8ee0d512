// A credit note's lines through the engine's share rule: a line taken back in parts refunds, in
// the end, exactly what it was sold for, component by component; what is left to return bounds
// each part, counting the returns still waiting to be sent.

import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { PricingEngine } from '../../src/pricing/engine';
import { draftCreditNote, outsideWindow } from '../../src/returns/credit';
import type { ReturnableBill, ReturnableLine } from '../../src/store/documents';

const wasmFile = resolve(__dirname, '../..', process.env.TARVENEL_WASM_DIR ?? '../build/wasm', 'tarvenel_wasm_bg.wasm');
let engine: PricingEngine;
beforeAll(async () => {
    engine = await PricingEngine.fromBytes(new Uint8Array(readFileSync(wasmFile)));
});

// Three coffees at 185.00, 10 % off: 499.50, of it 65.15 VAT; cola with its levy.
const coffee: ReturnableLine = {
    line_no: 1, sku: 'CAF250', description: 'Coffee', uom: 'each', qty_milli: 3000n, returned_milli: 0n, returnable_milli: 3000n,
    unit_price_minor: 18500n, taxable_minor: 43435n, tax_minor: 6515n, gross_minor: 49950n,
    taxes: [{ component: 'VAT', rate_bps: 1500, amount_minor: 6515n }],
};
const cola: ReturnableLine = {
    line_no: 2, sku: 'COK15L', description: 'Cola', uom: 'each', qty_milli: 3000n, returned_milli: 0n, returnable_milli: 3000n,
    unit_price_minor: 6500n, taxable_minor: 16174n, tax_minor: 3326n, gross_minor: 19500n,
    taxes: [{ component: 'LEVY', rate_bps: 0, amount_minor: 900n }, { component: 'VAT', rate_bps: 1500, amount_minor: 2426n }],
};
const discounts = new Map([[1, 5550n], [2, 0n]]);

function billAfter(line: ReturnableLine, returned: bigint): ReturnableBill {
    const l = { ...line, returned_milli: returned, returnable_milli: line.qty_milli - returned };
    return { number: 'S-1', issued_at: '2026-12-01T10:00:00Z', currency: 'MUR', age_days: 0, fully_returned: false, lines: [l] };
}

describe('a line returned in parts', () => {
    it.each([
        { line: coffee, parts: [1000n, 1000n, 1000n] },
        { line: coffee, parts: [2000n, 1000n] },
        { line: cola, parts: [1000n, 2000n] },
        { line: cola, parts: [1000n, 1000n, 1000n] },
    ])('$line.description in parts $parts', ({ line, parts }) => {
        let returned = 0n;
        const sums = { taxable: 0n, tax: 0n, gross: 0n, discount: 0n, levy: 0n };
        for (const qty of parts) {
            const draft = draftCreditNote(engine, {
                bill: billAfter(line, returned), discounts, waiting: new Map(), choices: [{ line_no: line.line_no, qty_milli: qty, disposition: 'restock' }],
                method: 'card', cashRoundingUnit: 100n,
            });
            const l = draft.lines[0]!;
            expect(l).toMatchObject({ reverses_line_no: line.line_no, return_disposition: 'restock', qty_milli: qty });
            expect(l.taxes.map((t) => [t.component, t.rate_bps])).toEqual(line.taxes.map((t) => [t.component, t.rate_bps]));
            expect(draft.tenders).toEqual([{ method: 'card', amount_minor: l.gross_minor, currency: 'MUR' }]);
            sums.taxable += l.taxable_minor;
            sums.tax += l.tax_minor;
            sums.gross += l.gross_minor;
            sums.discount += l.discount_minor;
            sums.levy += l.taxes.find((t) => t.component === 'LEVY')?.amount_minor ?? 0n;
            returned += qty;
        }
        expect(sums).toEqual({
            taxable: line.taxable_minor, tax: line.tax_minor, gross: line.gross_minor, discount: discounts.get(line.line_no),
            levy: line.taxes.find((t) => t.component === 'LEVY')?.amount_minor ?? 0n,
        });
    });
});

describe('what bounds a return', () => {
    const draft = (returned: bigint, waiting: bigint, qty: bigint) => () =>
        draftCreditNote(engine, {
            bill: billAfter(coffee, returned), discounts, waiting: new Map([[1, waiting]]),
            choices: [{ line_no: 1, qty_milli: qty, disposition: 'damaged' }], method: 'cash', cashRoundingUnit: 100n,
        });
    it.each([
        { returned: 2000n, waiting: 0n, qty: 2000n, error: 'line 1 (Coffee): 1 left to return, 2 requested' },
        { returned: 1000n, waiting: 1000n, qty: 2000n, error: 'line 1 (Coffee): 1 left to return, 2 requested' },
        { returned: 0n, waiting: 0n, qty: 0n, error: 'choose what comes back: a quantity on at least one line' },
    ])('$returned back, $waiting waiting, $qty asked', ({ returned, waiting, qty, error }) => {
        expect(draft(returned, waiting, qty)).toThrow(error);
    });
    it('rounds a cash refund as a cash sale is rounded', () => {
        const d = draft(0n, 0n, 1000n)();
        expect([d.gross_minor, d.payable_minor, d.round_off_minor]).toEqual([16650n, 16700n, 50n]);
    });
});

describe('the return window', () => {
    const issued = '2026-11-01T10:00:00Z';
    const day = 86_400_000;
    it.each([
        [29, false],
        [30, false],
        [30.001, true],
        [45, true],
    ])('%d days after', (days, outside) => {
        expect(outsideWindow(issued, Date.parse(issued) + days * day)).toBe(outside);
    });
});
