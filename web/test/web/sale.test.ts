// Ringing up and recording a sale in the browser against a real store server: the demo basket
// with a promotion, what the screen, the receipt and the store's copy say, printing and its
// report, a receipt drawn for other paper, voids and the basket a refusal hands back.

import { describe, expect, it } from 'vitest';
import { useBed } from './support/bed';
import { billNumber, demoSeller, openSale, payCash, scan, sellerConfig, SUPERVISOR } from './support/sale';
import { storeJson } from './support/store';
import type { PrinterSettings } from '../../src/store/commands';

const printer: PrinterSettings = { paper: 'mm80', connection: { kind: 'network', address: '127.0.0.1:9100' }, cut: true, auto_print: true };

describe('a sale', () => {
    const bed = useBed();

    it('rings up the demo basket with its promotion, records it once and prints what the store holds', async () => {
        const seller = await demoSeller(bed.store);
        const code = seller.shop.store_code;
        await storeJson(bed.store, 'POST', `/v1/stores/${code}/promotions`, {
            code: 'CAF10', name: 'Coffee 10% off', kind: 'percent_off', scope: 'item', sku: 'CAF250', percent_bps: 1000,
        }, seller.ownerToken);
        const till = await bed.open(sellerConfig(seller, { printerSettings: printer }));
        const { page } = till;
        await openSale(page);

        await scan(page, '5901234500048'); // Cola 1.5 L
        await page.getByRole('button', { name: 'One more' }).click();
        await scan(page, '2102301012343'); // the chicken through the mask: 1.234 kg
        await scan(page, '5901234500109'); // coffee, 10 % off
        await expect.poll(() => page.getByLabel('Total').textContent()).toBe('518.62');
        const rows = page.getByRole('table', { name: 'Lines' }).locator('tbody tr');
        await expect.poll(() => rows.allInnerTexts()).toEqual([
            expect.stringMatching(/^Cola 1\.5 L\s+2 × 65\.00\s+S\s+130\.00$/),
            expect.stringMatching(/^Fresh chicken\s+1\.234 kg × 180\.00\s+Z\s+222\.12$/),
            expect.stringMatching(/^Arabica ground coffee 250 g\s*CAF10 Coffee 10% off −18\.50\s+1 × 185\.00\s+S\s+166\.50$/),
        ]);

        await page.getByRole('button', { name: 'Pay' }).click();
        await page.getByRole('button', { name: 'Cash' }).click();
        await page.getByLabel('Amount handed over').fill('600.00');
        await expect.poll(() => page.getByLabel('Change').textContent()).toBe('81.38');
        await page.getByRole('button', { name: 'Complete sale' }).click();
        await expect.poll(() => page.getByLabel('Change given').textContent()).toBe('81.38');
        const number = await billNumber(page);
        await expect.poll(() => page.getByLabel('Receipt').count()).toBe(1);
        await expect.poll(() => page.getByLabel('Bills waiting to be sent').textContent()).toBe('0');

        const bill = await storeJson(bed.store, 'GET', `/v1/bills/${encodeURIComponent(number)}`, undefined, seller.token);
        expect(bill).toMatchObject({
            kind: 'tax_invoice',
            payable_minor: 51862,
            gross_minor: 51862,
            round_off_minor: 0,
            till_code: '01',
            lines: [
                { description: 'Cola 1.5 L', qty_milli: 2000, unit_price_minor: 6500, discount_minor: 0, gross_minor: 13000 },
                { description: 'Fresh chicken', qty_milli: 1234, unit_price_minor: 18000, discount_minor: 0, gross_minor: 22212 },
                { description: 'Arabica ground coffee 250 g', qty_milli: 1000, unit_price_minor: 18500, discount_minor: 1850, gross_minor: 16650 },
            ],
            tenders: [{ method: 'cash', amount_minor: 51862 }],
        });
        const receipt = (await page.getByLabel('Receipt').textContent()) ?? '';
        const figure = (label: string, amount: string) => new RegExp(`^${label}\\s+${amount.replace('.', '\\.')}$`, 'm');
        expect(receipt).toContain('TAX INVOICE');
        expect(receipt).toMatch(new RegExp(`^No\\.\\s+${number}$`, 'm'));
        expect(receipt).toMatch(/^ {2}2 x 65\.00\s+130\.00 S$/m);
        expect(receipt).toMatch(/^ {2}1\.234 kg x 180\.00\s+222\.12 Z$/m);
        expect(receipt).toMatch(/^ {2}CAF10 Coffee 10% off\s+-18\.50\s*$/m);
        expect(receipt).toMatch(figure('TOTAL MUR', '518.62'));
        expect(receipt).toMatch(figure('Tax', (Number(bill.tax_minor) / 100).toFixed(2)));
        expect(receipt).toMatch(figure('Cash', '600.00'));
        expect(receipt).toMatch(figure('Change', '81.38'));
        expect(receipt.replace(/\s+/g, ' ')).toContain('Five hundred and eighteen rupees and sixty-two cents');

        // Printed by itself (auto_print), and both the print and the printer reported.
        await expect.poll(async () => (await till.record()).printed.length).toBe(1);
        const job = (await till.record()).printed[0]!;
        expect(job).toMatchObject({ kind: 'receipt', target: '127.0.0.1:9100', ok: true });
        expect(job.bytes!.widthDots).toBe(576);
        await expect
            .poll(async () => (await storeJson<any[]>(bed.store, 'GET', `/v1/stores/${code}/print-log`, undefined, seller.ownerToken)).length)
            .toBe(1);
        const [logged] = await storeJson<any[]>(bed.store, 'GET', `/v1/stores/${code}/print-log`, undefined, seller.ownerToken);
        expect(logged).toMatchObject({ till_code: '01', kind: 'receipt', document: number, target: '127.0.0.1:9100', ok: true, error: null });
        const printers = await storeJson<any[]>(bed.store, 'GET', `/v1/stores/${code}/printers`, undefined, seller.ownerToken);
        expect(printers.find((p) => p.till_code === '01').printer).toMatchObject({
            kind: 'network', target: '127.0.0.1:9100', paper: 'mm80', auto_print: true, app_version: '0.1.32',
        });
        // The demo store is not set up for fiscalisation: its refusal (the one 400 the page met) is
        // shown once as a banner, and the receipt went out without an IRN.
        expect(till.problems.filter((p) => !p.includes('status of 400'))).toEqual([]);
        await expect.poll(() => page.getByRole('alert').count()).toBe(1);
        expect(receipt).not.toContain('IRN');
    });

    it('shows the print command\'s text for a receipt drawn for other paper, and logs the failure with it', async () => {
        const seller = await demoSeller(bed.store);
        const code = seller.shop.store_code;
        const till = await bed.open(sellerConfig(seller, { printerSettings: { ...printer, auto_print: false } }));
        const { page } = till;
        await openSale(page);
        await scan(page, '5901234500116');
        await payCash(page, '25.00');
        const number = await billNumber(page);
        await expect.poll(() => page.getByLabel('Receipt').count()).toBe(1);
        // The roll changes under a receipt already drawn for 80 mm.
        await page.evaluate(() =>
            (window as any).tarvenel.invoke('set_printer_settings', {
                settings: { paper: 'mm58', connection: { kind: 'network', address: '127.0.0.1:9100' }, cut: true, auto_print: false },
            }),
        );
        await page.getByRole('button', { name: 'Print receipt' }).click();
        const text = 'the receipt is 576 dots wide but the paper is 384 — check Settings → Printing';
        await expect.poll(() => page.getByRole('alert').filter({ hasText: text }).count()).toBe(1);
        await expect
            .poll(async () => {
                const log = await storeJson<any[]>(bed.store, 'GET', `/v1/stores/${code}/print-log?failures=true`, undefined, seller.ownerToken);
                return log.filter((e) => e.document === number);
            })
            .toEqual([expect.objectContaining({ kind: 'receipt', ok: false, error: text })]);
        // A reprint is drawn for the paper the till has now.
        await page.getByRole('button', { name: 'Reprint last receipt' }).click();
        await expect.poll(async () => (await till.record()).printed.map((p) => p.bytes?.widthDots)).toEqual([384]);
    });

    it('voids a line with the approval of a supervisor, who writes the one audit event of it with the shift', async () => {
        const seller = await demoSeller(bed.store);
        const code = seller.shop.store_code;
        const till = await bed.open(sellerConfig(seller));
        const { page } = till;
        await openSale(page);
        await scan(page, '5901234500017');
        await scan(page, '5901234500024');
        await expect.poll(() => page.getByRole('table', { name: 'Lines' }).locator('tbody tr').count()).toBe(2);
        await page.getByRole('button', { name: 'Void line' }).click();
        await page.getByLabel('Approver badge or username').fill(SUPERVISOR.badge);
        await page.getByLabel('Approver PIN').fill(SUPERVISOR.pin);
        await page.getByLabel('Reason').fill('customer changed their mind');
        await page.getByRole('button', { name: 'Approve' }).click();
        await expect.poll(() => page.getByRole('table', { name: 'Lines' }).locator('tbody tr').count()).toBe(1);
        const audit = await storeJson<any>(bed.store, 'GET', `/v1/stores/${code}/audit?action=sale.line_voided`, undefined, seller.ownerToken);
        const events = audit.rows as any[];
        expect(events.filter((e) => e.reason === 'customer changed their mind')).toEqual([
            expect.objectContaining({ action: 'sale.line_voided', shift_id: seller.shiftId }),
        ]);
        // A weight is refused on an item sold by the piece; an unknown code says so.
        await page.getByLabel('Quantity').fill('1.5');
        await page.getByLabel('Quantity').press('Enter');
        await expect.poll(() => page.getByLabel('Scan message').textContent()).toBe('House bread, pack of 6 is sold by the unit and takes no weight');
        await scan(page, '999');
        await expect.poll(() => page.getByLabel('Scan message').textContent()).toBe('nothing in the catalogue has the code 999');
        await scan(page, '2102301012344');
        await expect.poll(() => page.getByLabel('Scan message').textContent()).toBe('the check digit of 2102301012344 is wrong — scan again');
    });

    it('holds a sale and recalls it on the same till, at the prices it was rung up at', async () => {
        const seller = await demoSeller(bed.store);
        const till = await bed.open(sellerConfig(seller));
        const { page } = till;
        await openSale(page);
        await scan(page, '5901234500062');
        await expect.poll(() => page.getByLabel('Total').textContent()).toBe('210.00');
        await page.getByRole('button', { name: 'Hold sale' }).click();
        await expect.poll(() => page.getByRole('table', { name: 'Lines' }).locator('tbody tr').count()).toBe(0);
        await page.reload();
        await openSale(page);
        await page.getByRole('button', { name: 'Recall sale' }).click();
        await page.getByRole('list', { name: 'Held sales' }).getByRole('button').first().click();
        await expect.poll(() => page.getByLabel('Total').textContent()).toBe('210.00');
    });

    it('keeps the codes scanned while the pricing engine still loads, in the order they came', async () => {
        const seller = await demoSeller(bed.store);
        const till = await bed.open(sellerConfig(seller));
        const { page } = till;
        // The engine's module comes only when the test lets it.
        let release!: () => void;
        const held = new Promise<void>((done) => (release = done));
        await page.route('**/assets/tarvenel_wasm_bg-*.wasm', async (route) => {
            await held;
            await route.continue();
        });
        await openSale(page);
        await scan(page, '5901234500062');
        await scan(page, '5901234500048');
        await expect.poll(() => page.getByRole('table', { name: 'Lines' }).locator('tbody tr').count()).toBe(0);
        release();
        const rows = page.getByRole('table', { name: 'Lines' }).locator('tbody tr');
        await expect.poll(() => rows.count()).toBe(2);
        await expect.poll(() => rows.allInnerTexts()).toEqual([expect.stringMatching(/^\S.*\s+1 × 210\.00\s+S\s+210\.00$/), expect.stringMatching(/^Cola 1\.5 L\s+1 × 65\.00\s+S\s+65\.00$/)]);
        await expect.poll(() => page.getByLabel('Scan message').textContent()).toBe('');
    });
});
