// The page's binding timed as the sale screen calls it, in whichever engine runs this module (node,
// or a page in Chromium): a basket of line records priced into every line's amounts and the
// totals, as the sale prices its basket at every step.

import { type EngineLine, PricingEngine } from '../web/src/pricing/engine';

export interface Times {
    median_ns: number;
    fastest_ns: number;
}

const ROUNDS = 41;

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

// The binding's time per basket, and the basket's totals as text.
export async function timeBinding(bytes: Uint8Array, records: EngineLine[], iterations: number, now: () => number): Promise<Times & { totals: string }> {
    const engine = await PricingEngine.fromBytes(bytes);
    // The priced basket is kept as the sale keeps it; its amounts are read once the timing is over
    // (a read of a BigInt is cheap, but summing or comparing them would time the bench).
    let priced = engine.priceBasket(records);
    const times = timePerCall(iterations, now, () => {
        priced = engine.priceBasket(records);
    });
    if (priced.lines.length !== records.length || priced.lines.some((a) => typeof a.gross !== 'bigint')) throw new Error('a line was not priced');
    const t = engine.priceBasket(records).totals;
    return { ...times, totals: [t.taxable, t.tax, t.gross, t.discount].join(',') };
}
