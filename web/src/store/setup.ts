// The store's set-up: whether its database holds a shop (and the demo's accounts when it is the
// demo), and the two ways of laying one out.

import type { StoreApi } from './api';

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

// The shop a fresh set-up laid out.
export interface Provisioned {
    store_code: string;
    store_name: string;
    till_code: string;
}

export function readSetup(client: StoreApi): Promise<SetupState> {
    return client.get<SetupState>('/v1/setup');
}

// A set-up writes a whole shop in one go (its staff, and for the demo its catalogue and stock): on
// a slow or busy machine it takes longer than an ordinary request is given, and it is done once.
const SETUP_TIMEOUT_MS = 120_000;

export function provisionShop(client: StoreApi, body: unknown): Promise<Provisioned> {
    return client.post<Provisioned>('/v1/setup/fresh', body, { timeoutMs: SETUP_TIMEOUT_MS });
}

export function provisionDemoShop(client: StoreApi): Promise<void> {
    return client.post('/v1/setup/demo', undefined, { timeoutMs: SETUP_TIMEOUT_MS });
}
