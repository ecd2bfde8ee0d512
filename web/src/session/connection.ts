// Where the store server is and the client that speaks to it. The session (session.ts) sets the
// client up, with its token and what a 401 does; everything that talks to the store reads it here.

import { signal } from '@preact/signals';
import { StoreApi, StoreError } from '../store/api';
import type { StoreConnection } from '../store/commands';

export const connection = signal<StoreConnection | null>(null);
export const api = signal<StoreApi | null>(null);

// The client, once the till knows its store server.
export function storeClient(): StoreApi {
    const c = api.value;
    if (!c) throw new StoreError('unreachable', 'the till does not know its store server yet');
    return c;
}
