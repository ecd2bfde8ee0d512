// The page owns the function keys: none of them reaches the web view's own bindings (F5 would
// reload the till). F11 switches full screen; the others go to whichever screen registered them
// last. Function keys are written to the till's console, as they change what the till does.

import { useEffect, useRef } from 'preact/hooks';
import { logQuietly, toggleFullscreen } from './store/commands';
import { notify } from './ui/notices';
import { errorText } from './errors';

type KeyHandler = (event: KeyboardEvent) => void;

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
