// The pricing engine: the same C++ the store server and the fiscal mapper round with, compiled to
// a WebAssembly module that imports nothing. 64-bit values cross as BigInt (wasm i64), so an
// amount never passes through a JavaScript number; lists go through the module's static work
// area of 64-bit slots, whose layouts mirror libs/pricing/include/tarvenel/pricing/abi.hpp.
//
// The sale's basket stays in the module between pricings: each one sends only the lines that
// differ from the basket priced last and reads back only the lines whose amounts changed, since
// copying every line in and out cost twice the engine's own work on them.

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
// The kept basket's area: the totals, the count of changed lines, then each line's amounts.
const KEPT_CHANGED = TOTALS;
const KEPT_LINES_AT = TOTALS + 2;

const TREATMENT_CODES: Record<Treatment, number> = { standard: 0, zero_rated: 1, exempt: 2, non_taxable: 3 };
const PROMOTION_CODES: Record<EnginePromotion['kind'], number> = { percent_off: 1, amount_off: 2, multibuy: 3 };

// pricing_kept_put: the line's index, whether it replaces the line there (1) or goes before it
// (0), then its figures.
export type PutLine = (
    index: number,
    replace: number,
    unit: bigint,
    qty: bigint,
    treatment: number,
    rate: number,
    levy: bigint,
    promotion: number,
    promotionBps: number,
    promotionAmount: bigint,
    buy: number,
    pay: number,
    group: number,
    manual: number,
    manualBps: number,
    manualAmount: bigint,
) => number;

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
    pricing_kept(): number;
    pricing_kept_changed(): number;
    pricing_kept_clear(): number;
    pricing_kept_put: PutLine;
    pricing_kept_remove(index: number, count: number): number;
    pricing_kept_price(billKind: number, billValue: bigint): number;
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

function amountsAt(s: BigInt64Array, at: number): LineAmounts {
    return {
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

function totalsAt(s: BigInt64Array, at: number): BasketTotals {
    return {
        taxable: s[at]!,
        tax: s[at + 1]!,
        gross: s[at + 2]!,
        discount: s[at + 3]!,
        bill_discount: s[at + 5]!,
    };
}

// Where a basket's lines and the kept ones part: the lines alike at the start and at the end, by
// identity. A line object is taken as a value: the same object again is the same line.
function difference(lines: readonly EngineLine[], kept: readonly EngineLine[]): { from: number; to: number; keptTo: number } {
    let from = 0;
    while (from < lines.length && from < kept.length && lines[from] === kept[from]) from++;
    let to = lines.length;
    let keptTo = kept.length;
    while (to > from && keptTo > from && lines[to - 1] === kept[keptTo - 1]) {
        to--;
        keptTo--;
    }
    return { from, to, keptTo };
}

export class PricingEngine {
    private slotsView: BigInt64Array;
    private keptView: BigInt64Array;
    private changedView: Int32Array;
    // The basket the module holds, and the amounts last read back for each of its lines.
    private keptLines: EngineLine[] = [];
    private keptAmounts: LineAmounts[] = [];
    private readonly maxLines: number;

    private constructor(private readonly wasm: Exports) {
        this.slotsView = this.view();
        this.maxLines = Math.floor((this.slotsView.length - TOTALS) / (LINE_IN + LINE_OUT));
        [this.keptView, this.changedView] = this.keptViews();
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

    private keptViews(): [BigInt64Array, Int32Array] {
        const buffer = this.wasm.memory.buffer;
        return [
            new BigInt64Array(buffer, this.wasm.pricing_kept(), KEPT_LINES_AT + this.maxLines * LINE_OUT),
            new Int32Array(buffer, this.wasm.pricing_kept_changed(), this.maxLines),
        ];
    }

    // The module never grows its memory, but a grown memory would detach the old view.
    private get slots(): BigInt64Array {
        if (this.slotsView.buffer !== this.wasm.memory.buffer) this.slotsView = this.view();
        return this.slotsView;
    }

    private get kept(): BigInt64Array {
        if (this.keptView.buffer !== this.wasm.memory.buffer) [this.keptView, this.changedView] = this.keptViews();
        return this.keptView;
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

    // The basket's totals alone, for a caller that weighs baskets against each other: reading
    // every line's amounts back costs more than the engine's own work on them. Priced in the work
    // area, so the kept basket stays as it is.
    priceTotals(lines: readonly EngineLine[], bill?: EngineDiscount | null): BasketTotals {
        return totalsAt(this.slots, this.price(lines, bill));
    }

    // Line `index` of the kept basket put in place (replace 1), or inserted before the line there.
    private put(index: number, replace: number, line: EngineLine): void {
        const p = line.promotion;
        const m = line.manual;
        const code = this.wasm.pricing_kept_put(
            index,
            replace,
            line.unit_price_minor,
            line.qty_milli,
            TREATMENT_CODES[line.treatment] ?? -1,
            line.rate_bps,
            line.levy_minor ?? 0n,
            p ? (PROMOTION_CODES[p.kind] ?? 0) : 0,
            p?.kind === 'percent_off' ? p.percent_bps : 0,
            p?.kind === 'amount_off' ? p.amount_minor : 0n,
            p?.kind === 'multibuy' ? p.buy_qty : 0,
            p?.kind === 'multibuy' ? p.pay_qty : 0,
            line.group ?? 0,
            m ? (m.kind === 'percent' ? 1 : 2) : 0,
            m?.kind === 'percent' ? m.percent_bps : 0,
            m?.kind === 'amount' ? m.amount_minor : 0n,
        );
        if (code !== 0) throw new PricingError(statusName(code), index);
    }

    // Makes the kept basket `lines`: the lines between the alike ends are put in place, and the
    // rest inserted or removed. A line the module refuses empties it, to be filled afresh.
    private keep(lines: readonly EngineLine[]): void {
        if (lines.length > this.maxLines) throw new PricingError('invalid_argument');
        const { from, to, keptTo } = difference(lines, this.keptLines);
        const replaced = Math.min(to, keptTo);
        try {
            for (let i = from; i < replaced; i++) this.put(i, 1, lines[i]!);
            for (let i = replaced; i < to; i++) this.put(i, 0, lines[i]!);
            if (keptTo > replaced) this.wasm.pricing_kept_remove(replaced, keptTo - replaced);
        } catch (error) {
            this.wasm.pricing_kept_clear();
            this.keptLines = [];
            this.keptAmounts = [];
            throw error;
        }
        // Until they are read back, the lines put have the amounts of the lines they replaced, or
        // none; the module lists them all as changed.
        if (to !== keptTo) this.keptAmounts.splice(replaced, keptTo - replaced, ...new Array<LineAmounts>(to - replaced));
        this.keptLines = lines.slice();
    }

    // `bill`: the bill's manual discount, shared over the lines after their own. The lines that
    // the last pricing had too keep their amounts' objects when their amounts stay the same.
    priceBasket(lines: readonly EngineLine[], bill?: EngineDiscount | null): PricedBasket {
        this.keep(lines);
        const [billKind, billValue] = discountSlots(bill);
        const code = this.wasm.pricing_kept_price(Number(billKind), billValue);
        const k = this.kept;
        if (code !== 0) throw new PricingError(statusName(code), Number(k[4]));
        const changed = Number(k[KEPT_CHANGED]);
        const list = this.changedView;
        for (let c = 0; c < changed; c++) {
            const i = list[c]!;
            this.keptAmounts[i] = amountsAt(k, KEPT_LINES_AT + i * LINE_OUT);
        }
        return { lines: this.keptAmounts.slice(), totals: totalsAt(k, 0) };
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
