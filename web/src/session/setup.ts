// The store's set-up state: whether its database holds a shop, which, and the demo's accounts.

import { signal } from '@preact/signals';
import { logQuietly } from '../store/commands';
import { readSetup, type SetupState } from '../store/setup';
import { storeClient } from './connection';

export const setup = signal<SetupState | null>(null);

export async function loadSetup(): Promise<SetupState> {
    const state = await readSetup(storeClient());
    setup.value = state;
    logQuietly('info', 'store.setup', state.state === 'ready' ? `ready: ${state.store_code}` : state.state);
    return state;
}
