// The open shift of the till's lane, kept with the session (session.ts keeps and clears it with
// the sign-in; shift/shift.ts asks the store for it).

import { signal } from '@preact/signals';

export interface CurrentShift {
    shift_id: string;
    cashier_name: string;
    opened_at: string;
    opening_float_minor: bigint;
    currency: string;
}

// The open shift of the till's lane as the store last said (null: none open).
export const openShift = signal<CurrentShift | null>(null);
