// The start screen in the browser when it cannot move on: the shop start failed, or the store
// server does not answer (it keeps trying, and goes on once it answers); each with its way out,
// and the frame's keys, under the page policy.

import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { createConnection, createServer, type Socket } from 'node:net';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { useBed } from './support/bed';
import { fieldMessage } from './support/page';
import { freeLoopbackPort } from './support/store';

// A loopback port that starts to answer: every connection to it is carried to `target`.
async function forward(port: number, target: number): Promise<{ close(): Promise<void> }> {
    const open = new Set<Socket>();
    const server = createServer((inbound) => {
        const outbound = createConnection({ host: '127.0.0.1', port: target });
        for (const s of [inbound, outbound]) {
            open.add(s);
            s.on('close', () => open.delete(s));
            s.on('error', () => s.destroy());
        }
        inbound.pipe(outbound).pipe(inbound);
    });
    await new Promise<void>((done) => server.listen(port, '127.0.0.1', done));
    return {
        close: () =>
            new Promise<void>((done) => {
                for (const s of open) s.destroy();
                server.close(() => done());
            }),
    };
}

describe('the start screen', () => {
    const bed = useBed();

    it("a failed shop start is shown with its text and a way to another machine's store server", async () => {
        const till = await bed.open({ connection: { url: 'http://127.0.0.1:8787', standalone: true, error: 'port 8787 is already in use' } });
        const { page } = till;
        await page.getByRole('alert').filter({ hasText: 'The store server did not start: port 8787 is already in use' }).waitFor();
        expect(await page.getByRole('button', { name: 'Retry' }).count()).toBe(0);
        await page.getByRole('button', { name: "Use another machine's store server" }).click();
        await page.getByRole('main', { name: 'Shop role' }).waitFor();
        expect(await page.getByRole('radio', { name: "Use another machine's store server" }).isChecked()).toBe(true);
        expect(await page.getByLabel('Store server address', { exact: true }).count()).toBe(1);
        expect(till.problems).toEqual([]);
    });

    it('a malformed shop.json is shown, and the till waits until it is told to go on with its own shop', async () => {
        const warning = '/data/shop.json was not read (it is not well-formed JSON), so this till runs its own shop';
        const till = await bed.open({ connection: { url: bed.store.url, standalone: true, error: null, warning } });
        const { page } = till;
        await page.getByRole('alert').filter({ hasText: warning }).waitFor();
        const goOn = page.getByRole('button', { name: "Continue with this till's own shop" });
        await goOn.waitFor();
        expect(await page.getByRole('button', { name: 'Shop role' }).count()).toBe(1);
        await goOn.click();
        await expect.poll(() => page.getByRole('main', { name: 'Tarvenel' }).count()).toBe(0);
        expect(till.problems).toEqual([]);
    });

    // The page's clock stands still until the case moves it, so each try comes when the case says.
    async function unreachableTill(url: string) {
        const till = await bed.open({ connection: { url, standalone: false, error: null } }, { clock: 'stopped' });
        const { page } = till;
        const tries = async () => (await till.record()).calls.filter((c) => c.cmd === 'store_connection').length;
        // The screen's first effects wait for a frame.
        await page.clock.runFor(200);
        await expect.poll(() => page.getByLabel('Store server answers').textContent()).toBe(`cannot reach the store server at ${url}`);
        expect(await tries()).toBe(1);
        return { till, page, tries };
    }

    it('an unreachable store server is said so and tried again by itself, every 2 s and after half a minute every 5 s', async () => {
        const url = `http://127.0.0.1:${await freeLoopbackPort()}`;
        const { till, page, tries } = await unreachableTill(url);
        expect(await page.getByText('another machine').count()).toBe(1);
        const waited = async () => {
            const text = await page.getByLabel('Waiting for the store server').textContent();
            return Number(/^(\d+) s, trying again by itself$/.exec(text ?? '')?.[1]);
        };
        let count = 1;
        // Nothing until the interval is up, then one try (it fails at once: nothing listens). The
        // clock stops a millisecond past each try, so the time waited is known to the millisecond.
        const nextTry = async (interval: number) => {
            await page.clock.runFor(interval - 500);
            expect(await tries()).toBe(count);
            await page.clock.runFor(501);
            await expect.poll(tries).toBe(++count);
            // The text stays from the try before; the try has ended, and set the next one from the
            // clock's time then, once Retry is no longer busy. Moving the clock before that would
            // put the next try late.
            await expect.poll(() => page.getByRole('button', { name: 'Retry' }).isEnabled()).toBe(true);
            await expect.poll(() => page.getByLabel('Store server answers').textContent()).toBe(`cannot reach the store server at ${url}`);
        };
        // Fifteen tries 2 s apart fill the first half minute.
        while (count < 16) await nextTry(2000);
        await expect.poll(waited).toBeGreaterThanOrEqual(29);
        expect(await waited()).toBeLessThanOrEqual(30);
        await nextTry(5000);
        await nextTry(5000);
        await expect.poll(waited).toBeGreaterThanOrEqual(39);
        expect(await waited()).toBeLessThanOrEqual(40);
        expect(await page.getByRole('button', { name: 'Retry' }).count()).toBe(1);
        expect(till.problems).toEqual([]);
    });

    it('moves on by itself once the store server answers at its address', async () => {
        const port = await freeLoopbackPort();
        const { page, tries } = await unreachableTill(`http://127.0.0.1:${port}`);
        // The address starts to answer: the bed's store behind it.
        const forwarder = await forward(port, bed.store.port);
        try {
            await page.clock.runFor(2500);
            await expect.poll(tries).toBe(2);
            await page.getByRole('main', { name: 'Set up this shop' }).waitFor();
        } finally {
            await forwarder.close();
        }
    });

    it('Retry and F5 try again at once, without reloading; the role screen is a way out', async () => {
        const url = `http://127.0.0.1:${await freeLoopbackPort()}`;
        const { till, page, tries } = await unreachableTill(url);
        await page.getByRole('button', { name: 'Retry' }).click();
        await expect.poll(tries).toBe(2);
        await page.evaluate(() => ((window as unknown as { loadedOnce: boolean }).loadedOnce = true));
        await page.keyboard.press('F11');
        await page.keyboard.press('F5');
        await expect.poll(tries).toBe(3);
        const record = await till.record();
        expect(record.fullscreen).toBe(true);
        expect(record.calls.filter((c) => c.cmd === 'toggle_fullscreen')).toHaveLength(1);
        expect(record.console.some((line) => line.endsWith(' info key — F11'))).toBe(true);
        expect(record.console.some((line) => line.endsWith(` warn store.health — cannot reach the store server at ${url}`))).toBe(true);
        expect(await page.evaluate(() => (window as unknown as { loadedOnce?: boolean }).loadedOnce)).toBe(true);
        await page.getByRole('button', { name: 'Shop role' }).click();
        await page.getByRole('main', { name: 'Shop role' }).waitFor();
        // Gone from the start screen, the till tries no more.
        await page.clock.runFor(10_000);
        expect(await tries()).toBe(3);
        expect(till.problems).toEqual([]);
    });

    it('a restore cut short that could not be put back is said so, and the set-up is not offered', async () => {
        // What the store keeps when a restore ended before it was done and its safety copy did not
        // load at the next start either: the marker over a database without a shop.
        const marker = join(bed.store.dataDir, 'backups', 'restore-pending');
        mkdirSync(join(bed.store.dataDir, 'backups'), { recursive: true });
        writeFileSync(marker, 'tarvenel-QBN-20261217-101500-pre-restore.dump\n');
        try {
            const till = await bed.open();
            const { page } = till;
            await page.getByRole('alert').filter({ hasText: "A backup's restore was cut short and the shop could not be put back" }).waitFor();
            expect(await page.getByRole('main', { name: 'Set up this shop' }).count()).toBe(0);
            rmSync(marker);
            await page.getByRole('button', { name: 'Retry' }).click();
            await page.getByRole('main', { name: 'Set up this shop' }).waitFor();
            expect(till.problems).toEqual([]);
        } finally {
            rmSync(marker, { force: true });
        }
    });

    it('the role screen saves another machine only once it answers as a store server', async () => {
        const closed = `http://127.0.0.1:${await freeLoopbackPort()}`;
        const shops = [
            { name: 'Back office', url: closed },
            { name: 'Counter PC', url: bed.store.url },
        ];
        const till = await bed.open({
            connection: { url: closed, standalone: false, error: null },
            shops,
            probes: { [closed]: false, [bed.store.url]: true },
        });
        const { page } = till;
        await page.getByRole('button', { name: 'Shop role' }).click();
        await page.getByRole('radio', { name: "Use another machine's store server" }).check();
        const save = page.getByRole('button', { name: 'Save role' });
        expect(await save.isDisabled()).toBe(true);
        await page.getByRole('button', { name: 'Find shops' }).click();
        const found = page.getByRole('list', { name: 'Shops found' });
        await found.getByRole('button', { name: /^Back office/ }).click();
        await expect.poll(() => fieldMessage(page, 'Store server address')).toBe(`cannot reach the store server at ${closed}`);
        expect(await save.isDisabled()).toBe(true);
        await found.getByRole('button', { name: /^Counter PC/ }).click();
        await page.getByText(`${bed.store.url} answers as a Tarvenel store server`).waitFor();
        await save.click();
        await page.getByRole('alert').filter({ hasText: 'close Tarvenel and start it again to use Counter PC' }).waitFor();
        const record = await till.record();
        expect(record.calls.filter((c) => c.cmd === 'set_shop_role').map((c) => c.args)).toEqual([
            { role: { mode: 'remote', url: bed.store.url } },
        ]);
        expect(record.console.some((l) => l.endsWith(`info role.saved — the store server at ${bed.store.url}`))).toBe(true);
    });
});
