// The dialogs of a sale in the window's range of sizes, as layout.test.ts has the screens: the
// discount and new-price dialogs, their approval, the keys overlay, the pay dialog warning of a
// credit limit and the receipt of a discounted sale keep what must be seen in view, fit, pass the
// accessibility audit and are pictured at 1366 × 768 for a person to look at.

import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { useBed } from './support/bed';
import { audit, fitsEverySize, saleEssentials, screenshot } from './support/layout';
import { demoSeller, menu, openSale, scan, sellerConfig, SUPERVISOR } from './support/sale';

describe('the dialogs of a sale in the window', () => {
    const bed = useBed();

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
