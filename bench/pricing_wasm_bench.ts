// The basket of pricing_bench (its slots file) priced in the WebAssembly module: straight through
// the module's exports, as pricing_bench does natively, and through the page's binding from line
// records as the sale screen calls it (pricing_wasm_steps.ts), in node and in a page of headless
// Chromium. Prints the median and fastest time per basket of each and the totals. Run by
// run_pricing.sh with vite-node from web/, so the binding is the page's own source.
//
//   vite-node ../bench/pricing_wasm_bench.ts SLOTS_FILE [ITERATIONS]

import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { build } from 'esbuild';

import type { EngineLine, EnginePromotion } from '../web/src/pricing/engine';
import type { Treatment } from '../web/src/pricing/feed';
import { launchChromium } from '../web/test/web/support/page';
import { timeBinding, timePerCall, type Times } from './pricing_wasm_steps';

const LINE_IN = 12;
const LINE_OUT = 11;
const TREATMENTS: Treatment[] = ['standard', 'zero_rated', 'exempt', 'non_taxable'];

interface Exports {
    memory: WebAssembly.Memory;
    pricing_work(): number;
    pricing_work_slots(): number;
    pricing_price_basket(count: number, billKind: number, billValue: bigint): number;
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
async function inChromium(bytes: Uint8Array, records: EngineLine[], iterations: number): Promise<{ version: string; times: Times & { totals: string } }> {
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
    const work = new BigInt64Array(wasm.memory.buffer, wasm.pricing_work(), wasm.pricing_work_slots());
    const now = () => Number(process.hrtime.bigint()) / 1e6;
    const moduleNs = timePerCall(iterations, now, () => {
        work.set(basket);
        if (wasm.pricing_price_basket(lines, 0, 0n) !== 0) throw new Error('the basket was refused');
    });
    const totals = Array.from(work.subarray(lines * (LINE_IN + LINE_OUT), lines * (LINE_IN + LINE_OUT) + 4)).join(',');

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
}

main().catch((error: unknown) => {
    console.error(error);
    process.exit(1);
});
