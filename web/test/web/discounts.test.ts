// Discounts and prices given by hand at the counter, against a real store server: a bill's 10 %
// over a basket with a promoted line, by a supervisor's own right and by a cashier with a
// supervisor's approval, recorded as the screen shows it and in the audit log; a new price by a
// cashier who may not give one, approved after a wrong PIN, in the log with its reason and on the
// receipt at the new price.

import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { useBed } from './support/bed';
import { billNumber, CASHIER, demoSeller, menu, openSale, scan, sellerConfig, SUPERVISOR, type Seller } from './support/sale';
import { type RunningStore, storeJson } from './support/store';

const COFFEE = '5901234500109'; // 185.00, 15 % VAT, 10 % off by CAF10
const OIL = '5901234500062'; // 210.00, 15 % VAT
const MILK = '5901234500024'; // 38.00, zero rated
const COLA = '5901234500048'; // 65.00 with a levy of 3.00

const lines = (page: Page) => page.getByRole('table', { name: 'Lines' }).locator('tbody tr');

async function withCoffeeRule(store: RunningStore, seller: Seller): Promise<void> {
    const code = seller.shop.store_code;
    const rules = await storeJson<{ code: string }[]>(store, 'GET', `/v1/stores/${code}/promotions`, undefined, seller.ownerToken);
    if (rules.some((r) => r.code === 'CAF10')) return;
    await storeJson(store, 'POST', `/v1/stores/${code}/promotions`, {
        code: 'CAF10', name: 'Coffee 10% off', kind: 'percent_off', scope: 'item', sku: 'CAF250', percent_bps: 1000,
    }, seller.ownerToken);
}

// `who` signed in at lane 01 on a shift of their own, whoever's shift was open there.
async function onOwnShift(store: RunningStore, who: { badge: string; pin: string }): Promise<Seller> {
    const first = await demoSeller(store, who);
    await storeJson(store, 'POST', `/v1/shifts/${first.shiftId}/close`, { declared_minor: 0 }, first.token);
    return demoSeller(store, who);
}

async function approve(page: Page, title: string, pin = SUPERVISOR.pin): Promise<void> {
    const approval = page.getByRole('dialog', { name: `${title}: approval` });
    await approval.getByLabel('Approver badge or username').fill(SUPERVISOR.badge);
    await approval.getByLabel('Approver PIN').fill(pin);
    await approval.getByRole('button', { name: 'Approve' }).click();
}

// The receipt of the sale just completed, as the till drew it.
async function receipt(page: Page, number: string): Promise<string> {
    const drawn = page.getByLabel('Receipt', { exact: true });
    await expect.poll(async () => ((await drawn.count()) ? ((await drawn.textContent()) ?? '') : '')).toContain(number);
    return (await drawn.textContent()) ?? '';
}

// The same document drawn again from the store's copy (Documents), without its REPRINT mark.
async function reprinted(page: Page, number: string): Promise<string> {
    await menu(page, 'Documents');
    const rows = page.getByRole('table', { name: 'Documents' }).locator('tbody tr');
    await rows.filter({ hasText: number }).getByRole('button', { name: number }).click();
    const drawn = page.getByLabel('Document', { exact: true });
    await expect.poll(() => drawn.textContent()).toContain(number);
    return ((await drawn.textContent()) ?? '').split('\n').filter((l) => l.trim() !== 'REPRINT').join('\n');
}

async function auditRows(store: RunningStore, seller: Seller, action: string): Promise<any[]> {
    const page = await storeJson<{ rows: any[] }>(store, 'GET', `/v1/stores/${seller.shop.store_code}/audit?action=${action}`, undefined, seller.ownerToken);
    return page.rows;
}

describe('discounts and prices by hand', () => {
    const bed = useBed();

    it.each([
        { who: 'a supervisor by right', seller: SUPERVISOR, approved: false },
        { who: 'a cashier with a supervisor’s approval', seller: CASHIER, approved: true },
    ])('takes 10 % off a bill with a promoted line, as $who, and the store holds what the screen shows', async ({ seller: account, approved }) => {
        const seller = await onOwnShift(bed.store, account);
        await withCoffeeRule(bed.store, seller);
        const { page } = await bed.open(sellerConfig(seller));
        await openSale(page);
        for (const code of [COFFEE, OIL, MILK]) await scan(page, code);
        await expect.poll(() => page.getByLabel('Total', { exact: true }).textContent()).toBe('414.50');

        await page.getByRole('button', { name: 'Discount' }).click();
        const dialog = page.getByRole('dialog', { name: 'Discount' });
        await dialog.getByRole('button', { name: 'Whole bill' }).click();
        await dialog.getByLabel('Discount', { exact: true }).fill('10%');
        await expect.poll(() => dialog.getByLabel('Comes to').textContent()).toBe('414.50 → 373.05');
        await dialog.getByRole('button', { name: 'Apply discount' }).click();
        if (approved) {
            const asked = page.getByRole('dialog', { name: 'Bill discount: approval' });
            await expect.poll(() => asked.getByLabel('Approving').textContent()).toBe('Bill discount: bill of 3 lines: 10% off, 414.50 → 373.05');
            await approve(page, 'Bill discount');
        }
        await expect.poll(() => page.getByLabel('Total', { exact: true }).textContent()).toBe('373.05');
        // The rule first, then the bill's share of each line by largest remainder: 16.65, 21.00, 3.80.
        await expect.poll(() => lines(page).allInnerTexts()).toEqual([
            expect.stringMatching(/^Arabica ground coffee 250 g\s*CAF10 Coffee 10% off −18\.50\s*Bill discount −16\.65\s+1 × 185\.00\s+S\s+149\.85$/),
            expect.stringMatching(/^Vegetable oil 2 L\s*Bill discount −21\.00\s+1 × 210\.00\s+S\s+189\.00$/),
            expect.stringMatching(/^Semi-skimmed milk 1 L\s*Bill discount −3\.80\s+1 × 38\.00\s+Z\s+34\.20$/),
        ]);
        await expect.poll(() => page.getByLabel('Bill discount', { exact: true }).textContent()).toBe('41.45');
        await expect.poll(() => page.getByLabel('Discount', { exact: true }).textContent()).toBe('59.95');
        await expect.poll(() => page.getByLabel('Scan message').textContent()).toBe('10% off the bill');
        expect(await page.getByLabel('Scan or type a code').evaluate((e) => e === document.activeElement)).toBe(true);

        await page.keyboard.press('F12');
        await page.getByLabel('Amount handed over').press('Enter');
        const number = await billNumber(page);
        // The receipt tells the rule's part from the part given by hand, and so does its reprint.
        const first = await receipt(page, number);
        expect(first).toMatch(/^ {2}CAF10 Coffee 10% off\s+-18\.50\s*\n {2}Discount\s+-16\.65\s*$/m);
        expect(first).toMatch(/^ {2}1 x 210\.00\s+210\.00 S\n {2}Discount\s+-21\.00\s*$/m);
        expect(await reprinted(page, number)).toBe(first);
        const bill = await storeJson<any>(bed.store, 'GET', `/v1/bills/${encodeURIComponent(number)}`, undefined, seller.token);
        expect(bill.lines.map((l: any) => [l.unit_price_minor, l.discount_minor, l.manual_discount_minor, l.gross_minor])).toEqual([
            [18500, 3515, 1665, 14985],
            [21000, 2100, 2100, 18900],
            [3800, 380, 380, 3420],
        ]);
        const sum = (key: string) => bill.lines.reduce((s: number, l: any) => s + l[key], 0);
        expect([sum('taxable_minor'), sum('tax_minor'), sum('gross_minor')]).toEqual([bill.taxable_minor, bill.tax_minor, bill.gross_minor]);
        expect(bill).toMatchObject({ gross_minor: 37305, payable_minor: 37305, tenders: [{ method: 'cash', amount_minor: 37305 }] });

        const event = (await auditRows(bed.store, seller, 'sale.discount_applied')).find((r) => r.actor_name === (approved ? 'Kevin M.' : 'Priya D.'));
        expect(event).toMatchObject({
            subject: 'bill of 3 lines: 10% off',
            till_code: '01',
            approver_name: approved ? 'Priya D.' : null,
            detail: { scope: 'bill', kind: 'percent', percent_bps: 1000, discount_minor: 4145, bill_before_minor: 41450, bill_after_minor: 37305 },
        });
    });

    it('sets a new price for a cashier once a supervisor approves it, with its reason in the log and the new price on the receipt', async () => {
        const seller = await onOwnShift(bed.store, CASHIER);
        const { page } = await bed.open(sellerConfig(seller));
        await openSale(page);
        await scan(page, COLA);
        await page.getByRole('button', { name: 'New price' }).click();
        const dialog = page.getByRole('dialog', { name: 'New price' });
        await dialog.getByLabel('New price').fill('50.00');
        await dialog.getByLabel('Reason').fill('dented bottle');
        await expect.poll(() => dialog.getByLabel('Comes to').textContent()).toBe('65.00 → 50.00');
        await dialog.getByRole('button', { name: 'Set price' }).click();

        const approval = page.getByRole('dialog', { name: 'New price: approval' });
        await expect.poll(() => approval.getByLabel('Approving').textContent()).toBe('New price: Cola 1.5 L: 65.00 → 50.00');
        await expect.poll(() => approval.getByLabel('Approval reason').inputValue()).toBe('dented bottle');
        await approve(page, 'New price', '0000');
        await expect.poll(() => approval.getByRole('alert').textContent()).toBe('that username and password do not match');
        await approve(page, 'New price');
        await expect.poll(() => page.getByRole('dialog').count()).toBe(0);
        await expect.poll(() => lines(page).allInnerTexts()).toEqual([expect.stringMatching(/^Cola 1\.5 L\s*New price, listed 65\.00\s+1 × 50\.00\s+S\s+50\.00$/)]);

        await page.keyboard.press('F12');
        await page.getByLabel('Amount handed over').press('Enter');
        const number = await billNumber(page);
        expect(await receipt(page, number)).toMatch(/^ {2}1 x 50\.00 +50\.00 S$/m);

        const bill = await storeJson<any>(bed.store, 'GET', `/v1/bills/${encodeURIComponent(number)}`, undefined, seller.token);
        expect(bill.lines[0]).toMatchObject({ unit_price_minor: 5000, discount_minor: 0, gross_minor: 5000, manual_discount_minor: null });
        const [event] = (await auditRows(bed.store, seller, 'sale.price_overridden')).filter((r) => r.subject === 'Cola 1.5 L: 65.00 → 50.00');
        expect(event).toMatchObject({ actor_name: 'Kevin M.', approver_name: 'Priya D.', reason: 'dented bottle', till_code: '01', detail: { permission: 'price_override' } });
    });
});
