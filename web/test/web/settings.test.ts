// The settings screens in the browser against a real store server: who sees which section, the
// receipt printer over the till's commands (the stand-in applies their checks and texts) with
// the print log and the printer report, and Google Drive on a store server without Google's
// client settings.

import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, it } from 'vitest';
import type { PrinterSettings } from '../../src/store/commands';
import { useBed } from './support/bed';
import { loadModule } from './support/page';
import { provisionDemo, storeJson, tillSession, type ProvisionedShop } from './support/store';
import type { TillConfig } from './support/till';

const NOT_SET_UP = 'Google Drive backup is not set up in this build — no OAuth credentials were supplied to the store server.';

describe('the settings screens', () => {
    const bed = useBed();
    let shop: ProvisionedShop;
    let reader: string; // a session that may read the print log and the printers
    beforeAll(async () => {
        shop = await provisionDemo(bed.store);
        reader = (await tillSession(bed.store, shop, 'owner')).token;
    });

    async function open(role: string, screen: string, config: Partial<TillConfig> = {}) {
        const till = await bed.open(config);
        const signedIn = await tillSession(bed.store, shop, role);
        await loadModule(till.page, 'test/web/support/app-entry.tsx', 'Till');
        const standalone = config.connection?.standalone ?? true;
        await till.page.evaluate(
            ([url, standalone, s, screen]) => (window as any).Till.mount(url, standalone, s, screen),
            [bed.store.url, standalone, signedIn, screen] as const,
        );
        return till;
    }

    const printLog = () => storeJson<any[]>(bed.store, 'GET', `/v1/stores/${shop.store_code}/print-log`, undefined, reader);

    it.each([
        { role: 'owner', sections: ['Receipt printer', 'Backups', 'Google Drive'] },
        { role: 'manager', sections: ['Receipt printer'] },
        { role: 'cashier', sections: ['Receipt printer'] },
    ])('the $role sees $sections', async ({ role, sections }) => {
        const till = await open(role, 'home');
        await till.page.getByRole('button', { name: 'Settings', exact: true }).click();
        const list = till.page.getByRole('main', { name: 'Settings' }).getByRole('listitem').getByRole('button');
        await expect.poll(() => list.allTextContents()).toEqual(sections);
        expect(till.problems).toEqual([]);
    });

    it('keeps the backups from a role without the permission even when reached', async () => {
        const till = await open('manager', 'backups');
        await expect.poll(() => till.page.getByRole('alert').textContent()).toBe('This needs permission to change store settings.');
        await expect.poll(() => till.page.getByRole('button', { name: 'Take a backup now' }).count()).toBe(0);
    });

    const saved: PrinterSettings = { paper: 'mm80', connection: { kind: 'none' }, cut: true, auto_print: false };

    async function typeAddress(page: Page, address: string) {
        await page.getByLabel('Printer connection').selectOption('network');
        await page.getByLabel('Printer address').fill(address);
    }

    it('test prints an address before it is saved and logs the attempt either way', async () => {
        const till = await open('cashier', 'printer', {
            printerSettings: saved,
            printerFailures: { '10.9.9.9': 'device receipt-printer at 10.9.9.9:9100: Connection refused (os error 111) is not connected' },
        });
        const { page } = till;
        const before = (await printLog()).length;
        await typeAddress(page, '10.1.1.7:9101');
        await page.getByRole('button', { name: 'Test print' }).click();
        await expect.poll(() => page.getByRole('status').filter({ hasText: 'test page went' }).count()).toBe(1);
        await typeAddress(page, '10.9.9.9');
        await page.getByRole('button', { name: 'Test print' }).click();
        const refused = 'device receipt-printer at 10.9.9.9:9100: Connection refused (os error 111) is not connected';
        await expect.poll(() => page.getByRole('alert').filter({ hasText: refused }).count()).toBe(1);
        await expect.poll(async () => (await printLog()).length).toBe(before + 2);

        const record = await till.record();
        expect(record.printed.map((j) => [j.kind, j.target, j.ok])).toEqual([
            ['test', '10.1.1.7:9101', true],
            ['test', '10.9.9.9', false],
        ]);
        // Nothing was saved by the tests.
        expect(record.calls.filter((c) => c.cmd === 'set_printer_settings')).toEqual([]);
        const [failed, ok] = (await printLog()).slice(0, 2);
        expect(ok).toMatchObject({ kind: 'test', document: null, target: '10.1.1.7:9101', ok: true, error: null, till_code: shop.till_code });
        expect(failed).toMatchObject({ kind: 'test', target: '10.9.9.9', ok: false, error: refused });
    });

    it("shows the till's text when the saved setting has no printer, and logs it", async () => {
        const till = await open('cashier', 'printer', { printerSettings: saved });
        await till.page.getByRole('button', { name: 'Test print' }).click();
        const text = 'No printer is set up on this machine — Settings → Printing';
        await expect.poll(() => till.page.getByRole('alert').filter({ hasText: text }).count()).toBe(1);
        await expect.poll(async () => (await printLog())[0]).toMatchObject({ kind: 'test', target: '', ok: false, error: text });
    });

    it('finds printers with a visible wait and takes the one chosen', async () => {
        const till = await open('owner', 'printer', { printerSettings: saved, scannedPrinters: ['192.168.1.10', '192.168.1.2'] });
        const { page } = till;
        await page.getByLabel('Printer connection').selectOption('network');
        await page.getByRole('button', { name: 'Find printers' }).click();
        await page.getByRole('list', { name: 'Printers found' }).getByRole('button', { name: '192.168.1.2' }).click();
        await expect.poll(() => page.getByLabel('Printer address').inputValue()).toBe('192.168.1.2');
        expect((await till.record()).calls.filter((c) => c.cmd === 'scan_printers')).toHaveLength(1);
    });

    it('saves a queue of the print system, the default marked, and reports it to the store', async () => {
        const till = await open('cashier', 'printer', {
            printerSettings: saved,
            installedPrinters: [
                { name: 'Office Laser', is_default: false },
                { name: 'TM-T20', is_default: true },
            ],
        });
        const { page } = till;
        await page.getByLabel('Printer connection').selectOption('usb');
        const queue = page.getByLabel('Printer queue');
        await expect.poll(() => queue.locator('option').allTextContents()).toEqual(['choose a printer', 'Office Laser', 'TM-T20 (default)']);
        // A queue must be chosen before the settings are saved.
        await page.getByRole('button', { name: 'Save printer' }).click();
        await expect.poll(() => page.getByRole('alert').textContent()).toBe('choose one of the printers installed on this machine');
        await queue.selectOption('TM-T20');
        await page.getByLabel('Paper width').selectOption('mm58');
        await page.getByLabel('Print receipts automatically').check();
        await page.getByRole('button', { name: 'Save printer' }).click();
        await expect.poll(() => page.getByRole('status').filter({ hasText: 'The printer is saved on this till.' }).count()).toBe(1);

        const calls = (await till.record()).calls.filter((c) => c.cmd === 'set_printer_settings');
        expect(calls.map((c) => c.args)).toEqual([
            { settings: { paper: 'mm58', connection: { kind: 'usb', name: 'TM-T20' }, cut: true, auto_print: true } },
        ]);
        const printers = await storeJson<any[]>(bed.store, 'GET', `/v1/stores/${shop.store_code}/printers`, undefined, reader);
        expect(printers.find((p) => p.till_code === shop.till_code)?.printer).toMatchObject({
            kind: 'usb',
            target: 'TM-T20',
            paper: 'mm58',
            cut: true,
            auto_print: true,
            app_version: '0.1.32',
        });
    });

    it('will not save a network printer without an address', async () => {
        const till = await open('cashier', 'printer', { printerSettings: saved });
        await typeAddress(till.page, '   ');
        await till.page.getByRole('button', { name: 'Save printer' }).click();
        await expect.poll(() => till.page.getByRole('alert').textContent()).toBe(
            "type the printer's address, or choose one that Find printers found",
        );
        expect((await till.record()).calls.filter((c) => c.cmd === 'set_printer_settings')).toEqual([]);
    });

    it("shows the store's own text when Google Drive is not set up", async () => {
        const till = await open('owner', 'drive');
        const { page } = till;
        await expect.poll(() => page.getByLabel('Set up on this store server').textContent()).toBe('no');
        await page.getByRole('button', { name: 'Connect Google Drive' }).click();
        await expect.poll(() => page.getByRole('alert').filter({ hasText: NOT_SET_UP }).count()).toBe(1);
        expect(page.url()).toMatch(/\/index\.html$/);
    });

    it('will not connect Google Drive from a till that uses another machine', async () => {
        const till = await open('owner', 'drive', { connection: { url: bed.store.url, standalone: false, error: null } });
        const button = till.page.getByRole('button', { name: 'Connect Google Drive' });
        await expect.poll(() => button.isDisabled()).toBe(true);
        await expect.poll(() => till.page.getByText('connect Google Drive from the till that runs the store server').count()).toBe(1);
    });
});
