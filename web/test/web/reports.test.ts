// The reports in the browser against a real store: a day's bills seen alike by the sales report's
// totals, the points its chart was given and the dashboard's figures.

import { beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { useBed } from './support/bed';
import { demoOwner, keptSession, postBill, storeJson, type DemoOwner } from './support/store';

// The values a chart handed to uPlot, one array per series.
async function points(page: Page, name: string): Promise<number[][]> {
    const chart = page.getByRole('img', { name, exact: true });
    await expect.poll(() => chart.getAttribute('data-points')).not.toBeNull();
    return JSON.parse((await chart.getAttribute('data-points'))!) as number[][];
}

const figure = (page: Page, name: string) => page.getByLabel(name, { exact: true }).textContent();

describe('the reports', () => {
    const bed = useBed();
    let demo: DemoOwner;
    beforeAll(async () => void (demo = await demoOwner(bed.store)));

    it('shows a day of three bills as the same numbers in the sales report, its chart and the dashboard', async () => {
        const bills = [
            { taxable: 1000, tax: 150 },
            { taxable: 2000, tax: 300 },
            { taxable: 3010, tax: 451 },
        ];
        for (const b of bills) await postBill(bed.store, demo.reply.token, { storeCode: demo.shop.store_code, tillCode: demo.shop.till_code, sku: demo.sku, ...b });
        const gross = bills.reduce((sum, b) => sum + b.taxable + b.tax, 0); // 6911

        const till = await bed.open({ storage: keptSession(bed.store, demo.shop.store_code, demo.owner, demo.reply) });
        const { page } = till;
        await page.getByRole('button', { name: 'Reports', exact: true }).click();

        // The dashboard opens first.
        await expect.poll(() => figure(page, "Today's sales")).toBe('69.11');
        expect(await figure(page, 'Sales today')).toBe('3');
        expect(await figure(page, 'Average sale')).toBe('23.03');
        const trend = await points(page, 'Sales trend chart');
        expect(trend).toHaveLength(1);
        expect(trend[0]).toHaveLength(7);
        expect(trend[0]!.at(-1)).toBe(gross);
        expect(trend[0]!.slice(0, -1).every((v) => v === 0)).toBe(true);

        await page.getByRole('button', { name: 'Sales report', exact: true }).click();
        await page.getByLabel('Period', { exact: true }).selectOption('day');
        await expect.poll(() => figure(page, 'Gross')).toBe('69.11');
        expect(await figure(page, 'Bills')).toBe('3');
        expect(await figure(page, 'Taxable')).toBe('60.10');
        expect(await figure(page, 'Tax')).toBe('9.01');
        expect(await points(page, 'Sales chart')).toEqual([[gross]]);
        const row = page.getByRole('table', { name: 'Sales' }).getByRole('row').nth(1);
        expect(await row.getByRole('cell').allTextContents()).toEqual([expect.any(String), '3', '0', '60.10', '9.01', '69.11']);

        // By till: the one lane took them all, the chart again the table's numbers.
        await page.getByLabel('Group by', { exact: true }).selectOption('till');
        await expect.poll(() => page.getByRole('table', { name: 'Sales' }).getByRole('columnheader').first().textContent()).toBe('Till');
        expect(await points(page, 'Sales chart')).toEqual([[gross]]);
        expect(await figure(page, 'Gross')).toBe('69.11');

        // The store says which days it covered; a range that ends before it starts is not asked for.
        await page.getByLabel('Period', { exact: true }).selectOption('range');
        await page.getByLabel('From', { exact: true }).fill('2026-03-20');
        await page.getByLabel('To', { exact: true }).fill('2026-03-10');
        await expect.poll(() => page.getByRole('alert').filter({ hasText: 'the start of the period is after its end' }).count()).toBe(1);
        expect(till.problems).toEqual([]);
    });

    it('lists the lanes\' print attempts, the failures alone on demand, with the printer\'s own words', async () => {
        const log = `/v1/tills/${demo.shop.store_code}/${demo.shop.till_code}/print-log`;
        const paperOut = 'device 127.0.0.1:9100 reported: paper out';
        await storeJson(bed.store, 'POST', log, { kind: 'receipt', document: 'A1', target: '127.0.0.1:9100', ok: true }, demo.reply.token);
        await storeJson(bed.store, 'POST', log, { kind: 'reprint', document: 'A1', target: '127.0.0.1:9100', ok: false, error: paperOut }, demo.reply.token);
        const till = await bed.open({ storage: keptSession(bed.store, demo.shop.store_code, demo.owner, demo.reply) });
        const { page } = till;
        await page.getByRole('button', { name: 'Reports', exact: true }).click();
        await page.getByRole('button', { name: 'Print log', exact: true }).click();
        const rows = page.getByRole('table', { name: 'Print log' }).getByRole('row');
        await expect.poll(() => rows.count()).toBe(3);
        await page.getByLabel('Failures only', { exact: true }).check();
        await expect.poll(() => rows.count()).toBe(2);
        expect(await rows.nth(1).getByRole('cell').allTextContents()).toEqual([expect.any(String), demo.shop.till_code, 'Reprint', 'A1', '127.0.0.1:9100', paperOut]);
        await page.getByLabel('Failures only', { exact: true }).uncheck();
        await expect.poll(() => rows.count()).toBe(3);
    });
});
