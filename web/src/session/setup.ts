// The store's set-up state: whether its database holds a shop, which, and the demo's accounts.

import { signal } from '@preact/signals';
import { logQuietly } from '../store/commands';
import { storeClient } from './connection';

export interface DemoAccount {
    username: string;
    badge: string;
    name: string;
    role: string;
    secret: string;
}

export interface SetupState {
    // restore_pending: the database holds no shop because a restore was cut short and its safety
    // copy could not be put back; nobody may set up a new shop over it.
    state: 'unprovisioned' | 'restore_pending' | 'ready';
    store_code: string | null;
    store_name: string | null;
    till_code: string | null;
    demo: boolean;
    demo_accounts: DemoAccount[];
}

export const setup = signal<SetupState | null>(null);

export async function loadSetup(): Promise<SetupState> {
    const state = await storeClient().get<SetupState>('/v1/setup');
    setup.value = state;
    logQuietly('info', 'store.setup', state.state === 'ready' ? `ready: ${state.store_code}` : state.state);
    return state;
}
