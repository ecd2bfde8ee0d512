// Google Drive in the browser against a real store server that speaks to the project's fake of
// Google on loopback: connecting through the browser hand-off and the store's callback, the
// status the screen waits for, a copy by hand and Google's refusal of one, the Drive list, the
// Drive settings' refusals and disconnecting.

import type { Page, Route } from 'playwright-core';
import { beforeAll, describe, expect, it } from 'vitest';
import { useBed } from './support/bed';
import { fieldMessage, loadModule } from './support/page';
import { provisionDemo, storeJson, tillSession, type ProvisionedShop } from './support/store';

const EMAIL = 'owner.shop@example.com';

describe('the Google Drive screen', () => {
    const bed = useBed({ google: { email: EMAIL } });
    let shop: ProvisionedShop;
    let reader: string;
    let backup: string;
    beforeAll(async () => {
        shop = await provisionDemo(bed.store);
        reader = (await tillSession(bed.store, shop, 'owner')).token;
        backup = (await storeJson(bed.store, 'POST', `/v1/stores/${shop.store_code}/backups`, undefined, reader)).name;
    });

    // Google's consent page is never fetched: the window hands it to the system browser, and
    // here the test plays that browser. A navigation answered 204 leaves the page where it is.
    async function open(): Promise<{ page: Page; consents: string[] }> {
        const till = await bed.open();
        const consents: string[] = [];
        await till.page.route('https://accounts.google.com/**', (route: Route) => {
            consents.push(route.request().url());
            return route.fulfill({ status: 204 });
        });
        const signedIn = await tillSession(bed.store, shop, 'owner');
        await loadModule(till.page, 'test/web/support/app-entry.tsx', 'Till');
        await till.page.evaluate(([url, s]) => (window as any).Till.mount(url, true, s, 'drive'), [bed.store.url, signedIn] as const);
        await expect.poll(() => till.page.getByLabel('Set up on this store server').textContent()).toBe('yes');
        return { page: till.page, consents };
    }

    it('connects through the browser and waits until the store says so', async () => {
        const { page, consents } = await open();
        await expect.poll(() => page.getByLabel('Google account').textContent()).toBe('not connected');
        await page.getByRole('button', { name: 'Connect Google Drive' }).click();
        await expect.poll(() => consents.length).toBe(1);
        const consent = new URL(consents[0]!);
        expect(consent.pathname).toBe('/o/oauth2/v2/auth');
        expect(page.url()).toMatch(/\/index\.html$/);
        await expect.poll(() => page.getByRole('status').filter({ hasText: 'Waiting for the Google sign-in' }).count()).toBe(1);

        // The owner's browser comes back to the store server with Google's answer.
        const back = await fetch(`${bed.store.url}/v1/drive/callback?code=granted&state=${encodeURIComponent(consent.searchParams.get('state')!)}`);
        expect(await back.text()).toContain('Google Drive connected');
        await expect.poll(() => page.getByLabel('Google account').textContent()).toBe(EMAIL);
        await expect.poll(() => page.getByRole('status').filter({ hasText: 'Waiting for the Google sign-in' }).count()).toBe(0);
        // The policy's box takes the new status a render after the account line does.
        await expect.poll(() => page.getByLabel('Copy the nightly backup to Google Drive').isChecked()).toBe(true);
    });

    it("copies a backup, lists it in Drive, and shows Google's refusal of another as it came", async () => {
        const { page } = await open();
        await expect.poll(() => page.getByLabel('Google account').textContent()).toBe(EMAIL);
        await page.getByLabel('Backup to copy').selectOption(backup);
        await page.getByRole('button', { name: 'Copy to Google Drive' }).click();
        await expect.poll(() => page.getByRole('status').getByText(`${backup} is copied to Google Drive.`).count()).toBe(1);
        await expect.poll(() => page.getByLabel('Last copy').textContent()).toMatch(new RegExp(`^${backup}, \\d{1,2} [A-Z][a-z]{2} \\d{4}, \\d{2}:\\d{2}$`));
        const drive = page.getByRole('table', { name: 'Files in Google Drive' });
        await expect.poll(() => drive.getByRole('cell', { name: backup }).count()).toBe(1);

        bed.google.script('/upload/drive/v3/files', 403, '{"error":{"code":403,"message":"The user\'s Drive storage quota has been exceeded."}}');
        await page.getByRole('button', { name: 'Copy to Google Drive' }).click();
        const refusal = "Google Drive refused: The user's Drive storage quota has been exceeded. (403 Forbidden)";
        await expect.poll(() => page.getByRole('alert').getByText(refusal, { exact: true }).count()).toBe(2);
        await expect.poll(() => page.getByLabel('Last error').textContent()).toBe(refusal);
        // The earlier copy stays the last one.
        await expect.poll(() => page.getByLabel('Last copy').textContent()).toMatch(new RegExp(`^${backup}, `));
    });

    it("shows the store's refusal of how many copies Drive keeps on its field", async () => {
        const { page } = await open();
        const form = page.getByRole('form', { name: 'Drive settings' });
        for (const keep of ['0', '366']) {
            await form.getByLabel('Copies kept in Drive').fill(keep);
            await form.getByRole('button', { name: 'Save Drive settings' }).click();
            await expect.poll(() => form.getByRole('alert').allTextContents()).toEqual(['keep between 1 and 365 copies in Drive']);
            expect(await fieldMessage(page, 'Copies kept in Drive')).toBe('keep between 1 and 365 copies in Drive');
        }
    });

    it('disconnects, and will not switch the nightly copy on without an account', async () => {
        const { page } = await open();
        await expect.poll(() => page.getByLabel('Google account').textContent()).toBe(EMAIL);
        await page.getByRole('button', { name: 'Disconnect Google Drive' }).click();
        await page.getByRole('dialog', { name: 'Disconnect Google Drive' }).getByRole('button', { name: 'Disconnect' }).click();
        await expect.poll(() => page.getByLabel('Google account').textContent()).toBe('not connected');
        const status = await storeJson(bed.store, 'GET', `/v1/stores/${shop.store_code}/backups/drive`, undefined, reader);
        expect(status).toMatchObject({ connected: false, enabled: false, account_email: null });

        const form = page.getByRole('form', { name: 'Drive settings' });
        await form.getByLabel('Copy the nightly backup to Google Drive').check();
        await form.getByRole('button', { name: 'Save Drive settings' }).click();
        await expect.poll(() => form.getByRole('alert').allTextContents()).toEqual(['connect a Google account before switching the upload on']);
    });
});
