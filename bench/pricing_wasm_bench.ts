// The basket of pricing_bench (its slots file) worked on step by step in the WebAssembly module:
// straight through the module's exports, as pricing_bench does natively, and through the page's
// binding from line records as the sale screen calls it (pricing_wasm_steps.ts), both in node and
// in a page of headless Chromium. Prints the median and fastest time per priced step of each, the
// starting basket's totals and the sum over every step's totals. Run by run_pricing.sh with
// vite-node from web/, so the binding is the page's own source.
//
//   vite-node ../bench/pricing_wasm_bench.ts SLOTS_FILE [ITERATIONS]

import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { build } from 'esbuild';

import type { EngineLine, EnginePromotion } from '../web/src/pricing/engine';
import type { Treatment } from '../web/src/pricing/feed';
import { launchChromium } from '../web/test/web/support/page';
import { timeBinding, timeModule, type Times } from './pricing_wasm_steps';

const LINE_IN = 12;
const TREATMENTS: Treatment[] = ['standard', 'zero_rated', 'exempt', 'non_taxable'];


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
type Priced = Times & { totals: string; steps_sum: string };

async function inChromium(
    bytes: Uint8Array,
    slots: BigInt64Array,
    records: EngineLine[],
    iterations: number,
): Promise<{ version: string; module: Priced; times: Priced }> {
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
        const { module, times } = await page.evaluate(
            async ({ base64, slotsBase64, text, iterations }) => {
                const decoded = (b64: string) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
                const bytes = decoded(base64);
                const slots = new BigInt64Array(decoded(slotsBase64).buffer);
                const records = JSON.parse(text, (_, v) => (typeof v === 'string' && /^-?\d+n$/.test(v) ? BigInt(v.slice(0, -1)) : v));
                const steps = (window as any).Steps;
                const now = () => performance.now();
                return { module: await steps.timeModule(bytes, slots, iterations, now), times: await steps.timeBinding(bytes, records, iterations, now) };
            },
            {
                base64: Buffer.from(bytes).toString('base64'),
                slotsBase64: Buffer.from(slots.buffer, slots.byteOffset, slots.byteLength).toString('base64'),
                text,
                iterations,
            },
        );
        return { version: chrome.browser.version(), module, times };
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

    const now = () => Number(process.hrtime.bigint()) / 1e6;
    const direct = await timeModule(bytes, basket, iterations, now);
    const { totals, steps_sum: stepsSum } = direct;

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
    const page = await inChromium(bytes, basket, records, iterations);
    for (const t of [node, page.module, page.times]) {
        if (t.totals !== totals) throw new Error(`the binding priced another basket: ${t.totals} against ${totals}`);
        if (t.steps_sum !== stepsSum) throw new Error(`the binding priced other steps: ${t.steps_sum} against ${stepsSum}`);
    }
    console.log(`lines=${lines}`);
    for (const [where, t] of [['wasm', direct], ['binding', node], ['page_wasm', page.module], ['page', page.times]] as const) {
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
