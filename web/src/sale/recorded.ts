// What follows a bill the outbox sent: once the store records it, the authority is told and the
// receipt drawn and printed; a refusal hands the basket back to be put right.

import type { StoreError } from '../store/api';
import { recordedBill, type RecordedBill } from '../store/bills';
import { logQuietly } from '../store/commands';
import type { KindHandler } from '../store/outbox';
import { banner, notify, withdraw } from '../ui/notices';
import type { ReceiptData } from '../receipt/receipt';
import { type Basket, newId } from './basket';
import { refusalInMoney } from './credit';
import { ASKING_AUTHORITY, followUp } from './followup';
import { hold } from './hold';
import { lastSale, updateLast } from './last_sale';
import { basket, replaceBasket } from './state';

// What a queued bill keeps for its follow-up: the basket it came from and its receipt.
export interface BillMeta {
    basket: Basket;
    receipt: ReceiptData;
}

// After the store recorded a bill: fiscalise it, draw its receipt, print it when the till prints
// by itself. Runs on its own; a failure is shown, never thrown at the outbox.
async function afterRecorded(clientRef: string, meta: BillMeta, recorded: RecordedBill): Promise<void> {
    updateLast(clientRef, { number: recorded.number, fiscal: ASKING_AUTHORITY });
    logQuietly('info', 'sale.recorded', `${recorded.number}${recorded.duplicate ? ' (already recorded)' : ''}`);
    const done = await followUp(meta.receipt, recorded.number, (fiscal) => updateLast(clientRef, { fiscal }));
    if (done.printed) {
        updateLast(clientRef, { printed: done.printed });
        if (!done.printed.ok && done.printed.error) notify(done.printed.error, 'error');
    }
}

// What follows a bill the outbox sent: the store's answer, or its refusal.
// A refusal stays in view while its basket waits to be put right, and goes once that basket is
// recorded: a later sale of it does not leave the old refusal standing beside it.
const refusalOf = (basketId: string) => `bill-refused:${basketId}`;

export const billFollowUp: KindHandler = {
    sent(entry, reply) {
        const meta = entry.meta as BillMeta;
        withdraw(refusalOf(meta.basket.id));
        void afterRecorded(entry.clientRef ?? '', meta, recordedBill(reply)).catch((error) => {
            logQuietly('error', 'sale.after_recorded', error instanceof Error ? error.message : String(error));
        });
    },
    refused(entry, error: StoreError) {
        const meta = entry.meta as BillMeta;
        const text = refusalInMoney(error.message, meta.receipt.currency);
        const clientRef = entry.clientRef ?? '';
        if (lastSale.value?.clientRef === clientRef) lastSale.value = null;
        // The basket comes back to be put right, or waits among the held ones if another is open.
        const again: Basket = { ...meta.basket, id: newId(), note: text };
        banner(refusalOf(again.id), text, 'error');
        if (basket.value.lines.length === 0) replaceBasket(again);
        else hold(again, `refused: ${text}`);
    },
};
