// The basket of pricing_bench (its slots file) priced in the WebAssembly module: straight through
// the module's exports, as pricing_bench does natively, and through the page's binding from line
// records. Prints the median time per basket of each and the totals. Run by run_pricing.sh with
// vite-node from web/, so the binding is the page's own source.
//
//   vite-node ../bench/pricing_wasm_bench.ts SLOTS_FILE [ITERATIONS]

import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

import { type EngineLine, type EnginePromotion, PricingEngine } from '../web/src/pricing/engine';
import type { Treatment } from '../web/src/pricing/feed';

const LINE_IN = 12;
const LINE_OUT = 11;
const TREATMENTS: Treatment[] = ['standard', 'zero_rated', 'exempt', 'non_taxable'];

interface Exports {
    memory: WebAssembly.Memory;
    pricing_work(): number;
    pricing_work_slots(): number;
    pricing_price_basket(count: number, billKind: number, billValue: bigint): number;
}

function median(values: number[]): number {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)]!;
}

const ROUNDS = 41;

// Nanoseconds per call of `run` over many short rounds after a warm-up, as pricing_bench times it:
// the median and the fastest round.
function timePerCall(iterations: number, run: () => void): { median: number; fastest: number } {
    const perRound = Math.max(1, Math.floor(iterations / ROUNDS));
    for (let i = 0; i < iterations / 4; i++) run();
    const rounds: number[] = [];
    for (let r = 0; r < ROUNDS; r++) {
        const start = process.hrtime.bigint();
        for (let i = 0; i < perRound; i++) run();
        rounds.push(Number(process.hrtime.bigint() - start) / perRound);
    }
    return { median: median(rounds), fastest: Math.min(...rounds) };
}

function promotionOf(s: BigInt64Array, at: number): EnginePromotion | null {
    switch (s[at + 5]) {
        case 1n:
            return { kind: 'percent_off', percent_bps: Number(s[at + 6]) };
        case 2n:
            return { kind: 'amount_off', amount_minor: s[at + 6]! };
        case 3n:
            return { kind: 'multibuy', buy_qty: Number(s[at + 7]), pay_qty: Number(s[at + 8]) };
    }
    return null;
}

async function main(): Promise<void> {
    const [slotsFile, iterationsText] = process.argv.slice(2);
    if (!slotsFile) throw new Error('usage: pricing_wasm_bench SLOTS_FILE [ITERATIONS]');
    const iterations = Number(iterationsText ?? '20000');
    const wasmDir = resolve(process.cwd(), process.env.TARVENEL_WASM_DIR ?? '../build/wasm');
    const bytes = new Uint8Array(readFileSync(resolve(wasmDir, 'tarvenel_wasm_bg.wasm')));
    const file = readFileSync(slotsFile);
    const basket = new BigInt64Array(file.buffer.slice(file.byteOffset, file.byteOffset + file.byteLength));
    const lines = basket.length / LINE_IN;

    const { instance } = await WebAssembly.instantiate(bytes, {});
    const wasm = instance.exports as unknown as Exports;
    const work = new BigInt64Array(wasm.memory.buffer, wasm.pricing_work(), wasm.pricing_work_slots());
    const moduleNs = timePerCall(iterations, () => {
        work.set(basket);
        if (wasm.pricing_price_basket(lines, 0, 0n) !== 0) throw new Error('the basket was refused');
    });
    const totals = work.subarray(lines * (LINE_IN + LINE_OUT), lines * (LINE_IN + LINE_OUT) + 4);

    const records: EngineLine[] = [];
    for (let i = 0; i < lines; i++) {
        const at = i * LINE_IN;
        records.push({
            unit_price_minor: basket[at]!,
            qty_milli: basket[at + 1]!,
            treatment: TREATMENTS[Number(basket[at + 2])]!,
            rate_bps: Number(basket[at + 3]),
            levy_minor: basket[at + 4]!,
            promotion: promotionOf(basket, at),
            group: Number(basket[at + 9]),
        });
    }
    const engine = await PricingEngine.fromBytes(bytes);
    let bound = engine.priceBasket(records).totals;
    const bindingNs = timePerCall(iterations, () => {
        bound = engine.priceBasket(records).totals;
    });
    const boundText = [bound.taxable, bound.tax, bound.gross, bound.discount].join(',');
    if (boundText !== Array.from(totals).join(',')) throw new Error('the binding priced another basket');

    console.log(`lines=${lines}`);
    console.log(`wasm_ns=${moduleNs.median.toFixed(0)}`);
    console.log(`wasm_fastest_ns=${moduleNs.fastest.toFixed(0)}`);
    console.log(`binding_ns=${bindingNs.median.toFixed(0)}`);
    console.log(`binding_fastest_ns=${bindingNs.fastest.toFixed(0)}`);
    console.log(`totals=${Array.from(totals).join(',')}`);
}

main().catch((error: unknown) => {
    console.error(error);
    process.exit(1);
});
