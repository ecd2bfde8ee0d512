// The till's one outbox, sending with the signed-in session's client; src/outbox.ts starts it with
// what follows each kind of request once the store answers it.

import { api } from '../session/connection';
import { Outbox, indexedStorage } from '../store/outbox';

export const outbox = new Outbox({ storage: indexedStorage, client: () => api.value });

export const billsWaiting = () => outbox.state.value.entries.filter((e) => e.kind === 'bill').length;
