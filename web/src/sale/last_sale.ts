// The sale just completed, as the sale screen shows it: its change, then its number, what the
// authority said and whether its receipt printed, as each comes.

import { signal } from '@preact/signals';
import { lastReceipt, printDrawn, type PrintOutcome } from './printing';

export interface LastSale {
    clientRef: string;
    payable_minor: bigint;
    change_minor: bigint;
    currency: string;
    number: string | null;
    fiscal: string | null; // what the screen says of fiscalisation
    printed: PrintOutcome | null;
}

export const lastSale = signal<LastSale | null>(null);

export function updateLast(clientRef: string, patch: Partial<LastSale>): void {
    const last = lastSale.value;
    if (last && last.clientRef === clientRef) lastSale.value = { ...last, ...patch };
}

// The receipt of the last sale, printed because the cashier pressed Print.
export async function printLastReceipt(): Promise<PrintOutcome | null> {
    const current = lastReceipt.value;
    if (!current) return null;
    const printed = await printDrawn(current, 'receipt');
    const last = lastSale.value;
    if (last && last.number === current.data.number) lastSale.value = { ...last, printed };
    return printed;
}
