// How a screen sits in the window: the till's window sizes, whether the page scrolls, controls
// that lie over one another or are smaller than a finger, whether a control is in view; the
// accessibility audit (axe-core, run in the page by the driver); and the screenshots a person
// looks at, kept in the build tree.

import { mkdirSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Locator, Page } from 'playwright-core';
import { expect } from 'vitest';
import { DIST } from './page';

// The till window's range: its smallest inner size, a common laptop screen, a full-HD screen.
export const TILL_SIZES = [
    { width: 1180, height: 720 },
    { width: 1366, height: 768 },
    { width: 1920, height: 1080 },
] as const;

export interface Geometry {
    // The document is taller or wider than the window: the page itself scrolls.
    pageScrolls: string | null;
    // Controls that cover part of one another, by their names.
    overlaps: string[];
    // Controls under 44 × 44 px.
    small: string[];
}

// The controls a person can press or type into on the screen as shown (inside the top dialog when
// one is open), each with the part of it that is not clipped by a pane that scrolls.
export async function geometry(page: Page, minimum = 44): Promise<Geometry> {
    return page.evaluate((min) => {
        const doc = document.documentElement;
        const pageScrolls =
            doc.scrollHeight > innerHeight || doc.scrollWidth > innerWidth
                ? `the page is ${doc.scrollWidth}×${doc.scrollHeight} in a window of ${innerWidth}×${innerHeight}`
                : null;
        const dialogs = [...document.querySelectorAll('dialog[open]')];
        const scope: ParentNode = dialogs.length ? dialogs[dialogs.length - 1]! : document;
        const name = (e: Element): string => {
            const labelled = e.getAttribute('aria-label');
            if (labelled) return labelled;
            const labels = (e as HTMLInputElement).labels;
            if (labels && labels.length) return labels[0]!.textContent!.trim();
            return `${e.tagName.toLowerCase()} "${(e.textContent ?? '').trim().slice(0, 40)}"`;
        };
        // The rectangle of an element left after every ancestor that clips its overflow.
        const shown = (e: Element): DOMRect | null => {
            let r = e.getBoundingClientRect();
            let left = r.left, top = r.top, right = r.right, bottom = r.bottom;
            for (let p = e.parentElement; p; p = p.parentElement) {
                const style = getComputedStyle(p);
                if (style.overflowX !== 'visible' || style.overflowY !== 'visible') {
                    const c = p.getBoundingClientRect();
                    left = Math.max(left, c.left);
                    top = Math.max(top, c.top);
                    right = Math.min(right, c.right);
                    bottom = Math.min(bottom, c.bottom);
                }
            }
            left = Math.max(left, 0);
            top = Math.max(top, 0);
            right = Math.min(right, innerWidth);
            bottom = Math.min(bottom, innerHeight);
            if (right - left < 1 || bottom - top < 1) return null;
            r = new DOMRect(left, top, right - left, bottom - top);
            return r;
        };
        const selector = 'button, input, select, textarea, a[href], [role="tab"], [role="button"], summary';
        const controls: { el: Element; name: string; target: DOMRect; seen: DOMRect }[] = [];
        for (const el of scope.querySelectorAll(selector)) {
            if ((el as HTMLElement).closest('[hidden], [inert]')) continue;
            const style = getComputedStyle(el);
            if (style.visibility === 'hidden' || style.display === 'none') continue;
            // A box or a choice inside its label is pressed by its label.
            const type = (el as HTMLInputElement).type;
            const target = (type === 'checkbox' || type === 'radio') && el.closest('label') ? el.closest('label')! : el;
            const seen = shown(target);
            if (!seen) continue;
            controls.push({ el, name: name(el), target: target.getBoundingClientRect(), seen });
        }
        const small = controls
            .filter((c) => c.target.width < min - 0.5 || c.target.height < min - 0.5)
            .map((c) => `${c.name} (${Math.round(c.target.width)}×${Math.round(c.target.height)})`);
        const overlaps: string[] = [];
        for (let i = 0; i < controls.length; i++) {
            for (let j = i + 1; j < controls.length; j++) {
                const a = controls[i]!, b = controls[j]!;
                if (a.el.contains(b.el) || b.el.contains(a.el)) continue;
                const w = Math.min(a.seen.right, b.seen.right) - Math.max(a.seen.left, b.seen.left);
                const h = Math.min(a.seen.bottom, b.seen.bottom) - Math.max(a.seen.top, b.seen.top);
                if (w > 1 && h > 1) overlaps.push(`${a.name} over ${b.name}`);
            }
        }
        return { pageScrolls, overlaps, small };
    }, minimum);
}

// Whether the whole of the element is inside the window and not clipped away by a pane.
export async function inView(locator: Locator): Promise<boolean> {
    return locator.evaluate((e) => {
        const r = e.getBoundingClientRect();
        if (r.width === 0 || r.height === 0) return false;
        if (r.left < 0 || r.top < 0 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5) return false;
        for (let p = e.parentElement; p; p = p.parentElement) {
            const style = getComputedStyle(p);
            if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
            const c = p.getBoundingClientRect();
            if (r.left < c.left - 0.5 || r.top < c.top - 0.5 || r.right > c.right + 0.5 || r.bottom > c.bottom + 0.5) return false;
        }
        return true;
    });
}

const AXE = readFileSync(resolve(__dirname, '../../../node_modules/axe-core/axe.min.js'), 'utf8');

// The audit's findings of impact serious or critical, one line each, on the page as it stands.
export async function audit(page: Page): Promise<string[]> {
    // The page's policy refuses an added script; the driver runs it.
    if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(AXE);
    return page.evaluate(async () => {
        const axe = (window as unknown as { axe: any }).axe;
        const result = await axe.run(document, { resultTypes: ['violations'] });
        return (result.violations as any[])
            .filter((v) => v.impact === 'serious' || v.impact === 'critical')
            .map((v) => `${v.id} (${v.impact}): ${v.help}: ${v.nodes.slice(0, 4).map((n: any) => `${n.target.join(' ')} ${n.failureSummary ?? ''}`.trim()).join(' | ')}`);
    });
}

export const SCREENSHOTS = resolve(DIST, '../screenshots');

// A picture of the window as it is, under the build tree (never committed).
export async function screenshot(page: Page, name: string): Promise<string> {
    mkdirSync(SCREENSHOTS, { recursive: true });
    const file = resolve(SCREENSHOTS, `${name}.png`);
    await page.screenshot({ path: file });
    return file;
}

// The screen as it stands, at every size of the range: what must be in view is, the rest fits.
export async function fitsEverySize(page: Page, what: string, mustSee: (page: Page) => ReturnType<Page['getByLabel']>[]): Promise<void> {
    for (const size of TILL_SIZES) {
        await page.setViewportSize(size);
        const at = `${what} at ${size.width}×${size.height}`;
        const g = await geometry(page);
        expect(g.pageScrolls, at).toBeNull();
        expect(g.overlaps, at).toEqual([]);
        expect(g.small, at).toEqual([]);
        for (const locator of mustSee(page)) expect(await inView(locator), `${at}: ${locator}`).toBe(true);
    }
    await page.setViewportSize({ width: 1366, height: 768 });
}

export const saleEssentials = (page: Page) => [
    page.getByLabel('Scan or type a code'),
    page.getByLabel('Total', { exact: true }),
    page.getByRole('button', { name: 'Pay' }),
];
