// The basket of pricing_bench (its slots file) worked on step by step in the WebAssembly module:
// straight through the module's exports, as pricing_bench does natively, and through the page's
// binding from line records as the sale screen calls it (pricing_wasm_steps.ts), in node and in a
// page of headless Chromium. Prints the median and fastest time per priced step of each, the
// starting basket's totals and the sum over every step's totals. Run by run_pricing.sh with
// vite-node from web/, so the binding is the page's own source.
//
//   vite-node ../bench/pricing_wasm_bench.ts SLOTS_FILE [ITERATIONS]

import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { build } from 'esbuild';

import type { EngineLine, EnginePromotion, PutLine } from '../web/src/pricing/engine';
import type { Treatment } from '../web/src/pricing/feed';
import { launchChromium } from '../web/test/web/support/page';
import { timeBinding, timePerCall, type Times } from './pricing_wasm_steps';

const LINE_IN = 12;
// pricing_bench's steps: nine to a round on each line.
const STEPS_PER_LINE = 9;
const TREATMENTS: Treatment[] = ['standard', 'zero_rated', 'exempt', 'non_taxable'];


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

// The binding's timing module in a page: bundled as the page bundles it, the records and the
// module's bytes handed over as text (bigints as decimal).
async function inChromium(bytes: Uint8Array, records: EngineLine[], iterations: number): Promise<{ version: string; times: Times & { totals: string; steps_sum: string } }> {
    const bundle = await build({
        entryPoints: [resolve(__dirname, 'pricing_wasm_steps.ts')],
        bundle: true,
        format: 'iife',
        globalName: 'Steps',
        target: 'es2022',
        minify: true,
        write: false,
        // The module's address is not needed: its bytes are handed over.
        plugins: [
            {
                name: 'no-module-address',
                setup(bundler) {
                    bundler.onResolve({ filter: /\?url$/ }, (args) => ({ path: args.path, namespace: 'unused' }));
                    bundler.onLoad({ filter: /.*/, namespace: 'unused' }, () => ({ contents: 'export default "";', loader: 'js' }));
                },
            },
        ],
    });
    const chrome = await launchChromium();
    try {
        const page = await chrome.browser.newPage();
        await page.setContent('<!doctype html><title>pricing</title>');
        await page.addScriptTag({ content: bundle.outputFiles[0]!.text });
        const text = JSON.stringify(records, (_, v) => (typeof v === 'bigint' ? `${v}n` : v));
        const times = await page.evaluate(
            async ({ base64, text, iterations }) => {
                const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
                const records = JSON.parse(text, (_, v) => (typeof v === 'string' && /^-?\d+n$/.test(v) ? BigInt(v.slice(0, -1)) : v));
                return (window as any).Steps.timeBinding(bytes, records, iterations, () => performance.now());
            },
            { base64: Buffer.from(bytes).toString('base64'), text, iterations },
        );
        return { version: chrome.browser.version(), times };
    } finally {
        await chrome.close();
    }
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
    const direct = directSteps(wasm, basket, lines);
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
    const stepsSum = String(sum);
    const now = () => Number(process.hrtime.bigint()) / 1e6;
    let at = 0;
    const moduleNs = timePerCall(iterations, now, () => {
        direct.step(Math.floor(at / STEPS_PER_LINE) % lines, at % STEPS_PER_LINE);
        at++;
    });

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
    const node = await timeBinding(bytes, records, iterations, now);
    const page = await inChromium(bytes, records, iterations);
    for (const t of [node, page.times]) {
        if (t.totals !== totals) throw new Error(`the binding priced another basket: ${t.totals} against ${totals}`);
        if (t.steps_sum !== stepsSum) throw new Error(`the binding priced other steps: ${t.steps_sum} against ${stepsSum}`);
    }
    console.log(`lines=${lines}`);
    console.log(`wasm_ns=${moduleNs.median_ns.toFixed(0)}`);
    console.log(`wasm_fastest_ns=${moduleNs.fastest_ns.toFixed(0)}`);
    for (const [where, t] of [['binding', node], ['page', page.times]] as const) {
        console.log(`${where}_ns=${t.median_ns.toFixed(0)}`);
        console.log(`${where}_fastest_ns=${t.fastest_ns.toFixed(0)}`);
    }
    console.log(`chromium=${page.version}`);
    console.log(`totals=${totals}`);
    console.log(`steps_sum=${stepsSum}`);
}

main().catch((error: unknown) => {
    console.error(error);
    process.exit(1);
});
