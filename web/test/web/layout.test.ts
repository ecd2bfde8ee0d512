// The till's screens in the window's range of sizes: the sale screen with no line, one and forty,
// the pay dialog and the sale just completed keep the scan field, the total and Pay in view, the
// page never scrolls, no control lies over another and each is at least 44 px square; every till
// screen passes the accessibility audit; and each is pictured at 1366 × 768 for a person to look
// at. The dialogs of a sale are layout-dialogs.test.ts's, run beside this file.

import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { useBed } from './support/bed';
import { audit, fitsEverySize, saleEssentials, screenshot } from './support/layout';
import { demoSeller, menu, openSale, scan, sellerConfig } from './support/sale';

const CODES = ['5901234500017', '5901234500024', '5901234500031', '5901234500048', '5901234500062', '5901234500079'];

// A till screen other than the sale's: it fits every size, passes the audit, and is pictured.
async function screenFits(page: Page, name: string, first: ReturnType<Page['getByLabel']>): Promise<void> {
    await first.waitFor();
    await page.setViewportSize({ width: 1366, height: 768 });
    await screenshot(page, name);
    await fitsEverySize(page, name, () => [first]);
    expect(await audit(page), name).toEqual([]);
}

describe('the till in the window', () => {
    const bed = useBed();

    // First, while the store holds no shop yet.
    it('keeps the start, set-up and sign-in screens whole and audited', async () => {
        const unreachable = await bed.open({ connection: { url: 'http://127.0.0.1:9', standalone: false, error: null } });
        await screenFits(unreachable.page, 'start', unreachable.page.getByRole('button', { name: 'Retry' }));
        const { page } = await bed.open();
        await screenFits(page, 'setup', page.getByRole('button', { name: 'Install the demo shop' }));
        await page.getByRole('button', { name: 'Install the demo shop' }).click();
        await screenFits(page, 'sign-in', page.getByRole('button', { name: 'Sign in', exact: true }));
    });

    it('keeps home, shift, returns and documents whole and audited, the first field of each in focus', async () => {
        const seller = await demoSeller(bed.store);
        const { page } = await bed.open(sellerConfig(seller));
        await screenFits(page, 'home', page.getByRole('button', { name: 'Sell' }));
        await page.getByRole('button', { name: 'Shift' }).click();
        await screenFits(page, 'shift', page.getByRole('button', { name: 'Close shift' }));
        await page.getByRole('button', { name: 'Close shift' }).click();
        await screenFits(page, 'shift-close', page.getByRole('button', { name: 'Count and close' }));
        await page.keyboard.press('Escape');
        await menu(page, 'Returns');
        const bill = page.getByLabel('Bill number');
        await screenFits(page, 'returns', bill);
        await expect.poll(() => bill.evaluate((e) => e === document.activeElement)).toBe(true);
        await menu(page, 'Documents');
        await screenFits(page, 'documents', page.getByRole('heading', { name: 'Documents' }));
    });

    it('keeps the sale screen whole with no line, one and forty, in the pay dialog and after the sale', async () => {
        const seller = await demoSeller(bed.store);
        const { page } = await bed.open(sellerConfig(seller));
        await page.setViewportSize({ width: 1366, height: 768 });
        await openSale(page);
        const rows = page.getByRole('table', { name: 'Lines' }).locator('tbody tr');

        await screenshot(page, 'sale-empty');
        await fitsEverySize(page, 'an empty basket', saleEssentials);
        expect(await audit(page)).toEqual([]);

        await scan(page, CODES[0]!);
        await expect.poll(() => rows.count()).toBe(1);
        await screenshot(page, 'sale-one-line');
        await fitsEverySize(page, 'one line', saleEssentials);

        // Forty lines: two items one after the other, so that none merges.
        for (let i = 1; i < 40; i++) await scan(page, CODES[i % 2]!);
        await expect.poll(() => rows.count()).toBe(40);
        await screenshot(page, 'sale-forty-lines');
        await fitsEverySize(page, 'forty lines', (p) => [...saleEssentials(p), rows.last()]);
        expect(await audit(page)).toEqual([]);

        await page.keyboard.press('F12');
        const pay = page.getByRole('dialog', { name: 'Pay' });
        await pay.waitFor();
        await screenshot(page, 'pay');
        await fitsEverySize(page, 'the pay dialog', () => [
            page.getByLabel('Amount handed over'),
            pay.getByRole('button', { name: 'Complete sale' }),
        ]);
        expect(await audit(page)).toEqual([]);

        await page.getByLabel('Amount handed over').fill('5000');
        await page.getByLabel('Amount handed over').press('Enter');
        await page.getByLabel('Change given').waitFor();
        await screenshot(page, 'sale-after');
        await fitsEverySize(page, 'the sale just completed', (p) => [...saleEssentials(p), p.getByLabel('Change given')]);
        expect(await page.getByLabel('Change given').evaluate((e) => parseFloat(getComputedStyle(e).fontSize))).toBeGreaterThanOrEqual(56);
        expect(await page.getByLabel('Total', { exact: true }).evaluate((e) => parseFloat(getComputedStyle(e).fontSize))).toBeGreaterThanOrEqual(40);
        expect(await page.getByRole('button', { name: 'Pay' }).evaluate((e) => e.getBoundingClientRect().height)).toBeGreaterThanOrEqual(64);
        expect(await audit(page)).toEqual([]);
    });
});
