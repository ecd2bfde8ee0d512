// Search and filters kept in the route's parameters: the screen shows what its parameters say,
// so a list comes back as it was left when a person returns to it from a record.

import { useEffect, useState } from 'preact/hooks';
import { go, route } from '../router';

export type QueryPatch = Record<string, string | boolean | null | undefined>;

// The route's parameters with a patch applied: an empty text, false or null removes a parameter,
// true is kept as "1".
export function patchParams(params: Record<string, string>, patch: QueryPatch): Record<string, string> {
    const next = { ...params };
    for (const [key, value] of Object.entries(patch)) {
        if (value === null || value === undefined || value === false || value === '') delete next[key];
        else next[key] = value === true ? '1' : value;
    }
    return next;
}

export function setQuery(patch: QueryPatch): void {
    const now = route.value;
    go(now.screen, patchParams(now.params, patch));
}

// The current screen's parameters; reading them makes the component follow them.
export function useQuery(): Record<string, string> {
    return route.value.params;
}

export function flag(params: Record<string, string>, name: string): boolean {
    return params[name] === '1';
}

// A value that follows `value` once it has stood still for `ms`: what a search sends while a
// person is still typing.
export function useSettled<T>(value: T, ms = 250): T {
    const [settled, setSettled] = useState(value);
    useEffect(() => {
        if (Object.is(value, settled)) return;
        const timer = setTimeout(() => setSettled(value), ms);
        return () => clearTimeout(timer);
    }, [value, ms]);
    return settled;
}
