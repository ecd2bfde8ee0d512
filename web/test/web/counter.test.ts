// The rest of the counter in the browser against a real store server: a void approved by a
// supervisor counted once in the shift's report, a customer created at the till or in the pay
// dialog whose bill on account goes over the limit (warned before sending, the store's refusal in
// money after), and the day's documents with a credit note reprinted.

import { describe, expect, it } from 'vitest';
import { useBed } from './support/bed';
import { billNumber, demoSeller, freshShift, menu, openSale, payCash, scan, sellerConfig, SUPERVISOR } from './support/sale';
import { storeJson } from './support/store';
import type { PrinterSettings } from '../../src/store/commands';
import { scaled } from './support/limits';

const printer: PrinterSettings = { paper: 'mm80', connection: { kind: 'network', address: '127.0.0.1:9100' }, cut: false, auto_print: false };

describe('at the counter', () => {
    const bed = useBed();

    it("counts a supervisor's approved void once in the shift's report", async () => {
        const seller = await freshShift(bed.store);
        const { page } = await bed.open(sellerConfig(seller));
        await openSale(page);
        await scan(page, '5901234500017');
        await scan(page, '5901234500024');
        await page.getByRole('button', { name: 'Void line' }).click();
        await page.getByLabel('Approver badge or username').fill(SUPERVISOR.badge);
        await page.getByLabel('Approver PIN').fill(SUPERVISOR.pin);
        await page.getByLabel('Reason').fill('scanned twice');
        await page.getByRole('button', { name: 'Approve' }).click();
        await expect.poll(() => page.getByRole('table', { name: 'Lines' }).locator('tbody tr').count()).toBe(1);

        await menu(page, 'Shift');
        await page.getByRole('button', { name: 'X report' }).click();
        const x = (await page.getByLabel('Shift report').textContent()) ?? '';
        expect(x).toMatch(/^Voided lines\s+1$/m);
        const report = await storeJson<any>(bed.store, 'GET', `/v1/shifts/${seller.shiftId}/report`, undefined, seller.token);
        expect(report.activity.voided_lines).toBe(1);
    });

    it('creates a customer at the till, shows the account, and a bill over its limit is refused with the basket kept', async () => {
        const seller = await demoSeller(bed.store);
        const code = seller.shop.store_code;
        const { page } = await bed.open(sellerConfig(seller));
        await page.getByRole('navigation', { name: 'Menu' }).getByRole('button', { name: 'Customers' }).click();
        await page.getByRole('button', { name: 'New customer' }).click();
        await page.getByLabel('Code').fill('C-ANJALI');
        await page.getByLabel('Name').fill('Anjali Ramdin');
        await page.getByLabel('Phone').fill('57001234');
        await page.getByRole('button', { name: 'Save customer' }).click();
        await expect.poll(() => page.getByRole('heading', { name: 'Anjali Ramdin (C-ANJALI)' }).count()).toBe(1);
        // The code is the shop's key: a second one with it is the store's refusal, as it came.
        await page.getByRole('button', { name: 'New customer' }).click();
        await page.getByLabel('Code').fill('C-ANJALI');
        await page.getByLabel('Name').fill('Someone else');
        await page.getByRole('button', { name: 'Save customer' }).click();
        await expect.poll(() => page.getByRole('alert').textContent()).toBe('a customer with the code C-ANJALI already exists');
        await page.getByRole('button', { name: 'Cancel' }).click();

        // The back office gives her 50.00 of credit; found by phone at the till.
        const [row] = await storeJson<any[]>(bed.store, 'GET', `/v1/stores/${code}/customers?q=C-ANJALI`, undefined, seller.token);
        await storeJson(bed.store, 'PUT', `/v1/customers/${row.id}`, { code: 'C-ANJALI', name: 'Anjali Ramdin', phone: '57001234', credit_limit_minor: 5000 }, seller.ownerToken);
        await page.getByLabel('Find customer').fill('5700');
        await page.getByRole('listitem').filter({ hasText: 'Anjali Ramdin' }).click();
        await expect.poll(() => page.getByLabel('Credit limit').textContent()).toBe('50.00');
        await expect.poll(() => page.getByLabel('Account balance').textContent()).toBe('0.00');

        await menu(page, 'Sell');
        await scan(page, '5901234500048'); // 65.00
        await page.getByRole('button', { name: 'Pay' }).click();
        await page.getByRole('button', { name: 'On account' }).click();
        await page.getByLabel('Customer', { exact: true }).fill('Anjali');
        await page.getByRole('listitem').filter({ hasText: 'Anjali Ramdin' }).click();
        await expect.poll(() => page.getByRole('dialog').getByLabel('Credit limit').textContent()).toBe('50.00');
        await page.getByLabel('Amount on account').fill('65.00');
        // Warned before sending; sent anyway, the store's refusal with its figures as money.
        await expect
            .poll(() => page.getByLabel('Credit warning').textContent())
            .toBe('Anjali Ramdin would owe MUR 65.00 against a limit of MUR 50.00: the store will refuse this bill');
        await page.getByRole('button', { name: 'Complete sale' }).click();
        const refusal = 'Anjali Ramdin would owe MUR 65.00 against a limit of MUR 50.00';
        await expect.poll(() => page.getByLabel('Scan message').textContent(), { timeout: scaled(20_000) }).toBe(refusal);
        await expect.poll(() => page.getByRole('table', { name: 'Lines' }).locator('tbody tr').allInnerTexts()).toEqual([expect.stringMatching(/^Cola 1\.5 L\s+1 × 65\.00\s+S\s+65\.00$/)]);
        const notices = page.getByRole('region', { name: 'Notices' });
        await expect.poll(() => notices.textContent()).toContain(refusal);
        // Paid in cash instead, the refusal goes with the basket it was about.
        await payCash(page, '65.00');
        await billNumber(page);
        await expect.poll(() => notices.textContent()).not.toContain('would owe');
    });

    it('adds a customer from the pay dialog and warns of the limit from the account as the store gives it, in thousands', async () => {
        const seller = await demoSeller(bed.store);
        const { page } = await bed.open(sellerConfig(seller));
        await openSale(page);
        for (let i = 0; i < 6; i++) await scan(page, '5901234500109'); // 6 × 185.00
        await page.getByRole('button', { name: 'Pay' }).click();
        const pay = page.getByRole('dialog', { name: 'Pay' });
        await pay.getByRole('button', { name: 'On account' }).click();
        await pay.getByRole('button', { name: 'New customer' }).click();
        await pay.getByLabel('Code').fill('C-VIKASH');
        await pay.getByLabel('Name').fill('Vikash Jugnauth');
        await pay.getByLabel('Name').press('Enter');
        await expect.poll(() => pay.getByLabel('Customer chosen').textContent()).toMatch(/^Vikash Jugnauth \(C-VIKASH\) owes 0\.00, no credit allowed/);
        await expect
            .poll(() => pay.getByLabel('Credit warning').textContent())
            .toBe('Vikash Jugnauth would owe MUR 1,110.00 against a limit of MUR 0.00: the store will refuse this bill');

        // The back office gives him 1,000.00 while the dialog is open; chosen again, the till reads it.
        const [row] = await storeJson<any[]>(bed.store, 'GET', `/v1/stores/${seller.shop.store_code}/customers?q=C-VIKASH`, undefined, seller.token);
        await storeJson(bed.store, 'PUT', `/v1/customers/${row.id}`, { code: 'C-VIKASH', name: 'Vikash Jugnauth', credit_limit_minor: 100000 }, seller.ownerToken);
        await pay.getByRole('button', { name: 'Another customer' }).click();
        await pay.getByLabel('Customer', { exact: true }).fill('Vikash');
        await pay.getByRole('listitem').filter({ hasText: 'Vikash Jugnauth' }).click();
        await expect
            .poll(() => pay.getByLabel('Credit warning').textContent())
            .toBe('Vikash Jugnauth would owe MUR 1,110.00 against a limit of MUR 1,000.00: the store will refuse this bill');
        // Within the limit, no warning.
        await pay.getByLabel('Amount on account').fill('1000.00');
        await expect.poll(() => pay.getByLabel('Credit warning').count()).toBe(0);
        await pay.getByLabel('Amount on account').fill('1110.00');
        await pay.getByRole('button', { name: 'Complete sale' }).click();
        await expect
            .poll(() => page.getByLabel('Scan message').textContent(), { timeout: scaled(20_000) })
            .toBe('Vikash Jugnauth would owe MUR 1,110.00 against a limit of MUR 1,000.00');
        await expect.poll(() => page.getByRole('table', { name: 'Lines' }).locator('tbody tr').allInnerTexts()).toEqual([
            expect.stringMatching(/^Arabica ground coffee 250 g\s+6 × 185\.00\s+S\s+1,110\.00$/),
        ]);
    });

    it("lists the day's documents, shows a credit note whole with what it reverses, and reprints it", async () => {
        const seller = await demoSeller(bed.store);
        const code = seller.shop.store_code;
        const till = await bed.open(sellerConfig(seller, { printerSettings: printer }));
        const { page } = till;
        await openSale(page);
        await scan(page, '5901234500048');
        await payCash(page, '65.00');
        const number = await billNumber(page);
        await menu(page, 'Returns');
        await page.getByLabel('Bill number').fill(number);
        await page.getByLabel('Bill number').press('Enter');
        await page.getByLabel('Return quantity').first().fill('1');
        await page.getByLabel('Disposition').first().selectOption('damaged');
        await page.getByRole('button', { name: 'Refund', exact: true }).click();
        const label = page.getByLabel('Credit note number');
        await expect.poll(() => label.textContent(), { timeout: scaled(20_000) }).not.toBe('waiting to be sent');
        const credit = (await label.textContent()) ?? '';

        await menu(page, 'Documents');
        const rows = page.getByRole('table', { name: 'Documents' }).locator('tbody tr');
        await expect.poll(() => rows.filter({ hasText: credit }).innerText()).toMatch(new RegExp(`^CREDIT NOTE\\s+${credit}\\s+.+\\s+65\\.00\\s+`));
        await rows.filter({ hasText: credit }).getByRole('button', { name: credit }).click();
        await expect.poll(() => page.getByLabel('Document', { exact: true }).textContent()).toContain('CREDIT NOTE');
        const text = (await page.getByLabel('Document', { exact: true }).textContent()) ?? '';
        expect(text).toMatch(new RegExp(`^Reverses\\s+${number}$`, 'm'));
        await expect.poll(() => page.getByRole('button', { name: 'Fiscalise now' }).count()).toBe(1);
        await page.getByRole('button', { name: 'Reprint' }).click();
        await expect.poll(() => page.getByLabel('Document outcome').textContent()).toBe('reprinted');
        await expect
            .poll(async () => (await storeJson<any[]>(bed.store, 'GET', `/v1/stores/${code}/print-log`, undefined, seller.ownerToken)).find((e) => e.document === credit))
            .toMatchObject({ kind: 'reprint', ok: true });
        const back = await storeJson<any>(bed.store, 'GET', `/v1/bills/${encodeURIComponent(credit)}`, undefined, seller.token);
        expect(back).toMatchObject({ kind: 'credit_note', reverses: number });
    });
});
