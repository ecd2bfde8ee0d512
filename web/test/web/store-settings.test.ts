// The back office's staff and settings against a real store server: a user whose PIN the store
// refuses, a profile change seen in the receipt preview and on the next printed receipt, a till
// series that only moves up and a lane code kept to one lane, a logo at the head of the receipt,
// and the audit log by action, person and period.

import { beforeAll, describe, expect, it } from 'vitest';
import type { PrinterSettings } from '../../src/store/commands';
import { useBed } from './support/bed';
import { openBackOffice, openFromMenu, ownedDemo, type BackOffice } from './support/backoffice';
import { fieldMessage, loadModule } from './support/page';
import { billNumber, payCash, scan } from './support/sale';
import { signIn, storeJson, type ProvisionedShop } from './support/store';

const PRINTER: PrinterSettings = { paper: 'mm80', connection: { kind: 'network', address: '127.0.0.1:9100' }, cut: true, auto_print: true };

// A sale rung up at this till and paid in cash, once the store has recorded it.
async function sell(bo: BackOffice, codes: string[], handed: string): Promise<string> {
    await openFromMenu(bo, 'Sell');
    for (const code of codes) await scan(bo.page, code);
    await payCash(bo.page, handed);
    return billNumber(bo.page);
}

describe('the back office of staff and settings', () => {
    const bed = useBed();
    let shop: ProvisionedShop;
    let owner: string;
    beforeAll(async () => ({ shop, owner } = await ownedDemo(bed.store)));
    const store = <T = any>(method: string, path: string, body?: unknown) => storeJson<T>(bed.store, method, path, body, owner);

    it('shows the store PIN rule on the PIN field of a new user, and creates one with a good PIN', async () => {
        const bo = await openBackOffice(bed, shop, 'owner');
        const { page } = bo;
        await openFromMenu(bo, 'Users');
        await page.getByRole('button', { name: 'New user' }).click();
        const form = page.getByRole('form', { name: 'New user' });
        await form.getByLabel('Name', { exact: true }).fill('Anjali Ramdin');
        await form.getByLabel('Badge number').fill('105');
        await form.getByLabel('Role').selectOption('cashier');
        await form.getByLabel('PIN', { exact: true }).fill('2345');
        await form.getByRole('button', { name: 'Save user' }).click();
        const text = 'that PIN is too easy to guess — avoid repeated or sequential digits';
        await expect.poll(() => fieldMessage(page, 'PIN')).toBe(text);
        await expect.poll(() => form.getByLabel('PIN', { exact: true }).getAttribute('aria-invalid')).toBe('true');
        expect((await store<any[]>('GET', '/v1/stores/QBN/users')).some((u) => u.employee_code === '105')).toBe(false);

        await form.getByLabel('PIN', { exact: true }).fill('2581');
        expect(await fieldMessage(page, 'PIN')).not.toBe(text);
        await form.getByRole('button', { name: 'Save user' }).click();
        const users = page.getByRole('table', { name: 'Users' });
        await expect.poll(() => users.getByRole('row', { name: /Anjali Ramdin/ }).textContent()).toContain('Anjali Ramdin105105CashierActive');
        // The new cashier signs in with that badge and PIN.
        expect(await signIn(bed.store, 'QBN', '105', '2581')).toMatch(/.+/);
        // The roles below the list say what each permits.
        await expect.poll(() => page.getByRole('list', { name: 'Roles' }).getByRole('listitem', { name: 'Cashier' }).textContent()).toBe(
            'Cashier (cashier, built in): issue a refund, run a shift, sell',
        );
        expect(bo.pageErrors()).toEqual([]);
    });

    it('shows a profile change in the receipt preview and on the next printed receipt, drawn by the same code', async () => {
        const kept = await store('GET', '/v1/stores/QBN/profile');
        await store('PUT', '/v1/stores/QBN/profile', { ...kept, tagline: 'Fresh every morning', layout: null });
        await store('POST', '/v1/shifts', { store_code: 'QBN', till_code: '01', cashier_name: 'Arvind P.', opening_float_minor: 50000 }).catch(() => null);
        const bo = await openBackOffice(bed, shop, 'owner', undefined, { printerSettings: PRINTER });
        const { page, till } = bo;
        await loadModule(page, 'test/web/support/receipt-lines.ts', 'ReceiptLines');
        const holds = (bitmap: { widthDots: number; bits: string }, text: string) =>
            page.evaluate(([b, t]) => (window as any).ReceiptLines.holdsLine(b.bits, b.widthDots, t), [bitmap, text] as const);
        const printed = async (n: number) => {
            await expect.poll(async () => (await till.record()).printed.length).toBe(n);
            return (await till.record()).printed[n - 1]!.bytes!;
        };
        const footer = 'Merci et à bientôt !';
        // Before: the tagline and the stored footer head and end the receipt.
        await sell(bo, ['5901234500024'], '50.00');
        const before = await printed(1);
        expect(await holds(before, 'Fresh every morning')).toBe(true);
        expect(await holds(before, footer)).toBe(false);

        await openFromMenu(bo, 'Store settings');
        const preview = page.getByRole('figure', { name: 'Receipt preview' }).getByRole('img');
        await expect.poll(() => preview.getAttribute('alt')).toContain('Fresh every morning');
        await page.getByLabel('Print the tagline').uncheck();
        await page.getByLabel('Footer lines').fill(`  ${footer}  \n\n`);
        // Each change redraws the preview on its own; the footer's drawing is the last.
        await expect.poll(() => preview.getAttribute('alt')).toContain(footer);
        await expect.poll(() => preview.getAttribute('alt')).not.toContain('Fresh every morning');
        await expect.poll(() => preview.getAttribute('alt')).not.toContain('Thank you for shopping with us');
        const drawn = await page.evaluate(() => (window as any).ReceiptLines.previewBitmap());
        expect(drawn.widthDots).toBe(576);
        expect(await holds(drawn, footer)).toBe(true);
        expect(await holds(drawn, 'Fresh every morning')).toBe(false);
        await page.getByRole('button', { name: 'Save profile' }).click();
        await expect.poll(async () => (await store('GET', '/v1/stores/QBN/profile')).footer).toEqual([footer]);
        expect((await store('GET', '/v1/stores/QBN/profile')).layout.tagline).toBe(false);

        // The next receipt this till prints carries the change.
        await sell(bo, ['5901234500024'], '50.00');
        const after = await printed(2);
        expect(await holds(after, footer)).toBe(true);
        expect(await holds(after, 'Fresh every morning')).toBe(false);
        expect(await holds(after, 'Thank you for shopping with us')).toBe(false);
        expect(bo.pageErrors()).toEqual([]);
    });

    it('raises a lane series but never lowers it, and keeps a lane code to one lane', async () => {
        const bo = await openBackOffice(bed, shop, 'owner');
        const { page } = bo;
        await openFromMenu(bo, 'Store settings');
        const tabs = page.getByRole('navigation', { name: 'Store settings' });
        await tabs.getByRole('button', { name: 'Numbering' }).click();
        const year = ((await store('GET', '/v1/stores/QBN/numbering')).series as { till_code: string; fiscal_year: string }[]).find((x) => x.till_code === '01')!.fiscal_year;
        const series = page.getByRole('form', { name: `Series of lane 01 for ${year}` });
        await series.getByLabel('Next number').fill('50');
        await series.getByRole('button', { name: 'Raise the series' }).click();
        await expect.poll(() => page.getByLabel('Next bill of lane 01').textContent()).toBe(`QBN01-${year}-000050`);
        await series.getByLabel('Next number').fill('20');
        await series.getByRole('button', { name: 'Raise the series' }).click();
        await expect
            .poll(() => fieldMessage(page, 'Next number'))
            .toBe(`till QBN01 is already at 000050 for ${year}; a series only moves up — a lower number would be issued twice`);
        await expect.poll(() => page.getByLabel('Next bill of lane 01').textContent()).toBe(`QBN01-${year}-000050`);

        await tabs.getByRole('button', { name: 'Lanes' }).click();
        const lanes = page.getByRole('table', { name: 'Lanes' });
        const cases = [
            { code: '01', name: 'Second counter', message: 'lane 01 already exists' },
            { code: '7', name: 'Garden centre', message: 'a lane code is two letters or digits, like 02' },
            { code: '07', name: '', message: 'give the lane a name' },
        ];
        await page.getByRole('button', { name: 'New lane' }).click();
        const form = page.getByRole('form', { name: 'New lane' });
        for (const c of cases) {
            await form.getByLabel('Code').fill(c.code);
            await form.getByLabel('Name').fill(c.name);
            await form.getByRole('button', { name: 'Save lane' }).click();
            const field = c.message.startsWith('give') ? 'Name' : 'Code';
            await expect.poll(() => fieldMessage(page, field)).toBe(c.message);
        }
        await form.getByLabel('Name').fill('Garden centre');
        await form.getByRole('button', { name: 'Save lane' }).click();
        const lane = lanes.getByRole('row', { name: /Garden centre/ });
        await expect.poll(() => lane.textContent()).toBe('07Garden centreOpen');
        // Renamed and retired; the store keeps the lane with its code.
        await lane.click();
        const edit = page.getByRole('form', { name: 'Lane 07' });
        await edit.getByLabel('Name').fill('Garden centre, by the gate');
        await edit.getByLabel('Open').uncheck();
        await edit.getByRole('button', { name: 'Save lane' }).click();
        await expect.poll(() => lanes.getByRole('row', { name: /^07/ }).textContent()).toBe('07Garden centre, by the gateRetired');
        const kept = (await store('GET', '/v1/stores/QBN/tills')).lanes.find((l: { code: string }) => l.code === '07');
        expect(kept).toMatchObject({ name: 'Garden centre, by the gate', active: false });
        expect(bo.pageErrors()).toEqual([]);
    });

    it('puts a logo at the head of the receipt preview, refuses a file that is no picture in the store words, and removes it', async () => {
        await store('DELETE', '/v1/stores/QBN/logo');
        const bo = await openBackOffice(bed, shop, 'owner');
        const { page } = bo;
        await openFromMenu(bo, 'Store settings');
        const preview = page.getByRole('figure', { name: 'Receipt preview' }).getByRole('img');
        await expect.poll(() => preview.getAttribute('alt')).toContain('Bonne Affaire');
        await expect.poll(() => preview.getAttribute('alt')).not.toContain('[logo]');
        const logo = page.getByLabel('Logo', { exact: true });
        await logo.setInputFiles({ name: 'logo.txt', mimeType: 'text/plain', buffer: Buffer.from('not a picture') });
        await expect.poll(() => fieldMessage(page, 'Logo')).toBe('the logo must be a PNG or JPEG image');
        // A picture the page draws itself: a dark band, as a shop's logo would be.
        const png = await page.evaluate(() => {
            const canvas = document.createElement('canvas');
            canvas.width = 160;
            canvas.height = 48;
            const g = canvas.getContext('2d')!;
            g.fillStyle = '#fff';
            g.fillRect(0, 0, 160, 48);
            g.fillStyle = '#000';
            g.fillRect(16, 12, 128, 24);
            return canvas.toDataURL('image/png').split(',')[1]!;
        });
        await logo.setInputFiles({ name: 'band.png', mimeType: 'image/png', buffer: Buffer.from(png, 'base64') });
        await page.getByRole('img', { name: "The store's logo" }).waitFor();
        await expect.poll(() => preview.getAttribute('alt')).toMatch(/^\[logo\]\n/);
        expect(await fieldMessage(page, 'Logo')).not.toBe('the logo must be a PNG or JPEG image');
        expect((await store('GET', '/v1/stores/QBN/profile')).logo_data_url).toMatch(/^data:image\/png;base64,/);

        await page.getByRole('button', { name: 'Remove logo' }).click();
        await page.getByRole('dialog', { name: 'Remove logo' }).getByRole('button', { name: 'Remove logo' }).click();
        await expect.poll(() => preview.getAttribute('alt')).not.toContain('[logo]');
        await expect.poll(() => page.getByRole('img', { name: "The store's logo" }).count()).toBe(0);
        expect((await store('GET', '/v1/stores/QBN/profile')).logo_data_url).toBeNull();
        expect(bo.pageErrors()).toEqual([]);
    });

    it('lists the audit events newest first, by action, by person and by period', async () => {
        const bo = await openBackOffice(bed, shop, 'owner');
        const { page } = bo;
        await openFromMenu(bo, 'Audit log');
        const who = (login: string) => shop.demo_accounts.find((a) => a.username === login)!;
        for (const login of ['manager', 'priya']) await signIn(bed.store, 'QBN', login, who(login).secret);
        await page.getByLabel('Action', { exact: true }).selectOption('auth.signed_in');
        const events = page.getByRole('table', { name: 'Audit events' });
        // The rows on screen as [action, by, approved by]: every one, so that a filter that did not
        // take shows as the rows it let through, not only as the order of the newest three.
        const shownRows = () =>
            events.evaluate((table) =>
                [...table.querySelectorAll('[role="row"]')]
                    .map((row) => [...row.querySelectorAll('[role="cell"]')].slice(1, 4).map((cell) => cell.textContent ?? ''))
                    .filter((cells) => cells.length === 3),
            );
        // The two sign-ins since the page opened come first, the latest at the top; then the owner's own.
        await expect
            .poll(async () => {
                const rows = await shownRows();
                return { actions: [...new Set(rows.map((r) => r[0]))], newest: rows.slice(0, 3).map((r) => r[1]) };
            })
            .toEqual({ actions: ['auth.signed_in'], newest: [who('priya').name, who('manager').name, who('owner').name] });
        // A person's name finds what they did and what they approved, the newest first.
        const manager = who('manager').name;
        await page.getByLabel('Search events').fill(manager);
        await expect
            .poll(async () => {
                const rows = await shownRows();
                return { first: rows[0]?.[1], others: rows.filter((r) => r[0] !== 'auth.signed_in' || (r[1] !== manager && r[2] !== manager)) };
            })
            .toEqual({ first: manager, others: [] });
        // A period that has not come yet holds no events.
        const tomorrow = new Date(Date.now() + 2 * 86_400_000).toISOString().slice(0, 10);
        await page.getByLabel('From', { exact: true }).fill(tomorrow);
        await expect.poll(() => events.getByText('No events match.').count()).toBe(1);
        expect(bo.pageErrors()).toEqual([]);
    });
});
