// The till's screens in the window's range of sizes: the sale screen with no line, one and forty,
// the pay dialog and the sale just completed keep the scan field, the total and Pay in view, the
// page never scrolls, no control lies over another and each is at least 44 px square; so do the
// discount and new-price dialogs, their approval, the keys overlay, the pay dialog warning of a
// credit limit and the receipt of a discounted sale; every till screen passes the accessibility
// audit; and each is pictured at 1366 × 768 for a person to look at.

import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { useBed } from './support/bed';
import { audit, geometry, inView, screenshot, TILL_SIZES } from './support/layout';
import { demoSeller, menu, openSale, scan, sellerConfig, SUPERVISOR } from './support/sale';

const CODES = ['5901234500017', '5901234500024', '5901234500031', '5901234500048', '5901234500062', '5901234500079'];

// The screen as it stands, at every size of the range: what must be in view is, the rest fits.
async function fitsEverySize(page: Page, what: string, mustSee: (page: Page) => ReturnType<Page['getByLabel']>[]): Promise<void> {
    for (const size of TILL_SIZES) {
        await page.setViewportSize(size);
        const at = `${what} at ${size.width}×${size.height}`;
        const g = await geometry(page);
        expect(g.pageScrolls, at).toBeNull();
        expect(g.overlaps, at).toEqual([]);
        expect(g.small, at).toEqual([]);
        for (const locator of mustSee(page)) expect(await inView(locator), `${at}: ${locator}`).toBe(true);
    }
    await page.setViewportSize({ width: 1366, height: 768 });
}

const saleEssentials = (page: Page) => [
    page.getByLabel('Scan or type a code'),
    page.getByLabel('Total', { exact: true }),
    page.getByRole('button', { name: 'Pay' }),
];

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

    it('keeps the discounts, their dialogs and approval, the keys, the credit warning and the receipt whole and audited', async () => {
        const seller = await demoSeller(bed.store);
        const { page } = await bed.open(sellerConfig(seller));
        await page.setViewportSize({ width: 1366, height: 768 });
        await openSale(page);
        const rows = page.getByRole('table', { name: 'Lines' }).locator('tbody tr');
        for (const code of ['5901234500109', '5901234500062', '5901234500024', '5901234500048']) await scan(page, code);
        await expect.poll(() => rows.count()).toBe(4);
        // A dialog, then its approval: each pictured, fitted and audited.
        const pictured = async (name: string, dialog: ReturnType<Page['getByRole']>, first: ReturnType<Page['getByLabel']>) => {
            await dialog.waitFor();
            await screenshot(page, name);
            await fitsEverySize(page, name, () => [first]);
            expect(await audit(page), name).toEqual([]);
        };
        const approve = async (title: string) => {
            const approval = page.getByRole('dialog', { name: `${title}: approval` });
            await approval.getByLabel('Approver badge or username').fill(SUPERVISOR.badge);
            await approval.getByLabel('Approver PIN').fill(SUPERVISOR.pin);
            await approval.getByRole('button', { name: 'Approve' }).click();
            await expect.poll(() => page.getByRole('dialog').count()).toBe(0);
        };

        await rows.nth(2).click();
        await page.getByRole('button', { name: 'Discount' }).click();
        const discount = page.getByRole('dialog', { name: 'Discount' });
        await discount.getByLabel('Discount', { exact: true }).fill('10%');
        await pictured('discount', discount, discount.getByRole('button', { name: 'Apply discount' }));
        await discount.getByRole('button', { name: 'Apply discount' }).click();
        await approve('Line discount');

        await rows.nth(3).click();
        await page.getByRole('button', { name: 'New price' }).click();
        const price = page.getByRole('dialog', { name: 'New price' });
        await price.getByLabel('New price').fill('50.00');
        await price.getByLabel('Reason').fill('dented bottle');
        await pictured('new-price', price, price.getByRole('button', { name: 'Set price' }));
        await price.getByRole('button', { name: 'Set price' }).click();
        const approval = page.getByRole('dialog', { name: 'New price: approval' });
        await pictured('approval-new-price', approval, approval.getByRole('button', { name: 'Approve' }));
        await approve('New price');

        await page.getByRole('button', { name: 'Discount' }).click();
        await discount.getByRole('button', { name: 'Whole bill' }).click();
        await discount.getByLabel('Discount', { exact: true }).fill('5%');
        await discount.getByRole('button', { name: 'Apply discount' }).click();
        await approve('Bill discount');
        await screenshot(page, 'sale-discounts');
        await fitsEverySize(page, 'the sale with discounts', (p) => [...saleEssentials(p), p.getByLabel('Bill discount', { exact: true })]);
        expect(await audit(page)).toEqual([]);

        await page.keyboard.press('F1');
        const keys = page.getByRole('dialog', { name: 'Keys' });
        await pictured('keys', keys, keys.getByRole('button', { name: 'Close' }));
        await page.keyboard.press('Escape');
        await expect.poll(() => keys.count()).toBe(0);

        await page.keyboard.press('F12');
        const pay = page.getByRole('dialog', { name: 'Pay' });
        await pay.getByRole('button', { name: 'On account' }).click();
        await pay.getByRole('button', { name: 'New customer' }).click();
        await pictured('pay-new-customer', pay, pay.getByRole('button', { name: 'Save customer' }));
        await pay.getByLabel('Code').fill('C-LAYOUT');
        await pay.getByLabel('Name').fill('Marie-Claire Lagesse');
        await pay.getByRole('button', { name: 'Save customer' }).click();
        await pictured('pay-credit-warning', pay.getByLabel('Credit warning'), pay.getByRole('button', { name: 'Complete sale' }));

        await pay.getByRole('button', { name: 'Cash' }).click();
        await page.getByLabel('Amount handed over').press('Enter');
        await page.getByLabel('Change given').waitFor();
        const preview = page.getByText('Receipt preview');
        await preview.click();
        await page.getByLabel('Receipt', { exact: true }).waitFor();
        await screenshot(page, 'sale-after-discounts');
        await fitsEverySize(page, 'the discounted sale just completed', (p) => [...saleEssentials(p), p.getByLabel('Change given')]);
        expect(await audit(page)).toEqual([]);
        // The receipt whole, as Documents draws the store's copy.
        const number = (await page.getByLabel('Bill number').textContent()) ?? '';
        await menu(page, 'Documents');
        await page.getByRole('table', { name: 'Documents' }).getByRole('button', { name: number }).click();
        await expect.poll(() => page.getByLabel('Document', { exact: true }).textContent()).toContain('Discount');
        // Tall enough to picture it to the end.
        await page.setViewportSize({ width: 1366, height: 1600 });
        await screenshot(page, 'receipt-discounts');
    });
});
