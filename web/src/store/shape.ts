// A light check of an answer's shape where it enters the till: the members its reader relies on
// are there with the kind of value it expects, so an answer of another shape (another program on
// the port, a store of another version) fails at once with a text, not later inside a screen.
// Amounts are bigint already (json.ts); a member marked with "?" may also be null.

import { StoreError } from './api';

type Kind = 'string' | 'number' | 'bigint' | 'boolean' | 'array' | 'object';
export type Shape = Record<string, Kind | `${Kind}?`>;

function holds(value: unknown, kind: Kind): boolean {
    if (kind === 'array') return Array.isArray(value);
    if (kind === 'object') return typeof value === 'object' && value !== null && !Array.isArray(value);
    return typeof value === kind;
}

// The value as T once its members fit the shape; the StoreError "unreadable" otherwise.
export function shaped<T>(value: unknown, what: string, shape: Shape): T {
    if (!holds(value, 'object')) throw new StoreError('unreadable', `the store's ${what} is not a record this till can read`);
    const record = value as Record<string, unknown>;
    for (const [name, expected] of Object.entries(shape)) {
        const nullable = expected.endsWith('?');
        const member = record[name];
        if (nullable && member === null) continue;
        if (!holds(member, (nullable ? expected.slice(0, -1) : expected) as Kind)) {
            throw new StoreError('unreadable', `the store's ${what} has no ${name} this till can read`);
        }
    }
    return value as T;
}
