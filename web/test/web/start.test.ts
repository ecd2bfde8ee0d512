// The start screen in the browser: where the store server is, whether it answers, and the
// frame's keys, all under the till's page policy.

import { describe, expect, it } from 'vitest';
import { useBed } from './support/bed';
import { freeLoopbackPort } from './support/store';

describe('the start screen', () => {
    const bed = useBed();

    it('shows the store server and that it answers', async () => {
        const till = await bed.open();
        const { page } = till;
        await expect.poll(() => page.getByLabel('Store server answers').textContent()).toBe('yes');
        expect(await page.getByLabel('Store server address').textContent()).toBe(bed.store.url);
        expect(await page.getByText('this machine').count()).toBe(1);
        const calls = (await till.record()).calls.map((c) => c.cmd);
        expect(calls).toContain('store_connection');
        expect(till.problems).toEqual([]);
    });

    it.each([
        {
            name: 'a failed shop start is shown with its text',
            connection: (url: string) => ({ url, standalone: true, error: 'port 8787 is already in use' }),
            text: 'The store server did not start: port 8787 is already in use',
        },
    ])('$name', async ({ connection, text }) => {
        const till = await bed.open({ connection: connection(bed.store.url) });
        await expect.poll(() => till.page.getByRole('alert').filter({ hasText: text }).count()).toBe(1);
    });

    it('says when the store server cannot be reached', async () => {
        const url = `http://127.0.0.1:${await freeLoopbackPort()}`;
        const till = await bed.open({ connection: { url, standalone: false, error: null } });
        await expect
            .poll(() => till.page.getByLabel('Store server answers').textContent())
            .toBe(`cannot reach the store server at ${url}`);
        expect(await till.page.getByText('another machine').count()).toBe(1);
    });

    it('owns the function keys: F11 switches full screen, F5 checks again without reloading', async () => {
        const till = await bed.open();
        const { page } = till;
        await expect.poll(() => page.getByLabel('Store server answers').textContent()).toBe('yes');
        await page.evaluate(() => ((window as unknown as { loadedOnce: boolean }).loadedOnce = true));
        await page.keyboard.press('F11');
        await page.keyboard.press('F5');
        await expect.poll(async () => (await till.record()).calls.filter((c) => c.cmd === 'store_connection').length).toBe(2);
        const record = await till.record();
        expect(record.fullscreen).toBe(true);
        expect(record.calls.filter((c) => c.cmd === 'toggle_fullscreen')).toHaveLength(1);
        expect(record.console.some((line) => line.endsWith(' info key — F11'))).toBe(true);
        expect(await page.evaluate(() => (window as unknown as { loadedOnce?: boolean }).loadedOnce)).toBe(true);
    });
});
