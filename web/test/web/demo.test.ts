// The demo shop from the till's own screens: installing it, signing in by badge and PIN and by
// one touch, the lockout after five wrong PINs, signing out with the shift left open, a session
// the store ended, the lane of a till that uses another machine's store, and the approval dialog.

import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, it } from 'vitest';
import type { SignedIn } from '../../src/session/session';
import { useBed } from './support/bed';
import { loadModule, type Till } from './support/page';
import { storeJson, type DemoAccount } from './support/store';

const MISMATCH = 'that username and password do not match';

describe('the demo shop at the till', () => {
    const bed = useBed();
    let accounts: DemoAccount[];
    const account = (badge: string) => accounts.find((a) => a.badge === badge)!;
    const signInByApi = (badge: string, secret = account(badge).secret) =>
        storeJson<SignedIn>(bed.store, 'POST', '/v1/auth/sign-in', {
            store_code: 'QBN',
            till_code: '01',
            identifier: badge,
            password: secret,
        });

    // Types a badge and a PIN, the PIN on the pad, and presses Sign in; answers once the till
    // has done with the attempt (the PIN field is emptied after a refusal).
    const signInWithPin = async (page: Page, badge: string, pin: string) => {
        await page.getByLabel('Badge or username', { exact: true }).fill(badge);
        const digits = page.getByRole('group', { name: 'Digits' });
        for (const d of pin) await digits.getByRole('button', { name: d, exact: true }).click();
        await expect.poll(() => page.getByLabel('PIN', { exact: true }).inputValue()).toBe(pin);
        await page.getByRole('button', { name: 'Sign in', exact: true }).click();
    };
    const homeOf = (till: Till) => till.page.getByLabel('Signed in');

    beforeAll(async () => {
        const till = await bed.open();
        await till.page.getByRole('button', { name: 'Install the demo shop' }).click();
        await till.page.getByRole('heading', { name: 'Demo accounts' }).waitFor();
        accounts = (await storeJson(bed.store, 'GET', '/v1/setup')).demo_accounts;
        expect(accounts.map((a) => a.role)).toEqual(['owner', 'manager', 'supervisor', 'cashier', 'cashier']);
        const offered = await till.page.getByRole('region', { name: 'Demo accounts' }).getByRole('button').allTextContents();
        expect(offered).toEqual(accounts.map((a) => `${a.name} ${a.role}`));
        await till.close();
    });

    it('a cashier signs in with badge and PIN and sees what a cashier may use', async () => {
        const till = await bed.open();
        const { page } = till;
        const cashier = account('101');
        await signInWithPin(page, '101', cashier.secret);
        await expect.poll(() => homeOf(till).textContent()).toBe(`${cashier.name} (Cashier)`);
        await expect.poll(() => page.getByLabel("This till's lane").textContent()).toBe('01');
        await expect.poll(() => page.getByLabel('Catalogue').textContent()).toMatch(/^20 items, fetched \d{1,2} [A-Z][a-z]{2} \d{4}, \d\d:\d\d$/);
        // Lane and role belong to those who may change the store's settings; the till's own
        // printer settings are open to everyone.
        await expect.poll(() => page.getByRole('button', { name: 'Lane', exact: true }).count()).toBe(0);
        // A cashier's menu holds the sale and the till's own printer settings, nothing of the store's.
        expect(await page.getByRole('navigation', { name: 'Menu' }).getByRole('button').allTextContents()).toEqual(['Sell', 'Shift', 'Returns', 'Customers', 'Documents', 'Settings']);
        const lines = (await till.record()).console.join('\n');
        expect(lines).toContain(`info auth.signed_in — ${cashier.name} (cashier) at lane 01`);
        expect(lines).not.toContain(cashier.secret);
        expect(till.problems).toEqual([]);
    });

    it('five wrong PINs lock the account, and the screen shows the store words for it', async () => {
        const till = await bed.open();
        const { page } = till;
        const cashier = account('102');
        const refusal = page.getByRole('alert').filter({ hasText: /do not match|locked/ });
        for (let attempt = 1; attempt <= 5; attempt++) {
            await signInWithPin(page, '102', '9090');
            await expect.poll(() => page.getByLabel('PIN', { exact: true }).inputValue()).toBe('');
            await expect.poll(() => refusal.textContent()).toBe(MISMATCH);
        }
        await signInWithPin(page, '102', cashier.secret);
        await expect
            .poll(() => refusal.textContent())
            .toBe(`${cashier.name} is locked after repeated failed attempts — a supervisor must unlock it`);
        await expect.poll(() => homeOf(till).count()).toBe(0);
    });

    it('signing out leaves the lane shift open', async () => {
        const cashier = await signInByApi('101');
        const opened = await storeJson(bed.store, 'POST', '/v1/shifts', {
            store_code: 'QBN',
            till_code: '01',
            cashier_name: cashier.display_name,
            opening_float_minor: 50000,
        }, cashier.token);
        const till = await bed.open();
        const { page } = till;
        await page.getByRole('button', { name: `${account('101').name}, cashier` }).click();
        await expect.poll(() => page.getByLabel('Shift').textContent()).toMatch(new RegExp(`^open since \\d\\d:\\d\\d, ${cashier.display_name}$`));
        const token = await page.evaluate(() => JSON.parse(localStorage.getItem('tarvenel.session')!).session.token as string);
        await page.getByRole('button', { name: 'Sign out' }).click();
        await page.getByRole('button', { name: 'Sign in', exact: true }).waitFor();
        expect(await page.evaluate(() => localStorage.getItem('tarvenel.session'))).toBeNull();
        // The store ended that session; the shift it left is still open on the lane.
        await expect(storeJson(bed.store, 'GET', '/v1/tills/QBN/01/open-shift', undefined, token)).rejects.toThrow(/answered 401/);
        const still = await storeJson(bed.store, 'GET', '/v1/tills/QBN/01/open-shift', undefined, cashier.token);
        expect(still.shift_id).toBe(opened.shift_id);
        expect((await till.record()).console.some((l) => l.endsWith(`info auth.signed_out — ${cashier.display_name}`))).toBe(true);
    });

    it('a session the store ended returns to sign-in, and signing in again goes back to the same screen', async () => {
        const till = await bed.open();
        const { page } = till;
        const owner = account('401');
        await page.getByRole('button', { name: `${owner.name}, owner` }).click();
        await expect.poll(() => homeOf(till).textContent()).toBe(`${owner.name} (Owner)`);
        const token = await page.evaluate(() => JSON.parse(localStorage.getItem('tarvenel.session')!).session.token as string);
        await storeJson(bed.store, 'POST', '/v1/auth/sign-out', undefined, token);
        await page.getByRole('button', { name: 'Lane', exact: true }).click();
        await page.getByRole('button', { name: 'Sign in', exact: true }).waitFor();
        await expect.poll(() => page.getByRole('alert').filter({ hasText: 'sign in to continue' }).count()).toBe(1);
        await page.getByRole('button', { name: `${owner.name}, owner` }).click();
        await page.getByRole('button', { name: 'Use this lane' }).waitFor();
        await expect.poll(() => page.getByLabel('Lane', { exact: true }).inputValue()).toBe('01');
    });

    it("a till using another machine's store has its lane chosen once, by someone who may", async () => {
        const remote = { connection: { url: bed.store.url, standalone: false, error: null } };
        let till = await bed.open(remote);
        let page = till.page;
        await page.getByText("this till's lane is chosen once, when an owner signs in here").waitFor();
        // A cashier cannot list the store's lanes; the store says why.
        await page.getByRole('button', { name: `${account('101').name}, cashier` }).click();
        await page.getByRole('alert').filter({ hasText: 'this needs permission to change store settings' }).waitFor();
        await page.getByRole('button', { name: 'Sign out' }).click();
        await page.getByRole('button', { name: `${account('401').name}, owner` }).click();
        await page.getByLabel('Lane', { exact: true }).selectOption('01');
        await page.getByRole('button', { name: 'Use this lane' }).click();
        await expect.poll(() => page.getByLabel("This till's lane").textContent()).toBe('01');
        // Kept by the till: after a restart a cashier signs in at that lane.
        await page.getByRole('button', { name: 'Sign out' }).click();
        till = await till.reopen();
        page = till.page;
        await page.getByText('Lane 01', { exact: true }).waitFor();
        await page.getByRole('button', { name: `${account('101').name}, cashier` }).click();
        await expect.poll(() => page.getByLabel("This till's lane").textContent()).toBe('01');
    });

    it('an approval is the store answer to a second person, refusals shown as they come', async () => {
        const cashier = await signInByApi('101');
        const till = await bed.open();
        const { page } = till;
        await page.getByRole('button', { name: 'Sign in', exact: true }).waitFor();
        await loadModule(page, 'test/web/support/approval-entry.tsx', 'Approving');
        await page.evaluate(
            ([url, c]) =>
                (window as any).Approving.mount(url, {
                    token: c.token,
                    expiresAt: c.expires_at,
                    user: { id: c.user_id, username: '101', displayName: c.display_name, roleCode: c.role_code, roleName: c.role_name },
                    permissions: ['sell', 'run_shift', 'issue_refund'],
                    storeCode: 'QBN',
                    tillCode: '01',
                }),
            [bed.store.url, cashier] as const,
        );
        const answer = () => page.evaluate(() => (window as any).Approving.answer() as unknown);

        // Rights that cannot be granted at a till are never asked for.
        await page.evaluate(() => (window as any).Approving.ask({ permission: 'manage_prices', action: 'Change a price' }));
        await expect.poll(answer).toBeNull();
        await expect.poll(() => page.getByRole('dialog').count()).toBe(0);

        await page.evaluate(() => (window as any).Approving.ask({ permission: 'void_line', action: 'Void line', subject: 'SUG1KG' }));
        const dialog = page.getByRole('dialog', { name: 'Void line: approval' });
        await dialog.waitFor();
        const supervisor = account('201');
        for (const { who, pin, reason, text } of [
            { who: supervisor.badge, pin: supervisor.secret, reason: '   ', text: 'approving void a line requires a reason' },
            { who: supervisor.badge, pin: '0000', reason: 'scanned twice', text: MISMATCH },
            { who: '101', pin: '0000', reason: 'scanned twice', text: 'an action cannot be approved by the person performing it' },
            // Locked by the wrong PINs at sign-in: approvals and sign-in share the count.
            { who: '102', pin: account('102').secret, reason: 'scanned twice', text: `${account('102').name} is locked after repeated failed attempts` },
        ]) {
            await dialog.getByLabel('Approver badge or username', { exact: true }).fill(who);
            await dialog.getByLabel('Approver PIN', { exact: true }).fill(pin);
            await dialog.getByLabel('Approval reason', { exact: true }).fill(reason);
            await dialog.getByRole('button', { name: 'Approve' }).click();
            await expect.poll(() => dialog.getByRole('alert').textContent()).toBe(text);
        }
        await dialog.getByLabel('Approver badge or username', { exact: true }).fill(supervisor.badge);
        await dialog.getByLabel('Approver PIN', { exact: true }).fill(supervisor.secret);
        await dialog.getByRole('button', { name: 'Approve' }).click();
        await expect.poll(answer).toMatchObject({ approved: true, approver_name: supervisor.name, reason: 'scanned twice' });
        await expect.poll(() => page.getByRole('dialog').count()).toBe(0);

        // The store wrote the one event; the till wrote none of its own.
        const owner = await signInByApi('401');
        const audit = await storeJson(bed.store, 'GET', '/v1/stores/QBN/audit?action=sale.line_voided', undefined, owner.token);
        expect(audit.rows).toHaveLength(1);
        expect(audit.rows[0]).toMatchObject({
            actor_name: cashier.display_name,
            approver_name: supervisor.name,
            reason: 'scanned twice',
            subject: 'SUG1KG',
            till_code: '01',
            detail: { permission: 'void_line' },
        });
    });
});
