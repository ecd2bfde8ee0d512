// The back office and the reports at the till window's narrowest, 1180 px: every page keeps to
// the window's width (its menu wraps, a table too wide scrolls inside itself), and none has an
// accessibility finding of impact serious or critical.

import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { useBed } from './support/bed';
import { openBackOffice } from './support/backoffice';
import { audit, screenshot } from './support/layout';
import { provisionDemo } from './support/store';

// What sticks out past the window's right edge: the page itself, or one of its parts.
function overflow(page: Page): Promise<string[]> {
    return page.evaluate(() => {
        const out: string[] = [];
        const doc = document.documentElement;
        if (doc.scrollWidth > innerWidth) out.push(`the page is ${doc.scrollWidth} px wide`);
        for (const e of document.querySelectorAll('nav, table, [role="table"], [role="grid"], form, .vtable')) {
            const r = e.getBoundingClientRect();
            if (r.width > 0 && r.right > innerWidth + 0.5) out.push(`${e.tagName.toLowerCase()} ${e.getAttribute('aria-label') ?? e.className} ends at ${Math.round(r.right)}`);
        }
        return out;
    });
}

// Each page of a section's navigation in turn, once it has drawn what it read.
async function everyPage(page: Page, section: string, open: (name: string) => Promise<void>): Promise<void> {
    const nav = page.getByRole('navigation', { name: section });
    const names = (await nav.getByRole('button').allTextContents()).map((n) => n.trim()).filter((n) => n !== 'Home');
    expect(names.length).toBeGreaterThan(3);
    for (const name of names) {
        await open(name);
        await expect.poll(() => nav.getByRole('button', { name, exact: true }).getAttribute('aria-current')).toBe('page');
        await expect.poll(() => page.getByText('Loading…').count()).toBe(0);
        expect(await overflow(page), `${section}: ${name}`).toEqual([]);
        expect(await audit(page), `${section}: ${name}`).toEqual([]);
    }
}

describe('the back office at the window’s narrowest', () => {
    const bed = useBed();

    it('keeps every page of the back office and the reports to the width, audited', async () => {
        const shop = await provisionDemo(bed.store);
        const bo = await openBackOffice(bed, shop, 'owner', 'Items');
        const { page } = bo;
        await page.setViewportSize({ width: 1180, height: 720 });
        await everyPage(page, 'Back office', (name) => bo.goTo(name));
        await screenshot(page, 'office-last-page');

        await page.getByRole('navigation', { name: 'Back office' }).getByRole('button', { name: 'Home' }).click();
        await page.getByRole('navigation', { name: 'Menu' }).getByRole('button', { name: 'Reports', exact: true }).click();
        await everyPage(page, 'Reports', (name) => page.getByRole('navigation', { name: 'Reports' }).getByRole('button', { name, exact: true }).click());
    });
});
