// The back office's accounts, purchasing and money against a real store server: what each role's
// menu opens, a purchase received into stock and returned in part (more than can go back refused
// in the store's words), a customer payment that makes room on an account the till sells against,
// a ledger entry voided once with its reason, and a supplier paid what a purchase left owing. Staff
// and the store's settings are store-settings.test.ts's, run beside this file.

import { beforeAll, describe, expect, it } from 'vitest';
import { useBed } from './support/bed';
import { openBackOffice, openFromMenu, ownedDemo, search } from './support/backoffice';
import { fieldMessage } from './support/page';
import { billNumber, scan } from './support/sale';
import { formatMoney } from '../../src/ui/money';
import { storeJson, type ProvisionedShop } from './support/store';

describe('the back office of accounts', () => {
    const bed = useBed();
    let shop: ProvisionedShop;
    let owner: string;
    beforeAll(async () => ({ shop, owner } = await ownedDemo(bed.store)));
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
        await expect.poll(() => page.getByLabel('Total', { exact: true }).textContent()).toBe('MUR 1,215.47');
        // Nothing moves until the goods are received.
        expect(await onHand('LAIT1L')).toBe(milkBefore);
        await page.getByRole('button', { name: 'Receive' }).click();
        await page.getByRole('dialog', { name: 'Receive' }).getByRole('button', { name: 'Receive' }).click();
        await expect.poll(() => page.getByRole('heading', { level: 2 }).first().textContent()).toMatch(/Received$/);
        expect([await onHand('LAIT1L'), await onHand('RIZ5KG')]).toEqual([milkBefore + 24000, riceBefore + 2500]);
        // The stock screen shows the goods in.
        await bo.goTo('Stock');
        await search(page, 'Search stock', 'LAIT1L', 'Stock positions');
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
        await expect.poll(() => back.getByRole('group', { name: /^RIZ5KG / }).getByRole('alert').textContent()).toBe(refusal);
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
        await search(page, 'Search customers', 'leela', 'Customers');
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
        await expect.poll(() => statement.getByRole('row', { name: /CHQ 004512/ }).textContent()).toMatch(/PaymentCHQ 004512Cheque.*-300\.00140\.00$/);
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
        await expect.poll(() => form.getByLabel('Gross amount').textContent()).toBe('Gross 287.50');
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
        await expect.poll(() => panel.getByRole('status').textContent()).toMatch(/^Void since .*: entered twice, the bill was paid by the head office$/);
        await expect.poll(() => panel.getByRole('button', { name: 'Void entry' }).count()).toBe(0);
        const [entry] = await store<{ id: string }[]>('GET', '/v1/stores/QBN/ledger?direction=expense&q=CEB-20261216');
        await expect(store('POST', `/v1/ledger/${entry!.id}/void`, { reason: 'again' })).rejects.toThrow('that entry does not exist or is already void');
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
        await expect.poll(() => page.getByRole('button', { name: 'Receive' }).count()).toBe(0);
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
        await expect.poll(() => page.getByRole('table', { name: 'Statement' }).getByRole('row', { name: /MCB 88120/ }).count()).toBe(1);
        expect(await store('GET', `/v1/suppliers/${supplier.id}/account`)).toMatchObject({ balance_minor: 70000 });
        expect(bo.pageErrors()).toEqual([]);
    });
});
