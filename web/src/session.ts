// What every screen shares: where the store server is, and the client that speaks to it.

import { signal } from '@preact/signals';
import { StoreApi } from './store/api';
import type { StoreConnection } from './store/commands';

export const connection = signal<StoreConnection | null>(null);
export const api = signal<StoreApi | null>(null);

export function connectStore(next: StoreConnection): StoreApi {
    connection.value = next;
    const client = new StoreApi(next.url);
    api.value = client;
    return client;
}
