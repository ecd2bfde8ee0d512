// The pages of the "Reports" entry reached as a person reaches them: through the home menu, or
// through the section's own navigation when one of its pages is already open.

import { expect } from 'vitest';
import type { Page } from 'playwright-core';

export async function openReportsPage(page: Page, name: string): Promise<void> {
    const nav = page.getByRole('navigation', { name: 'Reports' });
    await page.getByRole('navigation').first().waitFor();
    if ((await nav.count()) === 0) await page.getByRole('button', { name: 'Reports', exact: true }).click();
    await nav.getByRole('button', { name, exact: true }).click();
    await expect.poll(() => page.getByRole('heading', { level: 1 }).textContent()).toBe(name);
}
