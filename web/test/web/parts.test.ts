// The shared back-office parts in a real browser: a long table puts only the rows in view in the
// page and follows the scroll and the keys, a long answer is shown before it is all read, typed
// amounts keep their text, a form puts the store's refusal on its field.

import { describe, expect, it } from 'vitest';
import { useBed } from './support/bed';
import { loadModule } from './support/page';
import type { Till } from './support/page';

const rowsInPage = (till: Till) =>
    till.page.evaluate(() => [...document.querySelectorAll('#parts .vtable__body [role="row"]')].map((r) => Number(r.getAttribute('aria-rowindex')) - 2));

describe('the shared parts', () => {
    const bed = useBed({ store: false });
    const open = async () => {
        const till = await bed.open();
        await loadModule(till.page, 'test/web/support/parts.tsx', 'Parts');
        return till;
    };

    it('puts only the rows in view of 20,000 in the page, at any scroll and key', async () => {
        const till = await open();
        const { page } = till;
        await page.evaluate(() => (window as any).Parts.mountTable(20000));
        const table = page.getByRole('table', { name: 'Rows' });
        await expect.poll(() => table.getAttribute('aria-rowcount')).toBe('20001');
        let shown = await rowsInPage(till);
        expect(shown[0]).toBe(0);
        expect(shown.length).toBeLessThan(30);

        // The scrollbar dragged to the middle: the rows there, and only a window of them.
        await page.evaluate(() => (document.querySelector('#parts .vtable__body')!.scrollTop = 10000 * 40));
        await expect.poll(async () => (await rowsInPage(till)).includes(10000)).toBe(true);
        shown = await rowsInPage(till);
        expect(shown.length).toBeLessThan(30);
        expect(await page.getByRole('row', { name: 'Row 10003' }).isVisible()).toBe(true);
        // A jump gives the rows it leaves to the rows it comes to: each shows its own row, at its
        // own place, after jumps both ways and steps either side.
        const ownRows = (name = 'Row') =>
            page.evaluate(
                (name) =>
                    [...document.querySelectorAll('#parts .vtable__body [role="row"]')].filter((r) => {
                        const n = Number(r.getAttribute('aria-rowindex')) - 2;
                        return r.textContent !== `${n}${name} ${n}` || (r as HTMLElement).style.top !== `${n * 40}px`;
                    }).length,
                name,
            );
        for (const row of [10000, 3000, 3001, 2998, 15000]) {
            await page.evaluate((top) => (document.querySelector('#parts .vtable__body')!.scrollTop = top), row * 40);
            await expect.poll(async () => (await rowsInPage(till)).includes(row + 1)).toBe(true);
            expect(await ownRows()).toBe(0);
        }
        // Once the jump's frame is drawn, the rows either side of the view come too.
        await expect.poll(() => rowsInPage(till)).toEqual(Array.from({ length: 14 }, (_, i) => 14998 + i));
        // Other rows in the same table show their own cells, not those of the rows they replace
        // at the same places.
        await page.evaluate(() => (document.querySelector('#parts .vtable__body')!.scrollTop = 0));
        await expect.poll(async () => (await rowsInPage(till))[0]).toBe(0);
        await page.evaluate(() => (window as any).Parts.renameRows(20000, 'Other'));
        await expect.poll(() => page.getByRole('row', { name: '0 Other 0', exact: true }).isVisible()).toBe(true);
        expect(await ownRows('Other')).toBe(0);
        await page.evaluate(() => (document.querySelector('#parts .vtable__body')!.scrollTop = 4 * 40));
        await expect.poll(async () => (await rowsInPage(till)).includes(15)).toBe(true);
        expect(await ownRows('Other')).toBe(0);
        await page.evaluate(() => (window as any).Parts.mountTable(20000));

        // The keys: End goes to the last row and shows it, Enter opens it, arrows move from there.
        await page.locator('#parts .vtable__body').focus();
        await page.keyboard.press('End');
        await expect.poll(() => page.getByRole('row', { name: 'Row 19999' }).isVisible()).toBe(true);
        await page.keyboard.press('ArrowUp');
        await page.keyboard.press('Enter');
        expect(await page.evaluate(() => (window as any).seen.opened)).toBe(19998);
        await page.keyboard.press('Home');
        await expect.poll(async () => (await rowsInPage(till))[0]).toBe(0);
        await page.getByRole('row', { name: '3 Row 3', exact: true }).click();
        expect(await page.evaluate(() => (window as any).seen.opened)).toBe(3);
        // (The start screen behind the parts asks a store that is not there; that is not theirs.)
        expect(till.problems.filter((p) => p.startsWith('page error'))).toEqual([]);
    });

    it('shows the first rows of a long answer at once and the rest as they are found', async () => {
        const till = await open();
        await till.page.evaluate(() => (window as any).Parts.mountAnswer(30000, false));
        const table = till.page.getByRole('table', { name: 'Rows' });
        await expect.poll(() => till.page.getByRole('row', { name: '0 Row 0', exact: true }).isVisible()).toBe(true);
        await expect.poll(() => table.getAttribute('aria-rowcount')).toBe('30001');
        await till.page.evaluate(() => (document.querySelector('#parts .vtable__body')!.scrollTop = 29990 * 40));
        await expect.poll(() => till.page.getByRole('row', { name: 'Row 29999' }).isVisible()).toBe(true);
    });

    it('says so when a long answer turns out cut, and keeps the rows before the cut', async () => {
        const till = await open();
        await till.page.evaluate(() => (window as any).Parts.mountAnswer(5000, true));
        await expect
            .poll(() => till.page.getByRole('alert').textContent())
            .toBe('the store server answered a list this till cannot read to its end');
        await expect.poll(() => till.page.getByRole('table', { name: 'Rows' }).getAttribute('aria-rowcount')).toBe('5001');
    });

    it('keeps the text typed while it hands out the exact value', async () => {
        const till = await open();
        const { page } = till;
        await page.evaluate(() => (window as any).Parts.mountInputs());
        const values = () => page.evaluate(() => (window as any).seen.values);
        await page.getByLabel('Price').pressSequentially('12.5');
        await expect.poll(() => page.getByLabel('Price').inputValue()).toBe('12.5');
        expect(await values()).toMatchObject({ money: '1250' });
        await page.getByLabel('Price').fill('12.345');
        await expect.poll(() => page.getByText('12.345 has more than 2 decimals').count()).toBe(1);
        expect(await values()).toMatchObject({ money: null });
        await page.getByLabel('Price').fill('-1');
        await expect.poll(() => page.getByText('the amount cannot be negative').count()).toBe(1);
        await expect.poll(() => page.getByLabel('Counted quantity').inputValue()).toBe('1.5');
        await page.getByLabel('Counted quantity').fill('0.125');
        await page.getByLabel('Percent off').fill('12.5%');
        expect(await values()).toEqual({ money: null, qty: '125', bps: '1250' });
        // A value set from outside rewrites the text; one that came back as typed does not.
        await page.getByRole('button', { name: 'Two' }).click();
        await expect.poll(() => page.getByLabel('Counted quantity').inputValue()).toBe('2');
    });

    it.each([
        { name: 'on the field the refusal names', answer: 'an item needs a SKU', field: 'SKU' },
        { name: 'above the form when it names none', answer: 'the store server could not complete the request', field: null },
    ])('shows the store refusal $name', async ({ answer, field }) => {
        const till = await open();
        const { page } = till;
        await page.evaluate((a) => (window as any).Parts.mountForm(a), answer);
        // The form's own check first: nothing is sent without a name.
        await page.getByRole('button', { name: 'Save' }).click();
        await expect.poll(() => page.getByLabel('Name').getAttribute('aria-invalid')).toBe('true');
        expect(await page.getByRole('alert').allTextContents()).toEqual(['enter a name']);
        await page.getByLabel('Name').fill('Cola');
        await page.getByRole('button', { name: 'Save' }).click();
        await expect.poll(() => page.getByRole('alert').allTextContents()).toEqual([answer]);
        if (field) {
            await expect.poll(() => page.getByLabel(field).getAttribute('aria-invalid')).toBe('true');
            await expect.poll(() => page.getByLabel(field).getAttribute('aria-describedby')).toBe(
                await page.getByText(answer).getAttribute('id'),
            );
            // Typing in the field takes its refusal away.
            await page.getByLabel(field).fill('COK15L');
            await expect.poll(() => page.getByRole('alert').count()).toBe(0);
        } else {
            await expect.poll(() => page.getByLabel('SKU').getAttribute('aria-invalid')).toBeNull();
            await expect.poll(() => page.locator('form .form__refusal').textContent()).toBe(answer);
        }
    });
});
