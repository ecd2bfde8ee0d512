// The back office's accounts, purchasing, money, staff and settings against a real store server:
// what each role's menu opens, a purchase received into stock and returned in part (more than
// can go back refused in the store's words), a user whose PIN the store refuses, a profile change
// seen in the receipt preview and on the next printed receipt, a customer payment that makes room
// on an account the till sells against, a ledger entry voided once with its reason, a till series
// that only moves up and a lane code kept to one lane.

import { beforeAll, describe, expect, it } from 'vitest';
import type { PrinterSettings } from '../../src/store/commands';
import { useBed } from './support/bed';
import { openBackOffice, type BackOffice } from './support/backoffice';
import { fieldMessage, loadModule } from './support/page';
import { billNumber, payCash, scan } from './support/sale';
import { formatMoney } from '../../src/ui/money';
import { provisionDemo, signIn, storeJson, type ProvisionedShop } from './support/store';

const PRINTER: PrinterSettings = { paper: 'mm80', connection: { kind: 'network', address: '127.0.0.1:9100' }, cut: true, auto_print: true };

// The page a line of the home menu opens: from a page of the back office by its Home, from the
// sale by its Menu.
async function openFromMenu(bo: BackOffice, line: string): Promise<void> {
    const home = bo.page
        .getByRole('navigation', { name: 'Back office' })
        .getByRole('button', { name: 'Home' })
        .or(bo.page.getByRole('button', { name: 'Menu', exact: true }));
    if ((await bo.page.getByRole('navigation', { name: 'Menu' }).count()) === 0) await home.first().click();
    await bo.page.getByRole('navigation', { name: 'Menu' }).getByRole('button', { name: line, exact: true }).click();
    await bo.page.getByRole('navigation', { name: 'Menu' }).waitFor({ state: 'detached' });
    await bo.page.getByRole('heading', { level: 1 }).waitFor();
}

// A sale rung up at this till and paid in cash, once the store has recorded it.
async function sell(bo: BackOffice, codes: string[], handed: string): Promise<string> {
    await openFromMenu(bo, 'Sell');
    for (const code of codes) await scan(bo.page, code);
    await payCash(bo.page, handed);
    return billNumber(bo.page);
}

describe('the back office of accounts, staff and settings', () => {
    const bed = useBed();
    let shop: ProvisionedShop;
    let owner: string;
    beforeAll(async () => {
        shop = await provisionDemo(bed.store);
        const account = shop.demo_accounts.find((a) => a.username === 'owner')!;
        owner = await signIn(bed.store, shop.store_code, account.username, account.secret);
    });
    const store = <T = any>(method: string, path: string, body?: unknown) => storeJson<T>(bed.store, method, path, body, owner);

    const ALL = ['Customers', 'Suppliers', 'Purchases', 'Cash ledger', 'Users', 'Store settings', 'Audit log'];
    it.each([
        { login: 'owner', lines: ALL },
        { login: 'manager', lines: ['Customers', 'Suppliers', 'Purchases', 'Cash ledger', 'Audit log'] },
        // A supervisor and a cashier sell: their Customers line is the till's search of them.
        { login: 'priya', lines: ['Customers', 'Audit log'] },
        { login: 'kevin', lines: ['Customers'] },
    ])('offers $login the pages the role opens, each of them whole', async ({ login, lines }) => {
        const bo = await openBackOffice(bed, shop, login);
        const menu = bo.page.getByRole('navigation', { name: 'Menu' });
        await expect.poll(() => menu.count()).toBe(1);
        const offered = (await menu.getByRole('button').allTextContents()).filter((t) => ALL.includes(t));
        expect(offered).toEqual(lines);
        for (const line of lines) {
            // A till's page (the till's own Customers) has no menu of its own: back to the home menu.
            if ((await bo.page.getByRole('navigation', { name: /Menu|Back office/ }).count()) === 0) {
                await bo.page.getByRole('button', { name: 'Menu', exact: true }).click();
            }
            await bo.page.getByRole('navigation', { name: /Menu|Back office/ }).first().getByRole('button', { name: line, exact: true }).click();
            await expect.poll(() => bo.page.getByRole('heading', { level: 1 }).textContent()).toBe(line);
            // Each page's own list or form came from the store without a refusal.
            await expect.poll(() => bo.page.getByText('Loading…').count()).toBe(0);
            expect(await bo.page.getByRole('main').getByRole('alert').allTextContents()).toEqual([]);
        }
        expect(bo.pageErrors()).toEqual([]);
    });

    it('receives a purchase into stock, and refuses in the store words a return of more than can go back', async () => {
        const supplier = await store<{ id: string }>('POST', '/v1/stores/QBN/suppliers', { code: 'DAIRY', name: 'Laiterie du Nord' });
        const onHand = async (sku: string) => {
            const rows = await store<any[]>('GET', '/v1/stores/QBN/stock');
            return rows.find((r) => r.sku === sku)?.on_hand_milli ?? 0;
        };
        const [milkBefore, riceBefore] = [await onHand('LAIT1L'), await onHand('RIZ5KG')];
        const bo = await openBackOffice(bed, shop, 'manager');
        const { page } = bo;
        await openFromMenu(bo, 'Purchases');
        await page.getByRole('button', { name: 'New purchase' }).click();
        const find = async (text: string) => {
            await page.getByLabel('Find an item').fill(text);
            await page.getByLabel('Find an item').press('Enter');
        };
        await find('5901234500024'); // milk by its barcode
        await find('basmati'); // rice by a word of its name
        const line = (sku: string) => page.getByRole('group', { name: new RegExp(`^${sku} `) });
        await expect.poll(() => line('RIZ5KG').count()).toBe(1);
        await page.getByLabel('Supplier', { exact: true }).selectOption(supplier.id);
        await page.getByLabel("Supplier's reference").fill('INV-7781');
        await line('LAIT1L').getByLabel('Quantity').fill('24');
        await line('LAIT1L').getByLabel('Unit cost').fill('29.50');
        await line('RIZ5KG').getByLabel('Quantity').fill('2.5');
        await line('RIZ5KG').getByLabel('Unit cost').fill('199.99');
        await line('RIZ5KG').getByLabel('Tax').fill('7.50');
        // 24 × 29.50 = 708.00; 2.5 × 199.99 = 499.975, cut to 499.97, and 7.50 of tax.
        await expect.poll(() => page.getByLabel('Total', { exact: true }).textContent()).toBe('1,215.47');
        await page.getByRole('button', { name: 'Save purchase' }).click();

        await expect.poll(() => page.getByRole('heading', { level: 2 }).first().textContent()).toMatch(/^PO-QBN-\d{6} Draft$/);
        expect(await page.getByLabel('Total', { exact: true }).textContent()).toBe('MUR 1,215.47');
        // Nothing moves until the goods are received.
        expect(await onHand('LAIT1L')).toBe(milkBefore);
        await page.getByRole('button', { name: 'Receive' }).click();
        await page.getByRole('dialog', { name: 'Receive' }).getByRole('button', { name: 'Receive' }).click();
        await expect.poll(() => page.getByRole('heading', { level: 2 }).first().textContent()).toMatch(/Received$/);
        expect([await onHand('LAIT1L'), await onHand('RIZ5KG')]).toEqual([milkBefore + 24000, riceBefore + 2500]);
        // The stock screen shows the goods in.
        await bo.goTo('Stock');
        await page.getByLabel('Search stock').fill('LAIT1L');
        await expect.poll(() => page.getByRole('table', { name: 'Stock positions' }).getByRole('row', { name: /LAIT1L/ }).textContent()).toContain(
            `${(milkBefore + 24000) / 1000} each`,
        );

        // Back at the purchase: more rice than was bought cannot go back.
        await bo.goTo('Purchases');
        await page.getByRole('table', { name: 'Purchases' }).getByRole('row', { name: /INV-7781/ }).click();
        const back = page.getByRole('form', { name: 'Return to supplier' });
        await back.getByRole('group', { name: /^RIZ5KG / }).getByLabel('Quantity to return').fill('3');
        await back.getByLabel('Reason').fill('bags torn');
        await back.getByRole('button', { name: 'Return to supplier' }).click();
        const refusal = 'Basmati rice 5 kg: only 2.500 of 2.500 can still go back, not 3';
        const riceQty = back.getByRole('group', { name: /^RIZ5KG / }).getByLabel('Quantity to return');
        await expect.poll(() => riceQty.getAttribute('aria-invalid')).toBe('true');
        expect(await back.getByRole('group', { name: /^RIZ5KG / }).getByRole('alert').textContent()).toBe(refusal);
        expect(await onHand('RIZ5KG')).toBe(riceBefore + 2500);

        // One bag goes back: the stock and what can still go back follow.
        await riceQty.fill('1');
        await back.getByRole('button', { name: 'Return to supplier' }).click();
        const returns = page.getByRole('table', { name: 'Returns' });
        await expect.poll(() => returns.getByRole('row', { name: /PR-QBN-/ }).textContent()).toContain('bags torn');
        expect(await onHand('RIZ5KG')).toBe(riceBefore + 1500);
        const hint = await back
            .getByRole('group', { name: /^RIZ5KG / })
            .getByLabel('Quantity to return')
            .evaluate((f) => document.getElementById(f.getAttribute('aria-describedby')!)?.textContent);
        expect(hint).toBe('1.5 each can still go back of 2.5 each bought');
        expect(bo.pageErrors()).toEqual([]);
    });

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
        expect(await form.getByLabel('PIN', { exact: true }).getAttribute('aria-invalid')).toBe('true');
        expect((await store<any[]>('GET', '/v1/stores/QBN/users')).some((u) => u.employee_code === '105')).toBe(false);

        await form.getByLabel('PIN', { exact: true }).fill('2581');
        expect(await fieldMessage(page, 'PIN')).not.toBe(text);
        await form.getByRole('button', { name: 'Save user' }).click();
        const users = page.getByRole('table', { name: 'Users' });
        await expect.poll(() => users.getByRole('row', { name: /Anjali Ramdin/ }).textContent()).toContain('Anjali Ramdin105105CashierActive');
        // The new cashier signs in with that badge and PIN.
        expect(await signIn(bed.store, 'QBN', '105', '2581')).toMatch(/.+/);
        // The roles below the list say what each permits.
        expect(await page.getByRole('list', { name: 'Roles' }).getByRole('listitem', { name: 'Cashier' }).textContent()).toBe(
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
        expect(await preview.getAttribute('alt')).not.toContain('Fresh every morning');
        expect(await preview.getAttribute('alt')).not.toContain('Thank you for shopping with us');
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

    it('takes a customer payment that lowers the balance the till shows and holds an account sale against', async () => {
        const customer = await store<{ id: string }>('POST', '/v1/stores/QBN/customers', {
            code: 'C-LEELA',
            name: 'Leela Ramsamy',
            credit_limit_minor: 50000,
        });
        await store('POST', '/v1/shifts', { store_code: 'QBN', till_code: '01', cashier_name: 'Arvind P.', opening_float_minor: 50000 }).catch(() => null);
        const bo = await openBackOffice(bed, shop, 'owner');
        const { page } = bo;
        // A sale on account: the till shows what the customer owes and has left before it is sent.
        const onAccount = async (codes: string[], standing: string) => {
            await openFromMenu(bo, 'Sell');
            for (const code of codes) await scan(page, code);
            await page.getByRole('button', { name: 'Pay' }).click();
            await page.getByRole('group', { name: 'Method' }).getByRole('button', { name: 'On account' }).click();
            await page.getByLabel('Customer', { exact: true }).fill('Leela');
            await page.getByRole('list', { name: 'Customers found' }).getByRole('listitem').filter({ hasText: 'Leela Ramsamy' }).click();
            await expect.poll(() => page.getByLabel('Account standing').textContent()).toBe(standing);
            await page.getByRole('button', { name: 'Complete sale' }).click();
        };
        // Two bags of rice on account: 440.00 of the 500.00 the customer may owe.
        await onAccount(['5901234500031', '5901234500031'], 'owes 0.00, 500.00 left of 500.00');
        await billNumber(page);
        await openFromMenu(bo, 'Customers');
        await page.getByLabel('Search customers').fill('leela');
        await page.getByRole('table', { name: 'Customers' }).getByRole('row', { name: /C-LEELA/ }).click();
        await page.getByRole('button', { name: 'Statement' }).click();
        const figure = (label: string) => page.getByLabel(label, { exact: true }).textContent();
        await expect.poll(() => figure('Balance')).toBe('MUR 440.00 (owed to the shop)');
        expect(await figure('Left on account')).toBe('MUR 60.00');

        // A third bag would take the account past its limit: the till shows the store's refusal.
        await onAccount(['5901234500031'], 'owes 440.00, 60.00 left of 500.00');
        const refusal = 'Leela Ramsamy would owe MUR 660.00 against a limit of MUR 500.00';
        await expect.poll(() => page.getByRole('alert').filter({ hasText: refusal }).count()).toBe(1);

        // The customer pays 300.00 by cheque; the statement lists it and the balance falls.
        await openFromMenu(bo, 'Customers');
        await page.getByRole('table', { name: 'Customers' }).getByRole('row', { name: /C-LEELA/ }).click();
        await page.getByRole('button', { name: 'Statement' }).click();
        const pay = page.getByRole('form', { name: 'Take payment' });
        await pay.getByLabel('Amount').fill('300.00');
        await pay.getByLabel('Method').selectOption('cheque');
        await pay.getByLabel('Reference').fill('CHQ 004512');
        await pay.getByRole('button', { name: 'Take payment' }).click();
        await expect.poll(() => figure('Balance')).toBe('MUR 140.00 (owed to the shop)');
        const statement = page.getByRole('table', { name: 'Statement' });
        expect(await statement.getByRole('row', { name: /CHQ 004512/ }).textContent()).toMatch(/PaymentCHQ 004512Cheque.*-300\.00140\.00$/);
        const account = await store('GET', `/v1/customers/${customer.id}/account`);
        expect(account).toMatchObject({ balance_minor: 14000, paid_minor: 30000, charged_minor: 44000 });

        // The refused basket came back to the sale: on account again, it now passes the store's check.
        await onAccount([], 'owes 140.00, 360.00 left of 500.00');
        await billNumber(page);
        await expect.poll(async () => (await store('GET', `/v1/customers/${customer.id}/account`)).balance_minor).toBe(36000);
        expect(bo.pageErrors()).toEqual([]);
    });

    it('records a ledger entry into the summary and voids it once, with the reason the store asks for', async () => {
        const [category] = await store<{ id: string; name: string }[]>('GET', '/v1/stores/QBN/ledger/categories?direction=expense');
        const gross = async () => BigInt((await store('GET', '/v1/stores/QBN/ledger/summary?direction=expense')).gross_minor);
        const before = await gross();
        const bo = await openBackOffice(bed, shop, 'owner');
        const { page } = bo;
        await openFromMenu(bo, 'Cash ledger');
        const total = () => page.getByLabel('Gross total').textContent();
        await expect.poll(total).toBe(`MUR ${formatMoney(before, 'MUR')}`);
        await page.getByRole('button', { name: 'New entry' }).click();
        const form = page.getByRole('form', { name: 'New entry' });
        await form.getByLabel('Category').selectOption({ label: category!.name });
        await form.getByLabel('Net amount').fill('250.00');
        await form.getByLabel('Tax', { exact: true }).fill('37.50');
        expect(await form.getByLabel('Gross amount').textContent()).toBe('Gross 287.50');
        await form.getByLabel('Reference').fill('CEB-20261216');
        await form.getByLabel('Description').fill('Electricity, November');
        await form.getByRole('button', { name: 'Save entry' }).click();
        const row = page.getByRole('table', { name: 'Ledger entries' }).getByRole('row', { name: /CEB-20261216/ });
        await expect.poll(() => row.textContent()).toContain('Electricity, November');
        expect(await gross()).toBe(before + 28750n);
        await expect.poll(total).toBe(`MUR ${formatMoney(before + 28750n, 'MUR')}`);

        // A void without a reason is refused in the store's words on the reason; with one, it asks first.
        await row.click();
        const number = (await row.getByRole('cell').first().textContent())!;
        const panel = page.getByRole('region', { name: `Entry ${number}` });
        await panel.getByRole('button', { name: 'Void entry' }).click();
        await expect.poll(() => fieldMessage(page, 'Reason')).toBe('voiding an entry needs a reason — it stays on the record');
        await panel.getByLabel('Reason').fill('entered twice, the bill was paid by the head office');
        await panel.getByRole('button', { name: 'Void entry' }).click();
        await page.getByRole('dialog', { name: 'Void entry' }).getByRole('button', { name: 'Void entry' }).click();
        await expect.poll(() => row.textContent()).toMatch(/Void$/);
        await expect.poll(total).toBe(`MUR ${formatMoney(before, 'MUR')}`);
        // Once void, the entry says why and offers no second void; the store refuses one too.
        await row.click();
        expect(await panel.getByRole('status').textContent()).toMatch(/^Void since .*: entered twice, the bill was paid by the head office$/);
        expect(await panel.getByRole('button', { name: 'Void entry' }).count()).toBe(0);
        const [entry] = await store<{ id: string }[]>('GET', '/v1/stores/QBN/ledger?direction=expense&q=CEB-20261216');
        await expect(store('POST', `/v1/ledger/${entry!.id}/void`, { reason: 'again' })).rejects.toThrow('that entry does not exist or is already void');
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
        expect(await page.getByLabel('Next bill of lane 01').textContent()).toBe(`QBN01-${year}-000050`);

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
        expect(await preview.getAttribute('alt')).not.toContain('[logo]');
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
        expect(await page.getByRole('img', { name: "The store's logo" }).count()).toBe(0);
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
        const column = async (n: number) => {
            const rows = await events.getByRole('row').all();
            return Promise.all(rows.slice(1, 4).map(async (r) => (await r.getByRole('cell').nth(n).textContent()) ?? ''));
        };
        // The two sign-ins since the page opened come first, the latest at the top; then the owner's own.
        await expect.poll(() => column(2)).toEqual([who('priya').name, who('manager').name, who('owner').name]);
        expect(new Set(await column(1))).toEqual(new Set(['auth.signed_in']));
        await page.getByLabel('Search events').fill(who('manager').name);
        await expect.poll(async () => new Set(await column(2))).toEqual(new Set([who('manager').name]));
        // A period that has not come yet holds no events.
        const tomorrow = new Date(Date.now() + 2 * 86_400_000).toISOString().slice(0, 10);
        await page.getByLabel('From', { exact: true }).fill(tomorrow);
        await expect.poll(() => events.getByText('No events match.').count()).toBe(1);
        expect(bo.pageErrors()).toEqual([]);
    });

    it('pays a supplier what a received purchase left owing, and cancels a draft that then cannot be received', async () => {
        const supplier = await store<{ id: string }>('POST', '/v1/stores/QBN/suppliers', { code: 'MILLS', name: 'Moulins de Bagatelle' });
        const purchase = (ref: string) =>
            store<{ id: string; number: string }>('POST', '/v1/stores/QBN/purchases', {
                supplier_id: supplier.id,
                supplier_ref: ref,
                notes: '',
                lines: [{ sku: 'RIZ5KG', qty_milli: 10000, unit_cost_minor: 19000, tax_minor: 0 }],
            });
        const received = await purchase('MB-0091');
        await store('POST', `/v1/purchases/${received.id}/receive`);
        const draft = await purchase('MB-0092');
        const bo = await openBackOffice(bed, shop, 'owner');
        const { page } = bo;

        await openFromMenu(bo, 'Purchases');
        await page.getByRole('table', { name: 'Purchases' }).getByRole('row', { name: /MB-0092/ }).click();
        await page.getByRole('button', { name: 'Cancel purchase' }).click();
        await page.getByRole('dialog', { name: 'Cancel purchase' }).getByRole('button', { name: 'Cancel purchase' }).click();
        // The purchase is read again once the store has cancelled it, which a loaded machine takes its time over.
        await page.getByRole('heading', { level: 2, name: `${draft.number} Cancelled`, exact: true }).waitFor();
        expect(await page.getByRole('button', { name: 'Receive' }).count()).toBe(0);
        await expect(store('POST', `/v1/purchases/${draft.id}/receive`)).rejects.toThrow(/answered 4\d\d/);

        await openFromMenu(bo, 'Suppliers');
        await page.getByRole('table', { name: 'Suppliers' }).getByRole('row', { name: /MILLS/ }).click();
        await page.getByRole('button', { name: 'Statement' }).click();
        const figure = (label: string) => page.getByLabel(label, { exact: true }).textContent();
        // Only the purchase received is owed; the cancelled one never was.
        await expect.poll(() => figure('Balance')).toBe('MUR 1,900.00 (owed to the supplier)');
        const pay = page.getByRole('form', { name: 'Make payment' });
        await pay.getByLabel('Amount').fill('1200.00');
        await pay.getByLabel('Method').selectOption('bank');
        await pay.getByLabel('Reference').fill('MCB 88120');
        await pay.getByRole('button', { name: 'Make payment' }).click();
        await expect.poll(() => figure('Balance')).toBe('MUR 700.00 (owed to the supplier)');
        expect(await page.getByRole('table', { name: 'Statement' }).getByRole('row', { name: /MCB 88120/ }).count()).toBe(1);
        expect(await store('GET', `/v1/suppliers/${supplier.id}/account`)).toMatchObject({ balance_minor: 70000 });
        expect(bo.pageErrors()).toEqual([]);
    });
});
