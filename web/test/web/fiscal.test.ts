// The fiscal pages in the browser against a real store and the store tests' fake gateway as a
// program: the settings with a key that is never shown back, a bill the gateway missed while
// it was down, caught up from the queue once it answers again and then carrying its IRN, and the
// certification cases run one by one and reset.

import { beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { useBed } from './support/bed';
import { GATEWAY_KEY, startGateway } from './support/gateway';
import type { Till } from './support/page';
import { openReportsPage } from './support/reports';
import { demoOwner, freeLoopbackPort, keptSession, postBill, storeJson, type DemoOwner } from './support/store';
import { scaled } from './support/limits';

const SELLER = {
    seller_name: 'Bonne Affaire Quatre Bornes Ltd',
    seller_trade_name: 'Bonne Affaire',
    seller_tan: '20123456',
    seller_brn: 'C07012345',
    seller_addr: 'Royal Road, Quatre Bornes',
    seller_phone: '4650000',
    ebs_counter_no: '1',
};

describe('the fiscal pages', () => {
    const bed = useBed();
    let demo: DemoOwner;
    beforeAll(async () => void (demo = await demoOwner(bed.store)));

    // One page for the file, signed in as the owner; each case goes to its page from wherever the
    // case before left it.
    let till: Till | undefined;
    async function openPage(name: string): Promise<Page> {
        till ??= await bed.open({ storage: keptSession(bed.store, demo.shop.store_code, demo.owner, demo.reply) });
        await openReportsPage(till.page, name);
        return till.page;
    }

    // The store's settings towards a gateway on this loopback port, with the key the fake takes.
    async function pointAt(port: number): Promise<void> {
        const code = demo.shop.store_code;
        await storeJson(bed.store, 'PUT', `/v1/stores/${code}/fiscal`, { endpoint: `http://127.0.0.1:${port}`, environment: 'development', tax_code_convention: 'mra', actor: null, ...SELLER }, demo.reply.token);
        await storeJson(bed.store, 'PUT', `/v1/stores/${code}/fiscal/credential`, { api_key: GATEWAY_KEY, actor: 'test' }, demo.reply.token);
    }

    it('keeps the settings, asks production for a named person and never shows a stored key back', async () => {
        const page = await openPage('Fiscal settings');
        const readiness = page.getByRole('status', { name: 'Readiness' });
        await expect.poll(() => readiness.textContent()).toBe(
            'Still needed: gateway address, API key, legal name, trading name, TAN, BRN, business address.',
        );
        const settings = page.getByRole('form', { name: 'Fiscal settings' });
        await settings.getByLabel('Gateway address', { exact: true }).fill('http://127.0.0.1:9');
        const fields: [string, string][] = [
            ['Legal name', SELLER.seller_name],
            ['Trading name', SELLER.seller_trade_name],
            ['TAN', SELLER.seller_tan],
            ['BRN', SELLER.seller_brn],
            ['Business address', SELLER.seller_addr],
        ];
        for (const [label, value] of fields) await settings.getByLabel(label, { exact: true }).fill(value);

        // Production, but nobody named: refused on that field, nothing saved.
        await settings.getByLabel('Environment', { exact: true }).selectOption('production');
        await settings.getByRole('button', { name: 'Save settings' }).click();
        const named = settings.getByLabel('Authorised by', { exact: true });
        await expect.poll(() => named.getAttribute('aria-invalid')).toBe('true');
        await expect.poll(() => settings.getByRole('alert').textContent()).toBe('switching a store to production has to record who authorised it');
        expect((await storeJson(bed.store, 'GET', `/v1/stores/${demo.shop.store_code}/fiscal`, undefined, demo.reply.token)).configured).toBe(false);

        await settings.getByLabel('Environment', { exact: true }).selectOption('development');
        await settings.getByRole('button', { name: 'Save settings' }).click();
        await expect.poll(() => readiness.textContent()).toBe('Still needed: API key.');

        const secret = 'live-key-7Qx93kD2WZ41';
        const key = page.getByLabel('API key', { exact: true });
        await expect.poll(() => key.getAttribute('type')).toBe('password');
        await key.fill(secret);
        await page.getByRole('button', { name: 'Install key' }).click();
        await expect.poll(() => readiness.textContent()).toBe('Ready to fiscalise.');
        await expect.poll(() => page.getByLabel('API key state').textContent()).toMatch(/^An API key is installed, ending in WZ41,/);
        await expect.poll(() => key.inputValue()).toBe('');

        // Come back to the page afresh: the field is empty and the key is nowhere in it.
        await page.reload();
        await page.getByRole('button', { name: 'Reports', exact: true }).click();
        await page.getByRole('button', { name: 'Fiscal settings', exact: true }).click();
        await expect.poll(() => page.getByRole('status', { name: 'Readiness' }).textContent()).toBe('Ready to fiscalise.');
        await expect.poll(() => page.getByLabel('API key', { exact: true }).inputValue()).toBe('');
        expect(await page.content()).not.toContain(secret);
        await expect.poll(() => page.getByLabel('Legal name', { exact: true }).inputValue()).toBe(SELLER.seller_name);
    });

    it('catches up a bill the stopped gateway missed, which then shows its IRN in the documents', async () => {
        const port = await freeLoopbackPort();
        const code = demo.shop.store_code;
        await pointAt(port);
        const bill = await postBill(bed.store, demo.reply.token, { storeCode: code, tillCode: demo.shop.till_code, sku: demo.sku, taxable: 5000, tax: 750 });
        const missed = await storeJson(bed.store, 'POST', `/v1/bills/${bill.number}/fiscalise`, undefined, demo.reply.token);
        expect(missed).toMatchObject({ state: 'pending', authority_ref: null });
        expect(missed.failure_reason).toMatch(/unreachable/);

        const gateway = await startGateway({ port });
        try {
            const page = await openPage('Fiscal queue');
            const documents = page.getByRole('table', { name: 'Documents' });
            const waiting = documents.getByRole('row').filter({ hasText: bill.number });
            await expect.poll(() => waiting.count()).toBe(1);
            await expect.poll(() => waiting.getByRole('cell').nth(4).textContent()).toBe('Waiting');
            await expect.poll(() => waiting.getByRole('cell').nth(6).textContent()).toBe(missed.failure_reason);

            await page.getByRole('button', { name: 'Catch up now' }).click();
            const outcome = page.getByRole('table', { name: 'Catch-up outcome' }).getByRole('row').filter({ hasText: bill.number });
            await expect.poll(() => outcome.count(), { timeout: scaled(60_000) }).toBe(1);
            await expect.poll(() => outcome.getByRole('cell').nth(2).textContent()).toBe('Fiscalised');
            const irn = (await outcome.getByRole('cell').nth(3).textContent())!;
            expect(irn).not.toBe('');

            // Fiscalised, it leaves the queue; among all documents it carries the IRN.
            await expect.poll(() => documents.getByRole('row').filter({ hasText: bill.number }).count()).toBe(0);
            await page.getByLabel('Show', { exact: true }).selectOption('all');
            const listed = documents.getByRole('row').filter({ hasText: bill.number });
            await expect.poll(() => listed.count()).toBe(1);
            await expect.poll(() => listed.getByRole('cell').nth(4).textContent()).toBe('Fiscalised');
            await expect.poll(() => listed.getByRole('cell').nth(5).textContent()).toBe(irn);
            const stored = await storeJson<{ number: string; authority_ref: string | null }[]>(bed.store, 'GET', `/v1/stores/${code}/documents?q=${bill.number}`, undefined, demo.reply.token);
            expect(stored.find((d) => d.number === bill.number)?.authority_ref).toBe(irn);

            // The one submission the catch-up made is in the transmission log.
            await page.getByRole('button', { name: 'Transmissions', exact: true }).click();
            const sent = page.getByRole('table', { name: 'Transmissions' }).getByRole('row').filter({ hasText: bill.number });
            await expect.poll(() => sent.count()).toBeGreaterThan(0);
            expect(await page.content()).not.toContain(GATEWAY_KEY);

            await page.getByRole('button', { name: 'Fiscal settings', exact: true }).click();
            await page.getByRole('button', { name: 'Test the gateway' }).click();
            await expect.poll(() => page.getByRole('status', { name: 'Gateway test result' }).textContent()).toContain(
                'The gateway answered and reports itself healthy.',
            );
        } finally {
            await gateway.stop();
        }
    });

    it('records an IRN read off the portal on the document it names, and exports what the store holds of it', async () => {
        // The settings of the case before: a ready store, whatever the gateway does.
        const code = demo.shop.store_code;
        const bill = await postBill(bed.store, demo.reply.token, { storeCode: code, tillCode: demo.shop.till_code, sku: demo.sku, taxable: 2000, tax: 300 });
        const page = await openPage('Fiscal queue');
        const documents = page.getByRole('table', { name: 'Documents' });
        const row = documents.getByRole('row').filter({ hasText: bill.number });
        await expect.poll(() => row.count()).toBe(1);
        await row.click();
        const form = page.getByRole('form', { name: 'Record IRN' });
        await expect.poll(() => form.getByLabel('Document number', { exact: true }).inputValue()).toBe(bill.number);

        // Seven bytes once trimmed: the store's refusal, on the IRN's own field.
        await form.getByLabel('IRN', { exact: true }).fill('  IRN-777  ');
        await form.getByRole('button', { name: 'Record IRN' }).click();
        const irnField = form.getByLabel('IRN', { exact: true });
        await expect.poll(() => irnField.getAttribute('aria-invalid')).toBe('true');
        await expect.poll(() => form.getByRole('alert').textContent()).toBe('that does not look like an IRN');

        await irnField.fill('MRA-PORTAL-000123');
        await form.getByRole('button', { name: 'Record IRN' }).click();
        await expect.poll(() => row.count()).toBe(0);
        await page.getByLabel('Show', { exact: true }).selectOption('all');
        await expect.poll(() => row.getByRole('cell').nth(5).textContent()).toBe('MRA-PORTAL-000123');

        // A second IRN for it is refused, on the number it names.
        await form.getByLabel('IRN', { exact: true }).fill('MRA-PORTAL-999999');
        await form.getByRole('button', { name: 'Record IRN' }).click();
        await expect.poll(() => form.getByRole('alert').textContent()).toBe(`${bill.number} already carries IRN MRA-PORTAL-000123 — a reference is not edited`);

        const exported = page.getByRole('form', { name: 'Export payloads' });
        await exported.getByLabel('Document numbers', { exact: true }).fill(` ${bill.number} , NOPE-1 ,`);
        await exported.getByRole('button', { name: 'Export payloads' }).click();
        const text = page.getByLabel('Payload export', { exact: true });
        await expect.poll(() => text.inputValue()).not.toBe('');
        const got = JSON.parse(await text.inputValue());
        expect(got.documents.map((d: { number: string; authority_ref: string }) => [d.number, d.authority_ref])).toEqual([[bill.number, 'MRA-PORTAL-000123']]);
        expect(got.missing).toEqual(['NOPE-1']);
    });

    it('runs the certification cases one by one, the corrections only after the invoice they correct, and starts again after a reset', async () => {
        const gateway = await startGateway();
        try {
            await pointAt(gateway.port);
            const page = await openPage('Certification');
            const cases = page.getByRole('list', { name: 'Certification cases' });
            await expect.poll(() => cases.getByRole('heading', { level: 2 }).first().textContent()).toMatch(/^TC1: /);
            expect((await cases.getByRole('heading', { level: 2 }).allTextContents()).map((h) => h.split(':')[0])).toEqual([
                'TC1', 'TC2', 'TC3', 'TC4', 'TC5', 'TC6', 'TC7',
            ]);
            const card = (id: string) => cases.getByRole('listitem', { name: id, exact: true });
            const needsTc1 = 'TC2 references an invoice that must be fiscalised first — run TC1';

            // Cases of the table, in the order pressed: a correction before its invoice is refused.
            for (const [id, verdict] of [
                ['TC2', null],
                ['TC1', 'Passed'],
                ['TC2', 'Passed'],
            ] as const) {
                await card(id).getByRole('button', { name: `Run ${id}` }).click();
                if (verdict === null) {
                    await expect.poll(() => card(id).getByRole('alert').textContent()).toBe(needsTc1);
                } else {
                    const shown = card(id).getByRole('status', { name: `Verdict of ${id}` });
                    await expect.poll(() => shown.locator('strong').textContent(), { timeout: scaled(60_000) }).toBe(verdict);
                }
            }

            // Reset: the verdicts go, and the correction waits for a new TC1.
            await page.getByRole('button', { name: 'Reset the run' }).click();
            await page.getByRole('dialog', { name: 'Reset the certification run?' }).getByRole('button', { name: 'Reset' }).click();
            await expect.poll(() => page.getByRole('status').filter({ hasText: 'The certification run is reset' }).count()).toBe(1);
            await expect.poll(() => cases.getByRole('status').count()).toBe(0);
            await card('TC2').getByRole('button', { name: 'Run TC2' }).click();
            await expect.poll(() => card('TC2').getByRole('alert').textContent()).toBe(needsTc1);
            expect(await page.content()).not.toContain(GATEWAY_KEY);
            expect(till!.problems).toEqual([]);
        } finally {
            await gateway.stop();
        }
    });
});
