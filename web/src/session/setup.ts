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
    state: 'unprovisioned' | 'ready';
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
