// The reports in the browser against a real store: a day's bills seen alike by the sales report's
// totals, the points its chart was given and the dashboard's figures, and by each other report's
// table and chart.

import { beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { useBed } from './support/bed';
import type { Till } from './support/page';
import { openReportsPage } from './support/reports';
import { demoOwner, keptSession, postBill, storeJson, type DemoOwner } from './support/store';

// The values a chart handed to uPlot, one array per series.
async function points(page: Page, name: string): Promise<number[][]> {
    const chart = page.getByRole('img', { name, exact: true });
    await expect.poll(() => chart.getAttribute('data-points')).not.toBeNull();
    return JSON.parse((await chart.getAttribute('data-points'))!) as number[][];
}

const figure = (page: Page, name: string) => page.getByLabel(name, { exact: true }).textContent();

// Today's three bills, each of one line at 15% VAT paid in cash.
const BILLS = [
    { taxable: 1000, tax: 150 },
    { taxable: 2000, tax: 300 },
    { taxable: 3010, tax: 451 },
];
const GROSS = BILLS.reduce((sum, b) => sum + b.taxable + b.tax, 0); // 6911

describe('the reports', () => {
    const bed = useBed();
    let demo: DemoOwner;
    // One page for the file, signed in as the owner; each case goes to its report from wherever
    // the case before left it.
    let till: Till;
    beforeAll(async () => {
        demo = await demoOwner(bed.store);
        for (const b of BILLS) await postBill(bed.store, demo.reply.token, { storeCode: demo.shop.store_code, tillCode: demo.shop.till_code, sku: demo.sku, ...b });
        till = await bed.open({ storage: keptSession(bed.store, demo.shop.store_code, demo.owner, demo.reply) });
    });

    async function openReport(name: string): Promise<Page> {
        await openReportsPage(till.page, name);
        return till.page;
    }

    it('shows a day of three bills as the same numbers in the sales report, its chart and the dashboard', async () => {
        const gross = GROSS;
        const { page } = till;
        await page.getByRole('button', { name: 'Reports', exact: true }).click();

        // The dashboard opens first.
        await expect.poll(() => figure(page, "Today's sales")).toBe('69.11');
        expect(await figure(page, 'Sales today')).toBe('3');
        expect(await figure(page, 'Average sale')).toBe('23.03');
        expect(await figure(page, 'Not yet fiscalised')).toBe('3');
        // The recent documents are the three bills, newest first.
        const recent = page.getByRole('table', { name: 'Recent documents' }).getByRole('row');
        await expect.poll(() => recent.count()).toBe(BILLS.length + 1);
        const grossShown: string[] = [];
        for (let i = 1; i <= BILLS.length; i++) grossShown.push((await recent.nth(i).getByRole('cell').nth(3).textContent())!);
        expect(grossShown).toEqual(['34.61', '23.00', '11.50']);
        const trend = await points(page, 'Sales trend chart');
        // Its legend names the series before any pointer is on it, with no empty value beside the day.
        expect((await page.getByRole('img', { name: 'Sales trend chart', exact: true }).textContent())?.trim()).toBe('Sales');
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

    // Each report of the same day: its figures, its table's first row and its chart's points, the
    // chart's the very amounts (minor units) the table shows.
    it.each([
        {
            report: 'Payments',
            figures: { 'Net total': '69.11' },
            table: 'Payments',
            row: ['Cash', '3', '69.11', '0.00'],
            chart: 'Payments chart',
            plotted: [[GROSS], [0]],
        },
        {
            report: 'Top items',
            figures: {},
            table: 'Top items',
            row: ['<sku>', expect.any(String), '3', '69.11'],
            chart: 'Top items chart',
            plotted: [[GROSS]],
        },
        {
            report: 'VAT report',
            figures: { 'Taxable sales': '60.10', 'Output tax': '9.01', 'Gross sales': '69.11', 'Input tax': '0.00', 'Net VAT payable': '9.01' },
            table: 'VAT by rate',
            row: ['15%', '60.10', '9.01'],
            chart: 'VAT chart',
            plotted: [[6010], [901]],
        },
    ])('shows the day in the $report as the same numbers in its table and its chart', async ({ report, figures, table, row, chart, plotted }) => {
        const page = await openReport(report);
        await page.getByLabel('Period', { exact: true }).selectOption('day');
        const first = page.getByRole('table', { name: table, exact: true }).getByRole('row').nth(1);
        await expect.poll(() => first.count()).toBe(1);
        expect(await first.getByRole('cell').allTextContents()).toEqual(row.map((c) => (c === '<sku>' ? demo.sku : c)));
        for (const [name, value] of Object.entries(figures)) expect(await figure(page, name)).toBe(value);
        expect(await points(page, chart)).toEqual(plotted);
        expect(till.problems).toEqual([]);
    });

    it('shows the shop\'s lane with the bills still without an IRN, and the printer the lane last reported', async () => {
        let page = await openReport('Lanes overview');
        const lane = page.getByRole('table', { name: 'Lanes overview', exact: true }).getByRole('row').filter({ hasText: demo.shop.till_code });
        await expect.poll(() => lane.count()).toBe(1);
        const cells = await lane.getByRole('cell').allTextContents();
        expect(cells[2]).toBe('No shift open');
        expect(cells[7]).toBe(String(BILLS.length));

        // What the lane says of its printer after the one it reported when the page signed in.
        const printerPath = `/v1/tills/${demo.shop.store_code}/${demo.shop.till_code}/printer`;
        const report = { kind: 'network', target: '127.0.0.1:9100', paper: 'mm58', cut: false, auto_print: true, app_version: '9.9.9' };
        await storeJson(bed.store, 'PUT', printerPath, report, demo.reply.token);
        page = await openReport('Printers');
        const printer = page.getByRole('table', { name: 'Printers', exact: true }).getByRole('row').filter({ hasText: demo.shop.till_code });
        await expect.poll(() => printer.count()).toBe(1);
        const shown = await printer.getByRole('cell').allTextContents();
        expect(shown.slice(2, 7)).toEqual(['Network: 127.0.0.1:9100', '58 mm', 'No', 'Yes', '9.9.9']);
        expect(shown[7]).not.toBe('');
        expect(till.problems).toEqual([]);
    });

    it('lists the lanes\' print attempts, the failures alone on demand, with the printer\'s own words', async () => {
        const log = `/v1/tills/${demo.shop.store_code}/${demo.shop.till_code}/print-log`;
        const paperOut = 'device 127.0.0.1:9100 reported: paper out';
        await storeJson(bed.store, 'POST', log, { kind: 'receipt', document: 'A1', target: '127.0.0.1:9100', ok: true }, demo.reply.token);
        await storeJson(bed.store, 'POST', log, { kind: 'reprint', document: 'A1', target: '127.0.0.1:9100', ok: false, error: paperOut }, demo.reply.token);
        const page = await openReport('Print log');
        const rows = page.getByRole('table', { name: 'Print log' }).getByRole('row');
        await expect.poll(() => rows.count()).toBe(3);
        await page.getByLabel('Failures only', { exact: true }).check();
        await expect.poll(() => rows.count()).toBe(2);
        expect(await rows.nth(1).getByRole('cell').allTextContents()).toEqual([expect.any(String), demo.shop.till_code, 'Reprint', 'A1', '127.0.0.1:9100', paperOut]);
        await page.getByLabel('Failures only', { exact: true }).uncheck();
        await expect.poll(() => rows.count()).toBe(3);
        expect(till.problems).toEqual([]);
    });
});
