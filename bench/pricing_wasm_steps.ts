// The page's binding timed as the sale screen calls it, in whichever engine runs this module (node,
// or a page in Chromium): a basket of line records worked on step by step, each step priced into
// the lines' amounts and the totals, as the sale prices its basket at every scan, change and void.
// The steps are pricing_bench's (bench/pricing_bench.cpp, run_step), one round of them on each line
// in turn.

import { type EngineDiscount, type EngineLine, type PricedBasket, PricingEngine } from '../web/src/pricing/engine';

export interface Times {
    median_ns: number;
    fastest_ns: number;
}

const ROUNDS = 41;
const BILL: EngineDiscount = { kind: 'percent', percent_bps: 500 };

function median(values: number[]): number {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)]!;
}

// Nanoseconds per call over many short rounds after a warm-up: the median and the fastest round.
export function timePerCall(iterations: number, now: () => number, run: () => void): Times {
    const perRound = Math.max(1, Math.floor(iterations / ROUNDS));
    for (let i = 0; i < iterations / 4; i++) run();
    const rounds: number[] = [];
    for (let r = 0; r < ROUNDS; r++) {
        const start = now();
        for (let i = 0; i < perRound; i++) run();
        rounds.push(((now() - start) * 1e6) / perRound);
    }
    return { median_ns: median(rounds), fastest_ns: Math.min(...rounds) };
}

export interface Step {
    lines: EngineLine[];
    bill: EngineDiscount | null;
}

// The round of steps on line k, each the basket as the sale would hold it then: a scan of k's item
// again, its quantity doubled, a 10% line discount on it, a scan of the next line's item and its
// void, a 5% bill discount given and taken off, the void of the first scan, and line k put back.
// Built before the timing, as the sale builds each basket before it prices it; a changed line is a
// new record, an unchanged one the same record, as the sale's are.
export function roundOn(basket: readonly EngineLine[], k: number): Step[] {
    const n = basket.length;
    const line = basket[k]!;
    const scanned = { ...line };
    const next = { ...basket[(k + 1) % n]! };
    const doubled = { ...line, qty_milli: line.qty_milli * 2n };
    const discounted: EngineLine = { ...doubled, manual: { kind: 'percent', percent_bps: 1000 } };
    const withLine = (at: EngineLine) => basket.map((l, i) => (i === k ? at : l));
    const one = [...basket, scanned];
    const two = [...withLine(doubled), scanned];
    const three = [...withLine(discounted), scanned];
    const four = [...three, next];
    const plain = (lines: EngineLine[]): Step => ({ lines, bill: null });
    return [plain(one), plain(two), plain(three), plain(four), plain(three), { lines: three, bill: BILL }, plain(three), plain(withLine(discounted)), plain([...basket])];
}

function checksum(priced: PricedBasket): bigint {
    const t = priced.totals;
    return t.taxable + 3n * t.tax + 5n * t.gross + 7n * t.discount;
}

// The binding's time per priced step, the starting basket's totals as text, and the sum over the
// totals of every step of one round on each line (pricing_bench's steps_sum).
export async function timeBinding(
    bytes: Uint8Array,
    records: EngineLine[],
    iterations: number,
    now: () => number,
): Promise<Times & { totals: string; steps_sum: string }> {
    const engine = await PricingEngine.fromBytes(bytes);
    const steps = records.flatMap((_, k) => roundOn(records, k));
    const start = engine.priceBasket(records).totals;
    let sum = 0n;
    for (const step of steps) sum += checksum(engine.priceBasket(step.lines, step.bill));
    // The priced basket is kept as the sale keeps it; its amounts are read once the timing is over
    // (a read of a BigInt is cheap, but summing or comparing them would time the bench).
    let at = 0;
    let priced = engine.priceBasket(records);
    const times = timePerCall(iterations, now, () => {
        const step = steps[at]!;
        priced = engine.priceBasket(step.lines, step.bill);
        at = (at + 1) % steps.length;
    });
    if (priced.lines.some((a) => typeof a.gross !== 'bigint')) throw new Error('a line was not priced');
    return { ...times, totals: [start.taxable, start.tax, start.gross, start.discount].join(','), steps_sum: String(sum) };
}
