// The till's outbox started, with what follows each kind of request it sends once the store
// answers: a bill's receipt and fiscal step, a credit note's. The print-log, audit and printer
// reports need nothing after their answer.

import { effect } from '@preact/signals';
import { creditNoteFollowUp } from './returns/refund';
import { billFollowUp } from './sale/recorded';
import { outbox } from './sale/queue';
import { session } from './session/session';

let started = false;

// Reads what an earlier run left and sends it; then sends again after every sign-in.
export function startOutbox(): void {
    if (started) return;
    started = true;
    outbox.handle('bill', billFollowUp);
    outbox.handle('credit_note', creditNoteFollowUp);
    void outbox.start();
    let token: string | null = session.peek()?.token ?? null;
    effect(() => {
        const next = session.value?.token ?? null;
        if (next && next !== token) outbox.kick();
        token = next;
    });
}

