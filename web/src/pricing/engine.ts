// The pricing engine: the same C++ the store server and the fiscal mapper round with, compiled to
// a WebAssembly module that imports nothing. 64-bit values cross as BigInt (wasm i64), so an
// amount never passes through a JavaScript number; lists go through the module's static work
// area of 64-bit slots, whose layouts mirror libs/pricing/include/tarvenel/pricing/abi.hpp.

import wasmUrl from '@wasm/tarvenel_wasm_bg.wasm?url';

import type { Treatment } from './feed';

// The engine's status codes in their order; the module answers the index.
export const STATUS_NAMES = [
    'ok',
    'overflow',
    'division_by_zero',
    'allocation_without_weight',
    'negative_amount',
    'rate_mismatch',
    'levy_exceeds_price',
    'invalid_promotion',
    'invalid_argument',
    'tender_short',
    'over_tendered',
    'over_return',
    'invalid_discount',
] as const;
export type StatusName = (typeof STATUS_NAMES)[number];

export function statusName(code: number): StatusName | 'unknown' {
    return STATUS_NAMES[code] ?? 'unknown';
}

// A refusal of the engine; `at` is the line, tender or part at fault where there is one.
export class PricingError extends Error {
    override name = 'PricingError';
    constructor(
        readonly status: StatusName | 'unknown',
        readonly at?: number,
    ) {
        super(at === undefined ? `pricing refused: ${status}` : `pricing refused: ${status} (at ${at})`);
    }
}

const TREATMENTS: Record<Treatment, bigint> = { standard: 0n, zero_rated: 1n, exempt: 2n, non_taxable: 3n };

export type EnginePromotion =
    | { kind: 'percent_off'; percent_bps: number }
    | { kind: 'amount_off'; amount_minor: bigint }
    | { kind: 'multibuy'; buy_qty: number; pay_qty: number };

// A discount given by hand: a percent of what is left of the price after the rules (1 to 10000
// bps), or an amount off it (above 0), never more than is left.
export type EngineDiscount = { kind: 'percent'; percent_bps: number } | { kind: 'amount'; amount_minor: bigint };

export interface EngineLine {
    unit_price_minor: bigint;
    qty_milli: bigint;
    treatment: Treatment;
    rate_bps: number;
    levy_minor?: bigint; // per unit
    promotion?: EnginePromotion | null;
    // Lines of one multibuy pool (the units of one item) share a group above 0.
    group?: number;
    manual?: EngineDiscount | null; // the line's own, after its rule
}

export interface LineAmounts {
    extended: bigint;
    discount: bigint;
    gross: bigint;
    levy: bigint;
    taxable: bigint;
    vat: bigint;
    tax: bigint;
    unsatisfied: boolean;
    // The parts of `discount`: the rule's, the line's own, the line's share of the bill's.
    promotion: bigint;
    manual: bigint;
    bill: bigint;
}

export interface BasketTotals {
    taxable: bigint;
    tax: bigint;
    gross: bigint;
    discount: bigint;
    bill_discount: bigint; // the bill's manual discount, as its lines share it
}

export interface PricedBasket {
    lines: LineAmounts[];
    totals: BasketTotals;
}

export interface VatSplit {
    net: bigint;
    vat: bigint;
    exact: boolean;
}

export interface EngineTender {
    cash: boolean;
    offered_minor: bigint;
}

export interface TenderApplied {
    amount_minor: bigint;
    tendered_minor: bigint;
}

// `short_by` above 0: the tenders do not cover `payable`.
export interface Settlement {
    round_off: bigint;
    payable: bigint;
    change: bigint;
    short_by: bigint;
    tenders: TenderApplied[];
}

export interface SoldLine {
    qty_milli: bigint;
    taxable: bigint;
    vat: bigint;
    levy: bigint;
    discount: bigint;
}

export interface LineShare {
    qty_milli: bigint;
    taxable: bigint;
    vat: bigint;
    levy: bigint;
    discount: bigint;
    gross: bigint;
}

// Slots of the work area's records (abi.hpp).
const LINE_IN = 12;
const LINE_OUT = 11;
const TOTALS = 6;
const TENDER_IN = 2;
const TENDER_OUT = 2;
const TENDER_SHORT = STATUS_NAMES.indexOf('tender_short');

interface Exports {
    memory: WebAssembly.Memory;
    pricing_work(): number;
    pricing_work_slots(): number;
    pricing_checked_add(a: bigint, b: bigint): number;
    pricing_checked_sub(a: bigint, b: bigint): number;
    pricing_checked_mul(a: bigint, b: bigint): number;
    pricing_round_div(numerator: bigint, denominator: bigint): number;
    pricing_mul_div_round(a: bigint, b: bigint, denominator: bigint): number;
    pricing_qty_price(unit: bigint, qty: bigint): number;
    pricing_bps_share(amount: bigint, bps: bigint): number;
    pricing_cash_round(amount: bigint, unit: bigint): number;
    pricing_split_vat(gross: bigint, rate: number): number;
    pricing_allocate(amount: bigint, count: number): number;
    pricing_price_basket(count: number, billKind: number, billValue: bigint): number;
    pricing_settle(gross: bigint, unit: bigint, count: number): number;
    pricing_credit_share(
        qty: bigint,
        taxable: bigint,
        vat: bigint,
        levy: bigint,
        discount: bigint,
        before: bigint,
        returning: bigint,
    ): number;
}

function writePromotion(slots: BigInt64Array, at: number, promotion: EnginePromotion | null | undefined): void {
    slots[at + 5] = 0n;
    slots[at + 6] = 0n;
    slots[at + 7] = 0n;
    slots[at + 8] = 0n;
    if (!promotion) return;
    switch (promotion.kind) {
        case 'percent_off':
            slots[at + 5] = 1n;
            slots[at + 6] = BigInt(promotion.percent_bps);
            return;
        case 'amount_off':
            slots[at + 5] = 2n;
            slots[at + 6] = promotion.amount_minor;
            return;
        case 'multibuy':
            slots[at + 5] = 3n;
            slots[at + 7] = BigInt(promotion.buy_qty);
            slots[at + 8] = BigInt(promotion.pay_qty);
            return;
    }
}

function discountSlots(d: EngineDiscount | null | undefined): [bigint, bigint] {
    if (!d) return [0n, 0n];
    return d.kind === 'percent' ? [1n, BigInt(d.percent_bps)] : [2n, d.amount_minor];
}

export class PricingEngine {
    private slotsView: BigInt64Array;

    private constructor(private readonly wasm: Exports) {
        this.slotsView = this.view();
    }

    // In the page: streamed from the module's asset URL as the build names it.
    static async load(url: string = wasmUrl): Promise<PricingEngine> {
        const { instance } = await WebAssembly.instantiateStreaming(fetch(url), {});
        return new PricingEngine(instance.exports as unknown as Exports);
    }

    // In tests and tools: from the module's bytes.
    static async fromBytes(bytes: BufferSource): Promise<PricingEngine> {
        const { instance } = await WebAssembly.instantiate(bytes, {});
        return new PricingEngine(instance.exports as unknown as Exports);
    }

    private view(): BigInt64Array {
        return new BigInt64Array(this.wasm.memory.buffer, this.wasm.pricing_work(), this.wasm.pricing_work_slots());
    }

    // The module never grows its memory, but a grown memory would detach the old view.
    private get slots(): BigInt64Array {
        if (this.slotsView.buffer !== this.wasm.memory.buffer) this.slotsView = this.view();
        return this.slotsView;
    }

    private scalar(code: number): bigint {
        if (code !== 0) throw new PricingError(statusName(code));
        return this.slots[0]!;
    }

    checkedAdd(a: bigint, b: bigint): bigint {
        return this.scalar(this.wasm.pricing_checked_add(a, b));
    }

    checkedSub(a: bigint, b: bigint): bigint {
        return this.scalar(this.wasm.pricing_checked_sub(a, b));
    }

    checkedMul(a: bigint, b: bigint): bigint {
        return this.scalar(this.wasm.pricing_checked_mul(a, b));
    }

    // Rounded to the nearest integer, halves away from zero, as every division of the engine.
    roundDiv(numerator: bigint, denominator: bigint): bigint {
        return this.scalar(this.wasm.pricing_round_div(numerator, denominator));
    }

    mulDivRound(a: bigint, b: bigint, denominator: bigint): bigint {
        return this.scalar(this.wasm.pricing_mul_div_round(a, b, denominator));
    }

    qtyPrice(unitMinor: bigint, qtyMilli: bigint): bigint {
        return this.scalar(this.wasm.pricing_qty_price(unitMinor, qtyMilli));
    }

    bpsShare(amountMinor: bigint, rateBps: bigint): bigint {
        return this.scalar(this.wasm.pricing_bps_share(amountMinor, rateBps));
    }

    cashRound(amountMinor: bigint, unitMinor: bigint): bigint {
        return this.scalar(this.wasm.pricing_cash_round(amountMinor, unitMinor));
    }

    splitVat(grossMinor: bigint, rateBps: number): VatSplit {
        const code = this.wasm.pricing_split_vat(grossMinor, rateBps);
        if (code !== 0) throw new PricingError(statusName(code));
        const s = this.slots;
        return { net: s[0]!, vat: s[1]!, exact: s[2] === 1n };
    }

    allocate(amount: bigint, weights: readonly bigint[]): bigint[] {
        const s = this.slots;
        const n = weights.length;
        if (2 * n > s.length) throw new PricingError('invalid_argument');
        for (let i = 0; i < n; i++) s[i] = weights[i]!;
        const code = this.wasm.pricing_allocate(amount, n);
        if (code !== 0) throw new PricingError(statusName(code));
        return Array.from(s.subarray(n, 2 * n));
    }

    // Prices the lines in the work area; the index of their totals there.
    private price(lines: readonly EngineLine[], bill: EngineDiscount | null | undefined): number {
        const s = this.slots;
        const n = lines.length;
        if (n * (LINE_IN + LINE_OUT) + TOTALS > s.length) throw new PricingError('invalid_argument');
        for (let i = 0; i < n; i++) {
            const line = lines[i]!;
            const at = i * LINE_IN;
            s[at] = line.unit_price_minor;
            s[at + 1] = line.qty_milli;
            s[at + 2] = TREATMENTS[line.treatment] ?? -1n;
            s[at + 3] = BigInt(line.rate_bps);
            s[at + 4] = line.levy_minor ?? 0n;
            writePromotion(s, at, line.promotion);
            s[at + 9] = BigInt(line.group ?? 0);
            [s[at + 10], s[at + 11]] = discountSlots(line.manual);
        }
        const [billKind, billValue] = discountSlots(bill);
        const code = this.wasm.pricing_price_basket(n, Number(billKind), billValue);
        const totalsAt = n * (LINE_IN + LINE_OUT);
        if (code !== 0) throw new PricingError(statusName(code), Number(s[totalsAt + 4]));
        return totalsAt;
    }

    private totalsAt(at: number): BasketTotals {
        const s = this.slots;
        return {
            taxable: s[at]!,
            tax: s[at + 1]!,
            gross: s[at + 2]!,
            discount: s[at + 3]!,
            bill_discount: s[at + 5]!,
        };
    }

    // The basket's totals alone, for a caller that weighs baskets against each other: reading
    // every line's amounts back costs more than the engine's own work on them.
    priceTotals(lines: readonly EngineLine[], bill?: EngineDiscount | null): BasketTotals {
        return this.totalsAt(this.price(lines, bill));
    }

    // `bill`: the bill's manual discount, shared over the lines after their own.
    priceBasket(lines: readonly EngineLine[], bill?: EngineDiscount | null): PricedBasket {
        const totalsAt = this.price(lines, bill);
        const s = this.slots;
        const n = lines.length;
        const out: LineAmounts[] = new Array<LineAmounts>(n);
        for (let i = 0; i < n; i++) {
            const at = n * LINE_IN + i * LINE_OUT;
            out[i] = {
                extended: s[at]!,
                discount: s[at + 1]!,
                gross: s[at + 2]!,
                levy: s[at + 3]!,
                taxable: s[at + 4]!,
                vat: s[at + 5]!,
                tax: s[at + 6]!,
                unsatisfied: s[at + 7] === 1n,
                promotion: s[at + 8]!,
                manual: s[at + 9]!,
                bill: s[at + 10]!,
            };
        }
        return { lines: out, totals: this.totalsAt(totalsAt) };
    }

    // Cash rounding applies only when every tender is cash and the unit is above 1; a shortfall is
    // an answer (short_by), not an error.
    settle(grossMinor: bigint, cashRoundingUnit: bigint, tenders: readonly EngineTender[]): Settlement {
        const s = this.slots;
        const n = tenders.length;
        if (n * (TENDER_IN + TENDER_OUT) + 4 > s.length) throw new PricingError('invalid_argument');
        for (let i = 0; i < n; i++) {
            s[i * TENDER_IN] = tenders[i]!.cash ? 1n : 0n;
            s[i * TENDER_IN + 1] = tenders[i]!.offered_minor;
        }
        const code = this.wasm.pricing_settle(grossMinor, cashRoundingUnit, n);
        if (code !== 0 && code !== TENDER_SHORT) throw new PricingError(statusName(code));
        const applied: TenderApplied[] = [];
        for (let i = 0; i < n; i++) {
            const at = n * TENDER_IN + i * TENDER_OUT;
            applied.push({ amount_minor: s[at]!, tendered_minor: s[at + 1]! });
        }
        const at = n * (TENDER_IN + TENDER_OUT);
        return { round_off: s[at]!, payable: s[at + 1]!, change: s[at + 2]!, short_by: s[at + 3]!, tenders: applied };
    }

    // The share of a sold line that a credit note takes back now, after `returnedBeforeMilli`
    // came back on earlier notes: parts that return the whole line add up to it exactly.
    creditShare(line: SoldLine, returnedBeforeMilli: bigint, returningMilli: bigint): LineShare {
        const code = this.wasm.pricing_credit_share(
            line.qty_milli,
            line.taxable,
            line.vat,
            line.levy,
            line.discount,
            returnedBeforeMilli,
            returningMilli,
        );
        if (code !== 0) throw new PricingError(statusName(code));
        const s = this.slots;
        return { qty_milli: s[0]!, taxable: s[1]!, vat: s[2]!, levy: s[3]!, discount: s[4]!, gross: s[5]! };
    }
}
