// The counter at speed, by keyboard and scanner against a real store server: nothing of one
// customer's payment carried to the next, the scan field taking the focus back after a dialog, a
// repeated scan merging into the last line only, exact cash and a split tender by their keys, a
// drawer counted to the cent, no sale without a shift of one's own, and a whole sale with a line
// discount rung up, paid and completed by the keys alone.

import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { useBed } from './support/bed';
import { billNumber, demoSeller, freshShift, menu, openSale, scan, sellerConfig, SUPERVISOR } from './support/sale';
import { scaled } from './support/limits';
import { storeJson } from './support/store';
import type { PrinterSettings } from '../../src/store/commands';

const printer: PrinterSettings = { paper: 'mm80', connection: { kind: 'network', address: '127.0.0.1:9100' }, cut: false, auto_print: false };

const BREAD = '5901234500017';
const MILK = '5901234500024';
const COLA = '5901234500048';
const COFFEE = '5901234500109';

const lines = (page: Page) => page.getByRole('table', { name: 'Lines' }).locator('tbody tr');

// The receipt of the bill with this number, once the till has drawn it.
async function receiptOf(page: Page, number: string): Promise<string> {
    const receipt = page.getByLabel('Receipt');
    await expect.poll(async () => ((await receipt.count()) ? ((await receipt.textContent()) ?? '') : '')).toContain(number);
    return (await receipt.textContent()) ?? '';
}

// A bill's number once the store has given one that is not the last sale's.
async function nextNumber(page: Page, before: string | null): Promise<string> {
    await expect.poll(async () => (await page.getByLabel('Bill number').count()) > 0 && (await billNumber(page)) !== before).toBe(true);
    return billNumber(page);
}

describe('at the counter by keyboard', () => {
    const bed = useBed();

    it("offers nothing of the last customer's card to the next, and exact cash is F12 then Enter", async () => {
        const seller = await demoSeller(bed.store);
        const { page } = await bed.open(sellerConfig(seller, { printerSettings: printer }));
        await openSale(page);

        await scan(page, COLA);
        await page.getByRole('button', { name: 'Pay' }).click();
        await page.getByRole('button', { name: 'Card' }).click();
        await expect.poll(() => page.getByLabel('Amount charged').inputValue()).toBe('65.00');
        await page.getByLabel('Card reference').fill('AUTH-77');
        await page.getByLabel('Last digits').fill('4242');
        await page.getByRole('button', { name: 'Complete sale' }).click();
        const first = await nextNumber(page, null);
        expect(await receiptOf(page, first)).toContain('4242');

        // Exact cash: the scan's Enter, then F12 and Enter on the empty amount.
        await scan(page, BREAD);
        await page.keyboard.press('F12');
        await expect.poll(() => page.getByLabel('Amount handed over').evaluate((e) => e === document.activeElement)).toBe(true);
        await expect.poll(() => page.getByLabel('Amount handed over').inputValue()).toBe('');
        await page.keyboard.press('Enter');
        const second = await nextNumber(page, first);
        await expect.poll(() => page.getByLabel('Change given').textContent()).toBe('0.00');

        await scan(page, MILK);
        await page.getByRole('button', { name: 'Pay' }).click();
        await page.getByRole('button', { name: 'Card' }).click();
        await expect.poll(() => page.getByLabel('Card reference').inputValue()).toBe('');
        await expect.poll(() => page.getByLabel('Last digits').inputValue()).toBe('');
        await page.getByRole('button', { name: 'Complete sale' }).click();
        const third = await nextNumber(page, second);
        const receipt = await receiptOf(page, third);
        expect(receipt).not.toContain('4242');
        expect(receipt).not.toContain('AUTH-77');

        const bill = (n: string) => storeJson<any>(bed.store, 'GET', `/v1/bills/${encodeURIComponent(n)}`, undefined, seller.token);
        expect(await bill(first)).toMatchObject({ tenders: [{ method: 'card', amount_minor: 6500, reference: 'AUTH-77', masked: '**** 4242' }] });
        expect(await bill(second)).toMatchObject({ tenders: [{ method: 'cash', amount_minor: 1200, reference: null, masked: null }] });
        expect(await bill(third)).toMatchObject({ customer: null, tenders: [{ method: 'card', amount_minor: 3800, reference: null, masked: null }] });
    });

    it('splits a tender with the rest filled in, removes one before completing, and completes by Enter', async () => {
        const seller = await demoSeller(bed.store);
        const { page } = await bed.open(sellerConfig(seller));
        await openSale(page);
        await scan(page, COFFEE); // 185.00
        await page.keyboard.press('F12');
        await page.getByRole('button', { name: 'Card' }).click();
        await page.getByLabel('Amount charged').fill('100.00');
        await page.getByRole('button', { name: 'Add another tender' }).click();
        await expect.poll(() => page.getByLabel('Amount charged').inputValue()).toBe('85.00');
        await page.getByRole('button', { name: 'Cash' }).click();
        await expect.poll(() => page.getByLabel('Amount handed over').inputValue()).toBe('85.00');
        await expect.poll(() => page.getByLabel('Still due').textContent()).toBe('0.00');

        // The card is taken off again: the cash must cover the whole of it.
        await page.getByRole('button', { name: 'Remove tender 1: Card 100.00' }).click();
        await expect.poll(() => page.getByLabel('Still due').textContent()).toBe('100.00');
        await page.getByLabel('Amount handed over').press('Enter');
        await expect.poll(() => page.getByRole('dialog', { name: 'Pay' }).getByRole('alert').textContent()).toBe('100.00 is still to pay');
        await page.getByLabel('Amount handed over').fill('200.00');
        await expect.poll(() => page.getByLabel('Change', { exact: true }).textContent()).toBe('15.00');
        await page.getByLabel('Amount handed over').press('Enter');
        await expect.poll(() => page.getByLabel('Change given').textContent()).toBe('15.00');
        const number = await billNumber(page);
        const bill = await storeJson<any>(bed.store, 'GET', `/v1/bills/${encodeURIComponent(number)}`, undefined, seller.token);
        expect(bill.tenders).toEqual([{ method: 'cash', amount_minor: 18500, tendered_minor: 20000, reference: null, masked: null }]);
    });

    it('gives the focus back to the scan field after an approved void, so the next code becomes a line', async () => {
        const seller = await demoSeller(bed.store);
        const { page } = await bed.open(sellerConfig(seller));
        await openSale(page);
        await scan(page, BREAD);
        await scan(page, MILK);
        await page.getByRole('button', { name: 'Void line' }).click();
        const approval = page.getByRole('dialog', { name: 'Void line: approval' });
        await expect.poll(() => approval.getByLabel('Approving').textContent()).toBe('Void line: Semi-skimmed milk 1 L, 38.00');
        await approval.getByLabel('Approver badge or username').fill(SUPERVISOR.badge);
        await approval.getByLabel('Approver PIN').fill(SUPERVISOR.pin);
        await approval.getByLabel('Approval reason').fill('scanned by mistake');
        await approval.getByLabel('Approval reason').press('Enter');
        // The store checks the approver's PIN with its slow hash first.
        await expect.poll(() => lines(page).count(), { timeout: scaled(20_000) }).toBe(1);

        // A scanner types into whatever has the focus.
        await page.keyboard.type(COLA);
        await page.keyboard.press('Enter');
        await expect.poll(() => lines(page).count()).toBe(2);
        await expect.poll(() => lines(page).last().innerText()).toMatch(/^Cola 1\.5 L/);
        await expect.poll(() => page.getByLabel('Scan or type a code').evaluate((e) => e === document.activeElement)).toBe(true);
    });

    it('rings up three items, discounts one, pays by card and cash and completes by the keys alone, and the store holds the screen', async () => {
        const seller = await demoSeller(bed.store);
        const { page } = await bed.open(sellerConfig(seller));
        const focused = (locator: ReturnType<Page['getByLabel']>) => locator.evaluate((e) => e === document.activeElement);
        const sell = page.getByRole('button', { name: 'Sell' });
        await sell.waitFor();
        for (let i = 0; i < 20 && !(await focused(sell)); i++) await page.keyboard.press('Tab');
        await page.keyboard.press('Enter');
        await expect.poll(() => focused(page.getByLabel('Scan or type a code'))).toBe(true);
        for (const code of [BREAD, MILK, COFFEE]) {
            await page.keyboard.type(code);
            await page.keyboard.press('Enter');
        }
        await expect.poll(() => lines(page).count()).toBe(3);

        // The milk, 5.00 off: the cashier may not, a supervisor approves at the keys.
        await page.keyboard.press('ArrowUp');
        await page.keyboard.press('F4');
        const discount = page.getByRole('dialog', { name: 'Discount' });
        await expect.poll(() => focused(discount.getByLabel('Discount', { exact: true }))).toBe(true);
        await page.keyboard.type('5.00');
        await page.keyboard.press('Enter');
        const approval = page.getByRole('dialog', { name: 'Line discount: approval' });
        await expect.poll(() => approval.getByLabel('Approving').textContent()).toBe('Line discount: Semi-skimmed milk 1 L: 5.00 off, 38.00 → 33.00');
        await expect.poll(() => focused(approval.getByLabel('Approver badge or username'))).toBe(true);
        await page.keyboard.type(SUPERVISOR.badge);
        await page.keyboard.press('Tab');
        await page.keyboard.type(SUPERVISOR.pin);
        await page.keyboard.press('Enter');
        await expect.poll(() => page.getByLabel('Total', { exact: true }).textContent(), { timeout: scaled(20_000) }).toBe('230.00');
        await expect.poll(() => focused(page.getByLabel('Scan or type a code'))).toBe(true);
        const shown = await lines(page).allInnerTexts();

        // 100.00 by card, the rest in cash: ↓ to the card, its part, Enter, and Enter on the rest.
        await page.keyboard.press('F12');
        await expect.poll(() => focused(page.getByLabel('Amount handed over'))).toBe(true);
        await page.keyboard.press('ArrowDown');
        await expect.poll(() => focused(page.getByLabel('Amount charged'))).toBe(true);
        await page.keyboard.type('100.00');
        await page.keyboard.press('Enter');
        await expect.poll(() => page.getByLabel('Amount handed over').inputValue()).toBe('130.00');
        await page.keyboard.press('Enter');
        const number = await billNumber(page);

        const bill = await storeJson<any>(bed.store, 'GET', `/v1/bills/${encodeURIComponent(number)}`, undefined, seller.token);
        const money = (minor: number) => (minor / 100).toFixed(2);
        expect(shown).toEqual(
            bill.lines.map((l: any) =>
                expect.stringMatching(
                    new RegExp(
                        `^${l.description}\\s*${l.discount_minor ? `Discount 5\\.00 off −${money(l.discount_minor)}\\s+` : '\\s+'}` +
                            `${l.qty_milli / 1000} × ${money(l.unit_price_minor)}\\s+[SZ]\\s+${money(l.gross_minor)}$`,
                    ),
                ),
            ),
        );
        expect(bill.lines.map((l: any) => [l.sku ?? l.description, l.discount_minor, l.manual_discount_minor])).toEqual([
            ['House bread, pack of 6', 0, null],
            ['Semi-skimmed milk 1 L', 500, 500],
            ['Arabica ground coffee 250 g', 0, null],
        ]);
        expect(bill).toMatchObject({
            payable_minor: 23000,
            tenders: [
                { method: 'card', amount_minor: 10000 },
                { method: 'cash', amount_minor: 13000 },
            ],
        });
        const events = await storeJson<any>(bed.store, 'GET', `/v1/stores/${seller.shop.store_code}/audit?action=sale.discount_applied`, undefined, seller.ownerToken);
        expect(events.rows.filter((r: any) => r.subject === 'Semi-skimmed milk 1 L: 5.00 off')).toMatchObject([{ actor_name: 'Kevin M.', approver_name: 'Priya D.' }]);
    });

    it('merges a repeated scan into the last line only', async () => {
        const seller = await demoSeller(bed.store);
        const { page } = await bed.open(sellerConfig(seller));
        await openSale(page);
        for (const code of [COLA, COLA, COFFEE, COLA]) await scan(page, code);
        await expect.poll(() => lines(page).count()).toBe(3);
        await expect.poll(() => lines(page).allInnerTexts()).toEqual([
            expect.stringMatching(/^Cola 1\.5 L\s+2 × 65\.00\s+S\s+130\.00$/),
            expect.stringMatching(/^Arabica ground coffee 250 g\s+1 × 185\.00\s+S\s+185\.00$/),
            expect.stringMatching(/^Cola 1\.5 L\s+1 × 65\.00\s+S\s+65\.00$/),
        ]);
    });

    it('closes a shift whose expected cash ends in cents with the drawer declared exactly', async () => {
        const seller = await freshShift(bed.store); // a float of 1 000.00
        const { page } = await bed.open(sellerConfig(seller));
        await openSale(page);
        await scan(page, COLA);
        await scan(page, '2102301012343'); // 1.234 kg of chicken: 222.12
        await expect.poll(() => page.getByLabel('Total').textContent()).toBe('287.12');
        await page.keyboard.press('F12');
        await page.keyboard.press('Enter');
        await billNumber(page);

        // 1 287.12: a 1000, a 200, a 50 and a 25 note, a 10 and two 1 coins, two 5 and two 1 cents.
        await menu(page, 'Shift');
        await page.getByRole('button', { name: 'Close shift' }).click();
        const counts = [['1000 notes', '1'], ['200 notes', '1'], ['50 notes', '1'], ['25 notes', '1'], ['10 coins', '1'], ['1 coins', '2'], ['0.05 coins', '2'], ['0.01 coins', '2']];
        for (const [label, count] of counts) await page.getByLabel(label!, { exact: true }).fill(count!);
        await expect.poll(() => page.getByLabel('Counted cash').textContent()).toBe('1,287.12');
        await page.getByRole('button', { name: 'Count and close' }).click();
        await expect.poll(() => page.getByLabel('Variance').textContent()).toBe('0.00 (balanced)');
        await expect.poll(() => page.getByLabel('Expected cash').textContent()).toBe('1,287.12');
    });

    it('leads a Sell with no shift open to the float first, then back to the sale', async () => {
        const seller = await freshShift(bed.store);
        await storeJson(bed.store, 'POST', `/v1/shifts/${seller.shiftId}/close`, { declared_minor: 100000 }, seller.token);
        const { page } = await bed.open(sellerConfig(seller, { storage: { ...seller.storage } }));
        await page.getByRole('button', { name: 'Sell' }).click({ timeout: scaled(60_000) });
        const float = page.getByLabel('Opening float');
        await expect.poll(() => float.evaluate((e) => e === document.activeElement)).toBe(true);
        await float.fill('500.00');
        await float.press('Enter');
        await page.getByLabel('Scan or type a code').waitFor();
        await scan(page, BREAD);
        await page.keyboard.press('F12');
        await page.keyboard.press('Enter');
        await billNumber(page);
        // The bill is in the new shift's drawer.
        const open = await storeJson<any>(bed.store, 'GET', `/v1/tills/${seller.shop.store_code}/01/open-shift`, undefined, seller.token);
        expect(open.shift_id).not.toBe(seller.shiftId);
        const report = await storeJson<any>(bed.store, 'GET', `/v1/shifts/${open.shift_id}/report`, undefined, seller.token);
        expect(report.activity.bill_count).toBe(1);
    });
});
