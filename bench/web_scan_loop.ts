// In the page, on the sale screen: codes entered in the scan field with Enter, each timed from the
// key to the painted frame that shows its new line (the animation frame's callbacks run before
// that frame's paint; a task queued from one runs after it). Baskets of up to 60 lines, held
// between (untimed). Bundled for a page of Chromium and for the till's own window.

// Resolves once the frame that shows the document as it is now has been painted; `framed` learns
// when that frame's callbacks ran.
export function nextPaint(framed?: (at: number) => void): Promise<number> {
    return new Promise((done) =>
        requestAnimationFrame(() => {
            framed?.(performance.now());
            const channel = new MessageChannel();
            channel.port1.onmessage = () => done(performance.now());
            channel.port2.postMessage(0);
        }),
    );
}

function waitFor<T>(find: () => T | null | undefined, what: string, limitMs = 120_000): Promise<T> {
    const end = performance.now() + limitMs;
    return new Promise((done, fail) => {
        const look = () => {
            const found = find();
            if (found) return done(found);
            if (performance.now() > end) return fail(new Error(`${what} did not show`));
            setTimeout(look, 50);
        };
        look();
    });
}

// A button by its own words, without the key hint it may show beside them.
const words = (b: HTMLButtonElement) =>
    [...b.childNodes]
        .filter((n) => !(n instanceof HTMLElement && n.tagName === 'KBD'))
        .map((n) => n.textContent ?? '')
        .join('')
        .trim();
const button = (name: string) => [...document.querySelectorAll('button')].find((b) => words(b) === name);

// From the till's home screen (a kept session taken up) to the sale screen; the start fetches,
// keeps and indexes the catalogue first, which at 300,000 items on a busy machine takes minutes.
export async function toSale(): Promise<void> {
    (await waitFor(() => button('Sell'), 'the Sell button', 600_000)).click();
    await waitFor(() => document.getElementById('sale-scan'), 'the scan field');
}

// `items` items coded as web_sale_bench_lib.ts's codeOf; the times of `scans` scans, in ms: to the
// painted frame, to the line in the document, and to that frame's callbacks.
export async function scanLoop(items: number, scans: number): Promise<{ painted: number[]; dom: number[]; frame: number[] }> {
    const code = (i: number) => String(6000000000000 + i * 2);
    const input = document.getElementById('sale-scan') as HTMLInputElement;
    // The lines' table is there while the basket holds a line (an empty basket shows the last sale
    // in its place).
    const basket = document.querySelector('section[aria-label="Basket"]')!;
    const count = () => (document.querySelector('table[aria-label="Lines"] tbody') as HTMLTableSectionElement | null)?.rows.length ?? 0;
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    const enter = (text: string) => {
        setValue.call(input, text);
        input.dispatchEvent(new Event('input', { bubbles: true }));
        input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    };
    // When the document first shows `rows` lines, and when that frame is painted.
    const shown = (rows: number) =>
        new Promise<{ dom: number; frame: number; paint: number }>((done) => {
            const reached = () => {
                const dom = performance.now();
                let frame = 0;
                void nextPaint((at) => (frame = at)).then((paint) => done({ dom, frame, paint }));
            };
            if (count() === rows) return reached();
            const seen = new MutationObserver(() => {
                if (count() !== rows) return;
                seen.disconnect();
                reached();
            });
            seen.observe(basket, { childList: true, subtree: true });
        });
    // The catalogue is in once a scan of its last item makes a line.
    for (let tries = 0; count() === 0; tries++) {
        if (tries > 1200) throw new Error('the catalogue never came in');
        enter(code(items - 1));
        await new Promise((r) => setTimeout(r, 100));
    }
    const BASKET = 60;
    const hold = button('Hold sale')!;
    const painted: number[] = [];
    const dom: number[] = [];
    const frame: number[] = [];
    let seed = 12345;
    let previous = '';
    for (let i = 0; i < scans; i++) {
        if (count() >= BASKET) {
            hold.click();
            await shown(0);
        }
        // The same item twice running adds to its line instead of making one: each scan here is
        // of another item than the one before.
        let next: string;
        do {
            seed = (seed * 1103515245 + 12345) % 2147483648;
            next = code(seed % items);
        } while (next === previous);
        previous = next;
        const before = count();
        const start = performance.now();
        enter(next);
        const at = await shown(before + 1);
        painted.push(at.paint - start);
        dom.push(at.dom - start);
        frame.push(at.frame - start);
    }
    return { painted, dom, frame };
}
