// A receipt drawn again from the store's record is the receipt first printed, marked as a reprint:
// the tax tags, the VAT and levy by rate, the promotion's line, the cash handed over and the change,
// and the warning of a store that is not in production, which every receipt carries.

import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { useBed } from './support/bed';
import { billNumber, demoSeller, menu, openSale, scan, sellerConfig } from './support/sale';
import { storeJson } from './support/store';
import type { PrinterSettings } from '../../src/store/commands';
import { scaled } from './support/limits';

const printer: PrinterSettings = { paper: 'mm80', connection: { kind: 'network', address: '127.0.0.1:9100' }, cut: false, auto_print: false };
const TEST_SYSTEM = 'TEST SYSTEM — NOT A VALID FISCAL DOCUMENT';

const lines = (text: string) => text.split('\n').map((l) => l.trimEnd());

// The document as the Documents screen draws it from the store.
async function documentText(page: Page, number: string): Promise<string> {
    await menu(page, 'Documents');
    const rows = page.getByRole('table', { name: 'Documents' }).locator('tbody tr');
    await rows.filter({ hasText: number }).getByRole('button', { name: number }).click();
    const drawn = page.getByLabel('Document', { exact: true });
    await expect.poll(() => drawn.textContent()).toContain(number);
    return (await drawn.textContent()) ?? '';
}

describe('a reprint', () => {
    const bed = useBed();

    it("of a bill or of its credit note is the first print with the REPRINT mark, and both warn of the test system", async () => {
        const seller = await demoSeller(bed.store);
        await storeJson(bed.store, 'POST', `/v1/stores/${seller.shop.store_code}/promotions`, {
            code: 'CAF10', name: 'Coffee 10% off', kind: 'percent_off', scope: 'item', sku: 'CAF250', percent_bps: 1000,
        }, seller.ownerToken);
        const till = await bed.open(sellerConfig(seller, { printerSettings: printer }));
        const { page } = till;
        await openSale(page);
        await scan(page, '5901234500048'); // Cola 1.5 L: VAT and the bottle levy
        await scan(page, '2102301012343'); // chicken, zero-rated
        await scan(page, '5901234500109'); // coffee, 10 % off
        await page.getByRole('button', { name: 'Pay' }).click();
        await page.getByRole('button', { name: 'Cash' }).click();
        await page.getByLabel('Amount handed over').fill('500.00');
        await page.getByRole('button', { name: 'Complete sale' }).click();
        const number = await billNumber(page);
        await expect.poll(() => page.getByLabel('Receipt').count()).toBe(1);
        const first = (await page.getByLabel('Receipt').textContent()) ?? '';
        for (const part of [/ S$/m, / Z$/m, /^S VAT 15% on /m, /^ {2}CAF10 Coffee 10% off\s+-18\.50\s*$/m, /^Cash\s+500\.00$/m, /^Change\s+/m]) {
            expect(first).toMatch(part);
        }
        expect(first).toContain(TEST_SYSTEM);
        expect(first).not.toContain('REPRINT');

        const again = await documentText(page, number);
        expect(lines(again).filter((l) => l.trim() === 'REPRINT')).toHaveLength(1);
        expect(lines(again).filter((l) => l.trim() !== 'REPRINT')).toEqual(lines(first));

        // The credit note of one cola, drawn from the store, says what it takes back as the bill did.
        await menu(page, 'Returns');
        await page.getByLabel('Bill number').fill(number);
        await page.getByLabel('Bill number').press('Enter');
        await page.getByLabel('Return quantity').first().fill('1');
        await page.getByRole('button', { name: 'Refund', exact: true }).click();
        const label = page.getByLabel('Credit note number');
        await expect.poll(() => label.textContent(), { timeout: scaled(20_000) }).not.toBe('waiting to be sent');
        const credit = (await label.textContent()) ?? '';
        const note = await documentText(page, credit);
        expect(note).toContain('CREDIT NOTE');
        expect(note).toContain('REPRINT');
        expect(note).toMatch(/ S$/m);
        expect(note).toMatch(/^S VAT 15% on /m);
        expect(note).toContain(TEST_SYSTEM);
        expect(lines(note).find((l) => l.startsWith('  1 x 65.00'))).toBe(lines(first).find((l) => l.startsWith('  1 x 65.00')));
    });
});
