// The till's one outbox, sending with the signed-in session's client. Whoever queues a kind of
// request registers what happens once the store answers it (checkout.ts for bills).

import { effect } from '@preact/signals';
import { api, session } from '../session';
import { Outbox, indexedStorage } from '../store/outbox';

export const outbox = new Outbox({ storage: indexedStorage, client: () => api.value });

let started = false;

// Reads what an earlier run left and sends it; then sends again after every sign-in.
export function startOutbox(): void {
    if (started) return;
    started = true;
    void outbox.start();
    let token: string | null = session.peek()?.token ?? null;
    effect(() => {
        const next = session.value?.token ?? null;
        if (next && next !== token) outbox.kick();
        token = next;
    });
}

export const billsWaiting = () => outbox.state.value.entries.filter((e) => e.kind === 'bill').length;
