// The page's binding timed as the sale screen calls it, in whichever engine runs this module (node,
// or a page in Chromium): a basket of line records worked on step by step, each step priced into
// the lines' amounts and the totals, as the sale prices its basket at every scan, change and void.
// The steps are pricing_bench's (bench/pricing_bench.cpp, run_step), one round of them on each line
// in turn.

import { type EngineDiscount, type EngineLine, type PricedBasket, PricingEngine, type PutLine } from '../web/src/pricing/engine';

export interface Times {
    median_ns: number;
    fastest_ns: number;
}

const ROUNDS = 41;
const LINE_IN = 12;
// pricing_bench's steps: nine to a round on each line.
const STEPS_PER_LINE = 9;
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

interface Exports {
    memory: WebAssembly.Memory;
    pricing_kept(): number;
    pricing_kept_clear(): number;
    pricing_kept_put: PutLine;
    pricing_kept_remove(index: number, count: number): number;
    pricing_kept_price(billKind: number, billValue: bigint): number;
}

// pricing_bench's put and run_step over the module's exports: the same steps, without the binding.
function directSteps(wasm: Exports, s: BigInt64Array, lines: number): { fill(): void; step(k: number, step: number): void } {
    const put = (replace: number, index: number, line: number, qtyTimes = 1n, manualBps = 0) => {
        const at = line * LINE_IN;
        const percent = s[at + 5] === 1n;
        const status = wasm.pricing_kept_put(
            index,
            replace,
            s[at]!,
            s[at + 1]! * qtyTimes,
            Number(s[at + 2]),
            Number(s[at + 3]),
            s[at + 4]!,
            Number(s[at + 5]),
            percent ? Number(s[at + 6]) : 0,
            percent ? 0n : s[at + 6]!,
            Number(s[at + 7]),
            Number(s[at + 8]),
            Number(s[at + 9]),
            manualBps > 0 ? 1 : 0,
            manualBps,
            0n,
        );
        if (status !== 0) throw new Error(`line ${index} was refused`);
    };
    const price = (billBps: number) => {
        if (wasm.pricing_kept_price(billBps > 0 ? 1 : 0, BigInt(billBps)) !== 0) throw new Error('the basket was refused');
    };
    const fill = () => {
        wasm.pricing_kept_clear();
        for (let i = 0; i < lines; i++) put(0, i, i);
        price(0);
    };
    const step = (k: number, step: number) => {
        const j = (k + 1) % lines;
        switch (step) {
            case 0: put(0, lines, k); break;
            case 1: put(1, k, k, 2n); break;
            case 2: put(1, k, k, 2n, 1000); break;
            case 3: put(0, lines + 1, j); break;
            case 4: wasm.pricing_kept_remove(lines + 1, 1); break;
            case 7: wasm.pricing_kept_remove(lines, 1); break;
            case 8: put(1, k, k); break;
        }
        price(step === 5 ? 500 : 0);
    };
    return { fill, step };
}

// The same steps straight through the module's exports from the basket's slots, as pricing_bench
// runs them natively: the module's own time, without the binding.
export async function timeModule(
    bytes: Uint8Array,
    slots: BigInt64Array,
    iterations: number,
    now: () => number,
): Promise<Times & { totals: string; steps_sum: string }> {
    const { instance } = await WebAssembly.instantiate(bytes, {});
    const wasm = instance.exports as unknown as Exports;
    const lines = slots.length / LINE_IN;
    const direct = directSteps(wasm, slots, lines);
    direct.fill();
    const kept = new BigInt64Array(wasm.memory.buffer, wasm.pricing_kept(), 4);
    const totals = Array.from(kept).join(',');
    let sum = 0n;
    for (let k = 0; k < lines; k++) {
        for (let step = 0; step < STEPS_PER_LINE; step++) {
            direct.step(k, step);
            sum += kept[0]! + 3n * kept[1]! + 5n * kept[2]! + 7n * kept[3]!;
        }
    }
    let at = 0;
    const times = timePerCall(iterations, now, () => {
        direct.step(Math.floor(at / STEPS_PER_LINE) % lines, at % STEPS_PER_LINE);
        at++;
    });
    return { ...times, totals, steps_sum: String(sum) };
}
