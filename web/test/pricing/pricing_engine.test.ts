// The shared table of cases (libs/pricing/tests/cases.json) through the WebAssembly module. The
// native suite runs the same table through the same functions, so a case that fails here alone is
// a fault of the wasm build or of this binding.

import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';

import type { Treatment } from '../../src/pricing/feed';
import { type EngineDiscount, type EngineLine, type EnginePromotion, PricingEngine, PricingError } from '../../src/pricing/engine';

const web = resolve(__dirname, '../..');
const wasmFile = resolve(web, process.env.TARVENEL_WASM_DIR ?? '../build/wasm', 'tarvenel_wasm_bg.wasm');
const table = JSON.parse(readFileSync(resolve(web, '../libs/pricing/tests/cases.json'), 'utf8')) as {
    cases: Case[];
};

type Raw = number | string | boolean | Raw[] | { [key: string]: Raw };
interface Case {
    name: string;
    op: string;
    in: { [key: string]: Raw };
    out?: Raw;
    status?: string;
    failed_line?: number;
    failed_part?: number;
}

// Integers beyond what a number holds exactly are written as decimal text.
function big(value: Raw | undefined): bigint {
    if (typeof value === 'string' && /^-?[0-9]+$/.test(value)) return BigInt(value);
    if (typeof value === 'number' && Number.isSafeInteger(value)) return BigInt(value);
    throw new Error(`not an exact integer: ${JSON.stringify(value)}`);
}

function small(value: Raw | undefined): number {
    if (typeof value === 'number' && Number.isSafeInteger(value)) return value;
    throw new Error(`not a small integer: ${JSON.stringify(value)}`);
}

// The expected figures with every integer as bigint, to compare with what the engine gave.
function normalized(value: Raw): unknown {
    if (Array.isArray(value)) return value.map(normalized);
    if (typeof value === 'object') return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, normalized(v)]));
    if (typeof value === 'boolean') return value;
    return big(value);
}

// A record with "times": N stands for N copies of itself.
function expanded(records: Raw[]): Raw[] {
    return records.flatMap((record) => {
        const { times, ...rest } = record as { [key: string]: Raw };
        return Array.from({ length: times === undefined ? 1 : small(times) }, () => rest);
    });
}

function promotionOf(raw: Raw | undefined): EnginePromotion | null {
    if (raw === undefined) return null;
    const p = raw as { [key: string]: Raw };
    switch (p.kind) {
        case 'percent_off':
            return { kind: 'percent_off', percent_bps: small(p.percent_bps) };
        case 'amount_off':
            return { kind: 'amount_off', amount_minor: big(p.amount_minor) };
        case 'multibuy':
            return { kind: 'multibuy', buy_qty: small(p.buy_qty), pay_qty: small(p.pay_qty) };
    }
    throw new Error(`unknown promotion ${JSON.stringify(raw)}`);
}

// A manual discount as the table writes it: {"percent_bps": N} or {"amount_minor": N}.
function discountOf(raw: Raw | undefined): EngineDiscount | null {
    if (raw === undefined) return null;
    const d = raw as { [key: string]: Raw };
    return d.percent_bps !== undefined ? { kind: 'percent', percent_bps: small(d.percent_bps) } : { kind: 'amount', amount_minor: big(d.amount_minor) };
}

function lineOf(raw: Raw): EngineLine {
    const l = raw as { [key: string]: Raw };
    return {
        unit_price_minor: big(l.unit_price_minor),
        qty_milli: big(l.qty_milli),
        treatment: l.treatment as Treatment,
        rate_bps: small(l.rate_bps),
        levy_minor: l.levy_minor === undefined ? 0n : big(l.levy_minor),
        promotion: promotionOf(l.promotion),
        group: l.group === undefined ? 0 : small(l.group),
        manual: discountOf(l.manual),
    };
}

// A case with manual discounts lists each line's parts of its discount and the bill's, as the
// native runner does; the others list the figures without them.
function basket(engine: PricingEngine, input: { [key: string]: Raw }): unknown {
    const lines = expanded(input.lines as Raw[]);
    const priced = engine.priceBasket(lines.map(lineOf), discountOf(input.bill));
    const manual = input.bill !== undefined || lines.some((l) => (l as { [key: string]: Raw }).manual !== undefined);
    if (manual) return priced;
    const { bill_discount: _, ...totals } = priced.totals;
    return { lines: priced.lines.map(({ promotion: _p, manual: _m, bill: _b, ...rest }) => rest), totals };
}

interface Outcome {
    status: string;
    out?: unknown;
    failed?: number;
}

function creditNote(engine: PricingEngine, input: { [key: string]: Raw }): Outcome {
    const l = input.line as { [key: string]: Raw };
    const line = {
        qty_milli: big(l.qty_milli),
        taxable: big(l.taxable),
        vat: big(l.vat),
        levy: big(l.levy),
        discount: big(l.discount),
    };
    const parts = [];
    let before = 0n;
    const sums = { taxable: 0n, vat: 0n, levy: 0n, discount: 0n };
    for (const [p, qty] of (input.parts as Raw[]).entries()) {
        try {
            const share = engine.creditShare(line, before, big(qty));
            parts.push(share);
            for (const key of ['taxable', 'vat', 'levy', 'discount'] as const) sums[key] += share[key];
            before += big(qty);
        } catch (error) {
            if (error instanceof PricingError) return { status: error.status, failed: p };
            throw error;
        }
    }
    // A line that came back whole comes back to the cent in every figure, whatever its parts.
    if (before === line.qty_milli) {
        expect(sums).toEqual({ taxable: line.taxable, vat: line.vat, levy: line.levy, discount: line.discount });
    }
    return { status: 'ok', out: { parts } };
}

function run(engine: PricingEngine, c: Case): Outcome {
    const input = c.in;
    const value = (compute: () => bigint) => ({ value: compute() });
    const ops: Record<string, () => unknown> = {
        checked_add: () => value(() => engine.checkedAdd(big(input.a), big(input.b))),
        checked_sub: () => value(() => engine.checkedSub(big(input.a), big(input.b))),
        checked_mul: () => value(() => engine.checkedMul(big(input.a), big(input.b))),
        round_div: () => value(() => engine.roundDiv(big(input.numerator), big(input.denominator))),
        mul_div_round: () => value(() => engine.mulDivRound(big(input.a), big(input.b), big(input.denominator))),
        qty_price: () => value(() => engine.qtyPrice(big(input.unit_minor), big(input.qty_milli))),
        bps_share: () => value(() => engine.bpsShare(big(input.amount_minor), big(input.rate_bps))),
        cash_round: () => value(() => engine.cashRound(big(input.amount_minor), big(input.unit_minor))),
        split_vat: () => engine.splitVat(big(input.gross_minor), small(input.rate_bps)),
        allocate: () => ({ parts: engine.allocate(big(input.amount), (input.weights as Raw[]).map(big)) }),
        basket: () => basket(engine, input),
        settle: () => {
            const tenders = (input.tenders as { [key: string]: Raw }[]).map((t) => ({
                cash: t.cash === true,
                offered_minor: big(t.offered_minor),
            }));
            const s = engine.settle(big(input.gross_minor), big(input.cash_rounding_unit), tenders);
            return { status: s.short_by > 0n ? 'tender_short' : 'ok', out: s };
        },
    };
    if (c.op === 'credit_note') return creditNote(engine, input);
    const op = ops[c.op];
    if (!op) throw new Error(`unknown op ${c.op}`);
    try {
        const result = op();
        if (c.op === 'settle') return result as Outcome;
        return { status: 'ok', out: result };
    } catch (error) {
        if (!(error instanceof PricingError)) throw error;
        return error.at === undefined ? { status: error.status } : { status: error.status, failed: error.at };
    }
}

describe('the pricing module', () => {
    let engine: PricingEngine;
    let bytes: Uint8Array<ArrayBuffer>;

    beforeAll(async () => {
        bytes = new Uint8Array(readFileSync(wasmFile));
        engine = await PricingEngine.fromBytes(bytes);
    });

    it('imports nothing', () => {
        expect(WebAssembly.Module.imports(new WebAssembly.Module(bytes))).toEqual([]);
    });

    it.each(table.cases)('$name', (c: Case) => {
        const got = run(engine, c);
        const status = c.status ?? 'ok';
        expect(got.status).toBe(status);
        if (status === 'ok') expect(c.out, 'a case that succeeds lists its figures').toBeDefined();
        if (c.out !== undefined && got.status === status) {
            const out = c.out as { [key: string]: Raw };
            const expected = out.lines === undefined ? out : { ...out, lines: expanded(out.lines as Raw[]) };
            expect(got.out).toEqual(normalized(expected));
        }
        if (c.failed_line !== undefined) expect(got.failed).toBe(c.failed_line);
        if (c.failed_part !== undefined) expect(got.failed).toBe(c.failed_part);
    });
});

// One engine prices every basket of a sale through the same work area: a basket changed step by
// step, as a sale changes it, must price as a fresh engine prices it, and its totals alone the same.
describe('a basket priced step by step', () => {
    const line = (price: bigint, qty: bigint, extra: Partial<EngineLine> = {}): EngineLine => ({
        unit_price_minor: price,
        qty_milli: qty,
        treatment: 'standard',
        rate_bps: 1500,
        ...extra,
    });
    const cola = line(4500n, 1000n, { promotion: { kind: 'multibuy', buy_qty: 3, pay_qty: 2 }, group: 1 });
    const milk = line(3800n, 1000n, { levy_minor: 200n });
    const rice = line(12000n, 2500n, { treatment: 'zero_rated', rate_bps: 0, promotion: { kind: 'percent_off', percent_bps: 1000 } });
    const steps: EngineLine[][] = [
        [cola],
        [cola, milk],
        [cola, milk, cola],
        // The third cola makes the pool's discount, which changes the first line's amounts too.
        [cola, milk, cola, rice, cola],
        [cola, { ...milk, qty_milli: 3000n }, cola, rice, cola],
        // Another tax on the same price and quantity: the same extended amount and discount.
        [cola, { ...milk, qty_milli: 3000n, rate_bps: 1400 }, cola, rice, cola],
        // A line voided in the middle moves every line after it.
        [cola, cola, rice, cola],
        [rice],
        [],
        [cola, milk],
    ];

    it('gives the amounts a fresh engine gives at every step, and the same totals alone', async () => {
        const bytes = new Uint8Array(readFileSync(wasmFile));
        const stepping = await PricingEngine.fromBytes(bytes);
        for (const lines of steps) {
            const fresh = (await PricingEngine.fromBytes(bytes)).priceBasket(lines);
            expect(stepping.priceBasket(lines)).toEqual(fresh);
            expect(stepping.priceTotals(lines)).toEqual(fresh.totals);
        }
    });
});
