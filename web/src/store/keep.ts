// Small records the till keeps in the web view's own storage (it lives under the till's data
// folders and survives a restart): the live session and the lane chosen for this till. Written
// with the exact JSON writer, so an amount in them stays a bigint.

import { parseJson, stringifyJson } from './json';

const PREFIX = 'tarvenel.';

function storage(): Storage | null {
    try {
        return window.localStorage;
    } catch {
        return null; // storage switched off: the till still works, it only forgets on a restart
    }
}

export function keep(name: string, value: unknown): void {
    try {
        storage()?.setItem(PREFIX + name, stringifyJson(value));
    } catch {
        // a full or refused storage only loses what a restart would have found
    }
}

export function kept<T>(name: string): T | null {
    const text = storage()?.getItem(PREFIX + name);
    if (!text) return null;
    try {
        return parseJson(text) as T;
    } catch {
        return null;
    }
}

export function forget(name: string): void {
    storage()?.removeItem(PREFIX + name);
}
