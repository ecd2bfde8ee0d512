// The backups screen as the owner in the browser, against a real store server and the real dump
// and restore tools: taking, listing, the policy's refusals, uploading with its progress,
// downloading on a till of another machine, deleting, and restoring with the typed name.

import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, it } from 'vitest';
import { useBed } from './support/bed';
import { fieldMessage, loadModule, type Till } from './support/page';
import { provisionDemo, storeJson, tillSession, type ProvisionedShop } from './support/store';
import { scaled } from './support/limits';

interface Listed {
    name: string;
    kind: string;
    size_bytes: number;
}

describe('the backups screen', () => {
    const bed = useBed();
    let shop: ProvisionedShop;
    let reader: string; // the test's own session, apart from the page's
    beforeAll(async () => {
        shop = await provisionDemo(bed.store);
        reader = (await tillSession(bed.store, shop, 'owner')).token;
    });

    const listed = async () =>
        (await storeJson<{ files: Listed[] }>(bed.store, 'GET', `/v1/stores/${shop.store_code}/backups`, undefined, reader)).files;

    async function open(standalone = true): Promise<Till> {
        const till = await bed.open({ connection: { url: bed.store.url, standalone, error: null } });
        const signedIn = await tillSession(bed.store, shop, 'owner');
        await loadModule(till.page, 'test/web/support/app-entry.tsx', 'Till');
        await till.page.evaluate(
            ([url, standalone, s]) => (window as any).Till.mount(url, standalone, s, 'backups'),
            [bed.store.url, standalone, signedIn] as const,
        );
        // The overview runs the dump tool's version check each time: it takes a moment.
        await expect.poll(() => till.page.getByLabel('Backup folder').count(), { timeout: scaled(15_000) }).toBe(1);
        return till;
    }

    const rows = (page: Page) => page.getByRole('table', { name: 'Backup files' }).locator('tbody tr');
    const row = (page: Page, name: string) => rows(page).filter({ has: page.getByRole('cell', { name: new RegExp(`^${name.replace(/[.]/g, '\\.')}`) }) });

    async function takeOne(page: Page): Promise<string> {
        const before = new Set((await listed()).map((f) => f.name));
        await page.getByRole('button', { name: 'Take a backup now' }).click();
        await expect.poll(() => page.locator('tr[aria-current="true"]').count(), { timeout: scaled(30_000) }).toBe(1);
        const name = (await listed()).map((f) => f.name).find((n) => !before.has(n))!;
        expect(name).toMatch(new RegExp(`^tarvenel-${shop.store_code}-\\d{8}-\\d{6}-manual\\.dump$`));
        return name;
    }

    it('takes a backup now and lists it, marked as the new one', async () => {
        const till = await open();
        const { page } = till;
        const name = await takeOne(page);
        const fresh = page.locator('tr[aria-current="true"]');
        await expect.poll(() => fresh.getByRole('cell').first().textContent()).toBe(`${name} new`);
        await expect.poll(() => fresh.getByRole('cell').nth(1).textContent()).toBe('taken by hand');
        await expect.poll(() => page.getByLabel('Last taken').textContent()).not.toBe('never');
        // The store's own machine: the folder is shown, nothing is downloaded.
        await expect.poll(() => page.getByRole('button', { name: 'Download' }).count()).toBe(0);
        await expect.poll(() => page.getByText('on this machine: copy them from there').count()).toBe(1);
    });

    it("shows the store's refusals of a policy on their fields, and saves the one it takes", async () => {
        const till = await open();
        const form = till.page.getByRole('form', { name: 'Backup policy' });
        const cases = [
            { hour: '24', keep: '14', field: 'Hour of the nightly backup', text: 'the hour must be between 0 and 23' },
            { hour: '3', keep: '0', field: 'Backups kept', text: 'keep between 1 and 365 copies' },
            // Both wrong: the hour speaks.
            { hour: '-1', keep: '366', field: 'Hour of the nightly backup', text: 'the hour must be between 0 and 23' },
        ];
        for (const c of cases) {
            await form.getByLabel('Hour of the nightly backup').fill(c.hour);
            await form.getByLabel('Backups kept').fill(c.keep);
            await form.getByRole('button', { name: 'Save policy' }).click();
            await expect.poll(() => form.getByRole('alert').allTextContents()).toEqual([c.text]);
            expect(await fieldMessage(till.page, c.field)).toBe(c.text);
        }
        await form.getByLabel('Take a backup every night').uncheck();
        await form.getByLabel('Hour of the nightly backup').fill('3');
        await form.getByLabel('Backups kept').fill('7');
        await form.getByRole('button', { name: 'Save policy' }).click();
        await expect.poll(() => form.getByRole('status').textContent()).toBe('The backup policy is saved.');
        const overview = await storeJson(bed.store, 'GET', `/v1/stores/${shop.store_code}/backups`, undefined, reader);
        expect(overview.policy).toEqual({ enabled: false, hour: 3, keep: 7 });
    });

    it("uploads a file that is not a backup: the store's text, nothing added", async () => {
        const till = await open();
        const { page } = till;
        const before = await listed();
        const count = await rows(page).count();
        await page.getByLabel('Upload a backup').setInputFiles({ name: 'notes.dump', mimeType: 'application/octet-stream', buffer: Buffer.from('these are notes, not a dump') });
        await expect
            .poll(() => page.getByRole('alert').filter({ hasText: 'that is not a Tarvenel backup file' }).textContent())
            .toBe('that is not a Tarvenel backup file (it does not start with a PostgreSQL dump header)');
        expect(await listed()).toEqual(before);
        await expect.poll(() => rows(page).count()).toBe(count);
    });

    it('uploads a backup with its progress shown, then refuses the same name again', async () => {
        const till = await open();
        const { page } = till;
        // A slow line, so the progress can be seen on its way.
        const cdp = await page.context().newCDPSession(page);
        await cdp.send('Network.enable');
        await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: 256 * 1024 });
        const name = `tarvenel-${shop.store_code}-20250131-213005-nightly.dump`;
        const bytes = Buffer.concat([Buffer.from('PGDMP'), Buffer.alloc(512 * 1024, 7)]);
        await page.getByLabel('Upload a backup').setInputFiles({ name, mimeType: 'application/octet-stream', buffer: bytes });
        const bar = page.getByRole('progressbar', { name: 'Upload progress' });
        await expect.poll(async () => Number(await bar.getAttribute('value')), { timeout: scaled(15_000) }).toBeGreaterThan(0);
        expect(Number(await bar.getAttribute('value'))).toBeLessThan(bytes.length);
        await expect.poll(() => page.locator('tr[aria-current="true"]').count(), { timeout: scaled(30_000) }).toBe(1);
        await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
        await expect.poll(() => bar.count()).toBe(0);
        await expect.poll(() => row(page, name).getByRole('cell').nth(1).textContent()).toBe('nightly');
        expect((await listed()).find((f) => f.name === name)).toMatchObject({ kind: 'nightly', size_bytes: bytes.length });

        await page.getByLabel('Upload a backup').setInputFiles({ name, mimeType: 'application/octet-stream', buffer: bytes });
        await expect.poll(() => page.getByRole('alert').filter({ hasText: name }).textContent()).toBe(`${name} is already in the backup folder`);
    });

    it('downloads a backup to a till of another machine, byte for byte', async () => {
        const till = await open(false);
        const { page } = till;
        const file = (await listed()).find((f) => f.kind === 'manual')!;
        const [download] = await Promise.all([page.waitForEvent('download'), row(page, file.name).getByRole('button', { name: 'Download' }).click()]);
        expect(download.suggestedFilename()).toBe(file.name);
        const got = await new Promise<Buffer>(async (done, fail) => {
            const stream = await download.createReadStream();
            const parts: Buffer[] = [];
            stream.on('data', (c) => parts.push(c as Buffer));
            stream.on('end', () => done(Buffer.concat(parts)));
            stream.on('error', fail);
        });
        const direct = await fetch(`${bed.store.url}/v1/stores/${shop.store_code}/backups/${file.name}`, { headers: { Authorization: `Bearer ${reader}` } });
        expect(got.equals(Buffer.from(await direct.arrayBuffer()))).toBe(true);
        expect(got.subarray(0, 5).toString()).toBe('PGDMP');
    });

    it('deletes a backup once it is confirmed', async () => {
        const till = await open();
        const { page } = till;
        const name = await takeOne(page);
        await row(page, name).getByRole('button', { name: 'Delete' }).click();
        const dialog = page.getByRole('dialog', { name: 'Delete a backup' });
        await dialog.getByRole('button', { name: 'Cancel' }).click();
        expect((await listed()).some((f) => f.name === name)).toBe(true);
        await row(page, name).getByRole('button', { name: 'Delete' }).click();
        await dialog.getByRole('button', { name: 'Delete' }).click();
        await expect.poll(() => row(page, name).count(), { timeout: scaled(15_000) }).toBe(0);
        expect((await listed()).some((f) => f.name === name)).toBe(false);
    });

    // A file that starts like a dump and is none: the store puts the shop back and says so.
    it('puts the shop back as it was when a restore fails, and says so', async () => {
        const till = await open();
        const { page } = till;
        const broken = `tarvenel-${shop.store_code}-20240101-120000-uploaded.dump`;
        await page.getByLabel('Upload a backup').setInputFiles({
            name: broken,
            mimeType: 'application/octet-stream',
            buffer: Buffer.concat([Buffer.from('PGDMP'), Buffer.alloc(64, 1)]),
        });
        await expect.poll(() => row(page, broken).count(), { timeout: scaled(30_000) }).toBe(1);
        await row(page, broken).getByRole('button', { name: 'Restore' }).click();
        const refused = page.getByRole('dialog', { name: `Restore ${broken}` });
        await refused.getByLabel("Type the backup's name to confirm").fill(broken);
        await refused.getByRole('button', { name: 'Restore' }).click();
        await expect.poll(() => refused.getByRole('alert').textContent(), { timeout: scaled(60_000) }).toMatch(
            /^pg_restore failed: .+\. Nothing changed: the database was put back as it was\.$/s,
        );
        expect((await page.evaluate(() => (window as any).Till.where())).signedIn).toBe(true);
        await refused.getByRole('button', { name: 'Cancel' }).click();
    });

    it('restores only with the name typed out, then the till signs in again on the restored shop', async () => {
        const till = await open();
        const { page } = till;
        const name = await takeOne(page);
        const fetched: string[] = [];
        page.on('request', (r) => {
            if (r.url().endsWith(`/v1/stores/${shop.store_code}/bootstrap`)) fetched.push(r.url());
        });

        await row(page, name).getByRole('button', { name: 'Restore' }).click();
        const dialog = page.getByRole('dialog', { name: `Restore ${name}` });
        const confirm = dialog.getByLabel("Type the backup's name to confirm");
        await confirm.fill(name.toUpperCase());
        await dialog.getByRole('button', { name: 'Restore' }).click();
        await expect.poll(() => dialog.getByRole('alert').textContent()).toBe('type the name of the backup to confirm the restore');
        expect((await page.evaluate(() => (window as any).Till.where())).signedIn).toBe(true);
        const safeties = (await listed()).filter((f) => f.kind === 'pre-restore').length;

        await confirm.fill(`  ${name}\n`);
        await dialog.getByRole('button', { name: 'Restore' }).click();
        await expect.poll(() => page.evaluate(() => (window as any).Till.where().screen), { timeout: scaled(60_000) }).toBe('sign-in');
        const after = await page.evaluate(() => (window as any).Till.where());
        expect(after.signedIn).toBe(false);
        const kept = (await listed()).filter((f) => f.kind === 'pre-restore');
        expect(kept).toHaveLength(safeties + 1);
        const safety = kept[0];
        const told = `${name} is restored. The shop as it was before is kept in ${safety!.name}. Sign in again.`;
        await expect.poll(() => page.getByRole('status').getByText(told, { exact: true }).count()).toBe(1);
        await expect.poll(() => fetched.length).toBeGreaterThan(0);
        await expect.poll(() => page.evaluate(() => (window as any).Till.where().bootstrapAt)).not.toBeNull();
    });
});
