// The page owns the function keys: none of them reaches the web view's own bindings (F5 would
// reload the till). F11 switches full screen; the others go to whichever screen registered them
// last. Function keys are written to the till's console, as they change what the till does.

import { useEffect, useRef } from 'preact/hooks';
import { logQuietly, toggleFullscreen } from './store/commands';
import { notify } from './ui/notices';
import { errorText } from './errors';

type KeyHandler = (event: KeyboardEvent) => void;

// The keys of the counter, by what they do: the sale screen binds them, its buttons show them, and
// F1 shows them all.
export const SALE_KEYS = {
    help: 'F1',
    search: 'F2',
    quantity: 'F3',
    discount: 'F4',
    price: 'Shift+F4',
    hold: 'F6',
    recall: 'F7',
    voidLine: 'F8',
    cancelSale: 'F9',
    pay: 'F12',
    back: 'Escape',
} as const;

export type SaleKey = keyof typeof SALE_KEYS;

// The map as F1 shows it: the sale screen's keys by their number, then those of the pay dialog.
export const SALE_KEY_MAP: readonly { title: string; keys: readonly { key: string; does: string }[] }[] = [
    {
        title: 'Selling',
        keys: [
            { key: SALE_KEYS.help, does: 'These keys' },
            { key: SALE_KEYS.search, does: 'Search items by name' },
            { key: SALE_KEYS.quantity, does: 'Quantity of the line' },
            { key: SALE_KEYS.discount, does: 'Discount the line or the bill' },
            { key: SALE_KEYS.price, does: 'New price for the line' },
            { key: SALE_KEYS.hold, does: 'Hold the sale' },
            { key: SALE_KEYS.recall, does: 'Recall a held sale' },
            { key: SALE_KEYS.voidLine, does: 'Void the line' },
            { key: SALE_KEYS.cancelSale, does: 'Cancel the sale' },
            { key: SALE_KEYS.pay, does: 'Pay' },
            { key: 'Enter', does: 'Add the code in the scan field' },
            { key: '↑ ↓', does: 'Choose a line (in the scan field)' },
            { key: SALE_KEYS.back, does: 'Back: close a dialog, leave the search or quantity for the scan field' },
            { key: 'F11', does: 'Full screen' },
        ],
    },
    {
        title: 'Paying',
        keys: [
            { key: '↑ ↓', does: 'Payment method (in the amount or the customer)' },
            { key: '+', does: 'Add another tender (in the amount)' },
            { key: 'Enter', does: 'Complete the sale once paid; a card part adds it and the rest is cash' },
        ],
    },
];

// How a key is written on a button and in the map: "F4", "Shift+F4", "Esc" (the shift arrow is
// too small to read in the till's fonts).
export function keyLabel(name: string): string {
    if (name === 'Escape') return 'Esc';
    return name;
}

const handlers = new Map<string, KeyHandler[]>();

export function isFunctionKey(key: string): boolean {
    return /^F([1-9]|1[0-9]|2[0-4])$/.test(key);
}

// What a key press is called in handlers and the log: "F2", "Ctrl+F2", "Escape".
export function keyName(event: KeyboardEvent): string {
    const parts: string[] = [];
    if (event.ctrlKey) parts.push('Ctrl');
    if (event.altKey) parts.push('Alt');
    if (event.shiftKey && event.key.length > 1) parts.push('Shift');
    parts.push(event.key);
    return parts.join('+');
}

export function onKey(name: string, handler: KeyHandler): () => void {
    const list = handlers.get(name) ?? [];
    list.push(handler);
    handlers.set(name, list);
    return () => {
        const now = handlers.get(name) ?? [];
        const at = now.lastIndexOf(handler);
        if (at >= 0) now.splice(at, 1);
    };
}

// A screen's key while it is shown; the newest registration wins.
export function useKey(name: string, handler: KeyHandler): void {
    const latest = useRef(handler);
    latest.current = handler;
    useEffect(() => onKey(name, (event) => latest.current(event)), [name]);
}

export async function switchFullscreen(): Promise<void> {
    try {
        const now = await toggleFullscreen();
        logQuietly('info', 'window.fullscreen', now ? 'on' : 'off');
    } catch (error) {
        notify(errorText(error), 'error');
    }
}

function onKeyDown(event: KeyboardEvent): void {
    const name = keyName(event);
    const fn = isFunctionKey(event.key);
    if (fn) {
        event.preventDefault();
        logQuietly('info', 'key', name);
    }
    if (name === 'F11') {
        void switchFullscreen();
        return;
    }
    const list = handlers.get(name);
    const handler = list?.[list.length - 1];
    if (handler) {
        if (!fn) event.preventDefault();
        handler(event);
    }
}

let installed = false;

export function installKeys(target: Window = window): void {
    if (installed) return;
    installed = true;
    target.addEventListener('keydown', onKeyDown, { capture: true });
}
