// A cashier's day in the browser against a real store server: the shift opened with its float,
// a cash sale with change, a refund by credit note, cash paid out and dropped to the safe with a
// supervisor's approval, and the close with the drawer counted exactly; a line returned in parts.

import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { useBed } from './support/bed';
import { billNumber, demoSeller, menu, openSale, payCash, scan, sellerConfig, SUPERVISOR } from './support/sale';
import { fiscalYear, localDate } from '../../src/pricing/rules';
import { storeJson } from './support/store';
import type { PrinterSettings } from '../../src/store/commands';
import { scaled } from './support/limits';

const printer: PrinterSettings = { paper: 'mm80', connection: { kind: 'network', address: '127.0.0.1:9100' }, cut: false, auto_print: false };

async function approve(page: Page, reason?: string): Promise<void> {
    await page.getByLabel('Approver badge or username').fill(SUPERVISOR.badge);
    await page.getByLabel('Approver PIN').fill(SUPERVISOR.pin);
    if (reason !== undefined) await page.getByRole('dialog').getByLabel('Reason').last().fill(reason);
    await page.getByRole('button', { name: 'Approve' }).click();
}

async function moveCash(page: Page, kind: string, amount: string, reason: string): Promise<void> {
    await page.getByRole('button', { name: kind, exact: true }).click();
    await page.getByLabel('Amount').fill(amount);
    await page.getByLabel('Reason').fill(reason);
    await page.getByRole('button', { name: 'Record' }).click();
    // The cashier may not move cash alone: the supervisor approves, the reason offered again.
    await approve(page);
    await expect.poll(() => page.getByRole('dialog', { name: kind }).count()).toBe(0);
}

async function refund(page: Page, number: string, quantity: string): Promise<void> {
    await page.getByLabel('Bill number').fill(number);
    await page.getByLabel('Bill number').press('Enter');
    await page.getByLabel('Return quantity').first().fill(quantity);
    await page.getByRole('button', { name: 'Refund', exact: true }).click();
}

// The number the store gave the credit note just sent: the label may still show an earlier one
// (`before`) until the screen turns to the new one, which waits to be sent first.
async function creditNoteNumber(page: Page, before: readonly string[] = []): Promise<string> {
    const label = page.getByLabel('Credit note number');
    let text = '';
    await expect
        .poll(
            async () => {
                text = (await label.textContent()) ?? '';
                return text !== '' && text !== 'waiting to be sent' && !before.includes(text);
            },
            { timeout: scaled(20_000) },
        )
        .toBe(true);
    return text;
}

describe("a cashier's day", () => {
    const bed = useBed();

    it('opens a shift, sells with change, refunds, pays out and drops to the safe, and closes balanced', async () => {
        const seller = await demoSeller(bed.store);
        const code = seller.shop.store_code;
        // The helper's shift goes: this day starts with none open on the lane.
        await storeJson(bed.store, 'POST', `/v1/shifts/${seller.shiftId}/close`, { declared_minor: 100000 }, seller.token);
        const till = await bed.open(sellerConfig(seller, { printerSettings: printer }));
        const { page } = till;
        await page.getByRole('navigation', { name: 'Menu' }).getByRole('button', { name: 'Shift' }).click();
        await page.getByLabel('Opening float').fill('1000.00');
        await page.getByRole('button', { name: 'Open shift' }).click();
        await expect.poll(() => page.getByLabel('Shift open').textContent()).toContain('1,000.00');

        // Cola at 65.00 paid with 100.00: 35.00 change goes back out of the drawer.
        await menu(page, 'Sell');
        await scan(page, '5901234500048');
        await payCash(page, '100.00');
        const number = await billNumber(page);

        await menu(page, 'Returns');
        await refund(page, number, '1');
        const credit = await creditNoteNumber(page);
        await expect.poll(() => page.getByLabel('Bill number').inputValue()).toBe('');

        await menu(page, 'Shift');
        await moveCash(page, 'Paid out', '20.00', 'milk for the staff room');
        await moveCash(page, 'Safe drop', '500.00', 'drawer over 1000');
        await page.getByRole('button', { name: 'X report' }).click();
        const x = (await page.getByLabel('Shift report').textContent()) ?? '';
        expect(x).toContain('X REPORT');
        expect(x).not.toContain('Expected cash');
        expect(x).toMatch(/^Refunds\s+1$/m);
        await page.getByRole('button', { name: 'Done' }).click();

        // 1000 + 65 - 65 - 20 - 500 = 480.00: two 200 notes, a 50, a 25 and a 5 coin.
        await page.getByRole('button', { name: 'Close shift' }).click();
        // A name that ends in a full stop ends the sentence too: one stop, never two.
        await expect.poll(() => page.getByText(/^Shift of /).textContent()).toMatch(/^Shift of .*[^.]\. Count what is in the drawer/);
        for (const [label, count] of [['200 notes', '2'], ['50 notes', '1'], ['25 notes', '1'], ['5 coins', '1']] as const) {
            await page.getByLabel(label, { exact: true }).fill(count);
        }
        await expect.poll(() => page.getByLabel('Counted cash').textContent()).toBe('480.00');
        await page.getByRole('button', { name: 'Count and close' }).click();
        await expect.poll(() => page.getByLabel('Variance').textContent()).toBe('0.00 (balanced)');
        await expect.poll(() => page.getByLabel('Expected cash').textContent()).toBe('480.00');

        const shift = await storeJson<any>(bed.store, 'GET', `/v1/tills/${code}/01/open-shift`, undefined, seller.token);
        expect(shift).toBeNull();
        const credited = await storeJson<any>(bed.store, 'GET', `/v1/bills/${encodeURIComponent(credit)}`, undefined, seller.token);
        expect(credited).toMatchObject({ kind: 'credit_note', reverses: number, gross_minor: 6500, tenders: [{ method: 'cash', amount_minor: 6500 }] });
        // The close printed itself through the print command; the log has it as a shift print.
        await expect
            .poll(async () => (await storeJson<any[]>(bed.store, 'GET', `/v1/stores/${code}/print-log`, undefined, seller.ownerToken)).map((e) => e.kind))
            .toContain('shift');
        // The routes name no person: the till's own events do, once each, on this shift.
        const audit = async (action: string) =>
            ((await storeJson<any>(bed.store, 'GET', `/v1/stores/${code}/audit?action=${action}`, undefined, seller.ownerToken)).rows as any[])
                .filter((e) => e.subject === number || e.detail?.declared_minor === 48000);
        await expect.poll(() => audit('shift.closed')).toEqual([expect.objectContaining({ detail: { declared_minor: 48000, variance_minor: 0 } })]);
        expect(await audit('sale.refund_issued')).toHaveLength(1);
        await page.getByRole('button', { name: 'Sign out' }).click();
        await page.getByRole('button', { name: 'Sign in' }).waitFor();
    });

    it('takes one line of two back in two returns that add up to its gross, then refuses a third with the store\'s text', async () => {
        const seller = await demoSeller(bed.store);
        const code = seller.shop.store_code;
        await storeJson(bed.store, 'POST', `/v1/stores/${code}/promotions`, {
            code: 'CAF10', name: 'Coffee 10% off', kind: 'percent_off', scope: 'item', sku: 'CAF250', percent_bps: 1000,
        }, seller.ownerToken);
        const till = await bed.open(sellerConfig(seller));
        const { page } = till;
        await openSale(page);
        // Two coffees at 10 % off: 333.00, whose tax does not halve evenly.
        await scan(page, '5901234500109');
        await page.getByRole('button', { name: 'One more' }).click();
        await payCash(page, '333.00');
        const number = await billNumber(page);
        const sold = await storeJson<any>(bed.store, 'GET', `/v1/bills/${encodeURIComponent(number)}/returnable`, undefined, seller.token);

        // Another till looked the bill up before either return.
        const other = await bed.open(sellerConfig(seller));
        await other.page.getByRole('button', { name: 'Returns' }).click();
        await other.page.getByLabel('Bill number').fill(number);
        await other.page.getByLabel('Bill number').press('Enter');
        await other.page.getByLabel('Return quantity').first().fill('1');

        await menu(page, 'Returns');
        const notes: any[] = [];
        const numbers: string[] = [];
        for (let i = 0; i < 2; i++) {
            await refund(page, number, '1');
            const credit = await creditNoteNumber(page, numbers);
            numbers.push(credit);
            notes.push(await storeJson<any>(bed.store, 'GET', `/v1/bills/${encodeURIComponent(credit)}`, undefined, seller.token));
        }
        const line = sold.lines[0];
        const sum = (key: string) => notes.reduce((t, n) => t + BigInt(n.lines[0][key]), 0n);
        expect([sum('gross_minor'), sum('taxable_minor'), sum('tax_minor')]).toEqual([
            BigInt(line.gross_minor), BigInt(line.taxable_minor), BigInt(line.tax_minor),
        ]);

        await other.page.getByRole('button', { name: 'Refund', exact: true }).click();
        await expect
            .poll(() => other.page.getByLabel('Refund refused').textContent(), { timeout: scaled(20_000) })
            .toBe('line 1 (Arabica ground coffee 250 g): 0 left to return, 1 requested');
    });

    it("leaves someone else's shift to be closed or signed out of, nothing sold on it", async () => {
        await demoSeller(bed.store); // the first cashier's shift is open on the lane
        const second = await demoSeller(bed.store, { badge: '102', pin: '2468' });
        const { page } = await bed.open(sellerConfig(second));
        const nav = page.getByRole('navigation', { name: 'Menu' });
        await nav.getByRole('button', { name: 'Shift' }).waitFor();
        expect(await nav.getByRole('button').allTextContents()).toEqual(['Shift', 'Customers', 'Documents', 'Settings']);
        await nav.getByRole('button', { name: 'Shift' }).click();
        await expect.poll(() => page.getByRole('status').filter({ hasText: 'close it or sign out' }).textContent()).toContain('Kevin M.');
        const actions = await page.getByRole('region', { name: 'Lane shift' }).getByRole('button').allTextContents();
        expect(actions).toEqual(['Close shift', 'Sign out']);
    });

    it('refunds a bill older than the return window only with RefundOutsideWindow, approved with a reason', async () => {
        const seller = await demoSeller(bed.store);
        const code = seller.shop.store_code;
        const till = await bed.open(sellerConfig(seller));
        const { page } = till;
        await openSale(page);
        await scan(page, '5901234500048');
        await payCash(page, '65.00');
        const number = await billNumber(page);
        const today = await storeJson<any>(bed.store, 'GET', `/v1/bills/${encodeURIComponent(number)}`, undefined, seller.token);
        const sold = await storeJson<any>(bed.store, 'GET', `/v1/bills/${encodeURIComponent(number)}/returnable`, undefined, seller.token);
        // The same sale, rung up 40 days ago.
        const then = new Date(Date.now() - 40 * 86_400_000);
        const old = await storeJson<any>(bed.store, 'POST', '/v1/bills', {
            client_ref: crypto.randomUUID(), store_code: code, till_code: '01', kind: 'tax_invoice',
            issued_at: then.toISOString(), fiscal_year: fiscalYear(localDate(then)), currency: 'MUR',
            lines: sold.lines.map((l: any, i: number) => ({
                sku: l.sku, description: l.description, qty_milli: l.qty_milli, uom: l.uom, unit_price_minor: l.unit_price_minor,
                discount_minor: today.lines[i].discount_minor, taxable_minor: l.taxable_minor, tax_minor: l.tax_minor, gross_minor: l.gross_minor, taxes: l.taxes,
            })),
            tenders: [{ method: 'cash', amount_minor: today.payable_minor, currency: 'MUR' }],
            taxable_minor: today.taxable_minor, tax_minor: today.tax_minor, gross_minor: today.gross_minor,
            round_off_minor: 0, payable_minor: today.payable_minor,
        }, seller.token);

        await menu(page, 'Returns');
        await page.getByLabel('Bill number').fill(old.number);
        await page.getByLabel('Bill number').press('Enter');
        await expect.poll(() => page.getByRole('status').filter({ hasText: 'older than 30 days' }).count()).toBe(1);
        await page.getByLabel('Return quantity').first().fill('1');
        await page.getByRole('button', { name: 'Refund', exact: true }).click();
        // The cashier holds IssueRefund but not the window's right: a supervisor approves it.
        await expect.poll(() => page.getByRole('dialog').textContent()).toContain('return window');
        await approve(page, 'receipt kept, item unopened');
        await creditNoteNumber(page);
        const audit = await storeJson<any>(bed.store, 'GET', `/v1/stores/${code}/audit?action=sale.refund_outside_window`, undefined, seller.ownerToken);
        expect((audit.rows as any[]).filter((e) => e.subject === old.number)).toEqual([
            expect.objectContaining({ reason: 'receipt kept, item unopened', shift_id: seller.shiftId }),
        ]);
    });
});
