// Building the till's catalogue index in Chromium for feeds of 20,000 and 300,000 items, against
// the limits of 100 ms and 1 s. The index module is bundled as the page bundles it; the feed is
// made in the page beforehand (names with accents, two barcodes, a short code for one item in
// ten), so only the index's own build is timed. Median of the runs.
//
//   node bench/web_catalogue_bench.mjs [runs]

import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = join(dirname(fileURLToPath(import.meta.url)), '..', 'web');
const require = createRequire(join(web, 'package.json'));
const esbuild = require('esbuild');
const { chromium } = require('playwright-core');

const runs = Number(process.argv[2] ?? 7);
const sizes = [
    { items: 20_000, limitMs: 100 },
    { items: 300_000, limitMs: 1000 },
];

const bundle = await esbuild.build({
    entryPoints: [join(web, 'src/pricing/catalogue.ts')],
    bundle: true,
    format: 'iife',
    globalName: 'Pricing',
    target: 'es2022',
    minify: true,
    write: false,
});

const browser = await chromium.launch({
    executablePath: process.env.TARVENEL_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
    const page = await browser.newPage();
    await page.setContent('<!doctype html><title>bench</title>');
    await page.addScriptTag({ content: bundle.outputFiles[0].text });
    console.log(`catalogue index build in Chromium ${browser.version()}, median of ${runs} runs`);
    for (const { items, limitMs } of sizes) {
        const times = await page.evaluate(({ items, runs }) => {
            const words = ['Café', 'Crème', 'Riz', 'Thé', 'Poulet', 'Huile', 'Savon', 'Lait', 'Pâtes', 'Sucre', 'Bière', 'Jus'];
            const feed = {
                store: { jurisdiction: 'MU', currency: 'MUR', cash_rounding_unit: 100n, barcode_mask: '21IIIIIWWWWWC' },
                tax_classes: [],
                promotions: [],
                items: Array.from({ length: items }, (_, i) => ({
                    id: `0190a000-0000-7000-8000-${String(i).padStart(12, '0')}`,
                    sku: `SKU${i}`,
                    name: `${words[i % 12]} ${words[(i >> 4) % 12]} ${i}`,
                    barcodes: [String(6000000000000 + i * 2), String(7000000000000 + i * 2)],
                    ...(i % 10 === 0 ? { plu: String(i / 10).padStart(4, '0') } : {}),
                    tax_class: 'VAT15',
                    uom: i % 7 === 0 ? 'kilogram' : 'each',
                    unit_price_minor: BigInt(100 + i),
                    age_restricted: false,
                })),
            };
            const times = [];
            for (let r = 0; r < runs; r++) {
                const start = performance.now();
                const index = new Pricing.CatalogueIndex(feed);
                times.push(performance.now() - start);
                if (index.size !== items) throw new Error('index lost items');
            }
            return times;
        }, { items, runs });
        times.sort((a, b) => a - b);
        const median = times[Math.floor(times.length / 2)];
        console.log(`${String(items).padStart(8)} items: ${median.toFixed(1).padStart(7)} ms = ${(median / limitMs).toFixed(2)} of the ${limitMs} ms limit (goal <= 1.00)`);
    }
} finally {
    await browser.close();
}
