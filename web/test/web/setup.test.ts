// First run on an empty store: the set-up form shows each refusal of the store on the field it
// is about, and a good form makes the shop and signs its owner in.

import { describe, expect, it } from 'vitest';
import { useBed } from './support/bed';
import { fieldMessage } from './support/page';
import { storeJson } from './support/store';
import { scaled } from './support/limits';

describe('setting up a fresh shop', () => {
    const bed = useBed();

    it('shows refusals on their fields, then provisions the shop and signs the owner in', async () => {
        // A second till that saw the empty store before the shop was made.
        const stale = await bed.open();
        await stale.page.getByRole('button', { name: 'Install the demo shop' }).waitFor();
        const till = await bed.open();
        const { page } = till;
        await page.getByRole('button', { name: 'Set up my shop' }).waitFor();
        const fill = async (values: Record<string, string>) => {
            for (const [label, value] of Object.entries(values)) await page.getByLabel(label, { exact: true }).fill(value);
        };
        await fill({
            'Registered company name': '  Ravi   Stores  Ltd ',
            'Store code': 'A-1',
            Email: 'shop@ravi.mu',
            "Owner's name": 'Ravi K.',
            "Owner's username": 'ravi',
            "Owner's password": '1234',
        });
        const cases: { change: Record<string, string>; field: string; text: string }[] = [
            {
                change: {},
                field: 'Store code',
                text: 'the store code is one to three letters or digits — it starts every invoice number',
            },
            { change: { 'Store code': ' rk ', Email: 'ravi at shop' }, field: 'Email', text: "'ravi at shop' is not an email address" },
            {
                change: { Email: 'shop@ravi.mu' },
                field: "Owner's password",
                text: 'that PIN is too easy to guess — avoid repeated or sequential digits',
            },
        ];
        for (const { change, field, text } of cases) {
            await fill(change);
            await page.getByRole('button', { name: 'Set up my shop' }).click();
            await expect.poll(() => fieldMessage(page, field)).toBe(text);
        }
        expect((await storeJson(bed.store, 'GET', '/v1/setup')).state).toBe('unprovisioned');

        await fill({ "Owner's password": 'mango-tree-42' });
        await page.getByRole('button', { name: 'Set up my shop' }).click();
        await expect.poll(() => page.getByLabel('Signed in').textContent(), { timeout: scaled(20_000) }).toBe('Ravi K. (Owner)');
        await expect.poll(() => page.getByLabel("This till's lane").textContent()).toBe('01');
        await expect.poll(() => page.getByRole('heading', { level: 1 }).textContent()).toBe('Ravi Stores Ltd');
        const state = await storeJson(bed.store, 'GET', '/v1/setup');
        expect(state).toMatchObject({ state: 'ready', store_code: 'RK', store_name: 'Ravi Stores Ltd', till_code: '01', demo: false });
        // The owner holds every permission: the menu offers the sale and the till's work, all of the back office, the reports, the lane, the role and the settings.
        expect(await page.getByRole('navigation', { name: 'Menu' }).getByRole('button').allTextContents()).toEqual([
            'Sell',
            'Shift',
            'Returns',
            'Customers',
            'Documents',
            'Back office',
            'Suppliers',
            'Purchases',
            'Cash ledger',
            'Users',
            'Store settings',
            'Audit log',
            'Reports',
            'Lane',
            'Shop role',
            'Settings',
        ]);
        const lines = (await till.record()).console.join('\n');
        expect(lines).toContain('info setup.fresh — Ravi Stores Ltd (RK)');
        expect(lines).toContain('info auth.signed_in — Ravi K. (owner) at lane 01');
        expect(lines).not.toContain('mango-tree-42');
        expect(till.problems).toEqual([]);

        // The other till's set-up is refused: it reads the store's state again and signs in there.
        await stale.page.getByRole('button', { name: 'Install the demo shop' }).click();
        await stale.page.getByRole('button', { name: 'Sign in', exact: true }).waitFor();
        await expect.poll(() => stale.page.getByRole('alert').filter({ hasText: 'this database already holds a shop' }).count()).toBe(1);
        await expect.poll(() => stale.page.getByText('Ravi Stores Ltd').count()).toBe(1);
    });
});
