// Issuing a credit note for goods brought back: the right to refund (IssueRefund or a second
// person's approval), the return window (an older bill needs RefundOutsideWindow and a reason),
// the credit note built by the engine's share rule, then the outbox, which sends it as it sends a
// bill. Once recorded it is fiscalised, drawn as "CREDIT NOTE" and printed like a receipt.

import { signal } from '@preact/signals';
import { fiscalYear, localDate } from '../pricing/rules';
import { bootstrap } from '../catalogue/catalogue';
import { can, session } from '../session/session';
import { openShift } from '../session/open_shift';
import { ASKING_AUTHORITY, followUp } from '../sale/followup';
import { recordAudit } from '../sale/audit';
import { outbox } from '../sale/queue';
import { loadEngine } from '../sale/state';
import { newId } from '../sale/basket';
import type { StoreError } from '../store/api';
import { logQuietly } from '../store/commands';
import type { BillDetail, ReturnableBill } from '../store/documents';
import { recordedBill, type BillBody } from '../store/bills';
import type { KindHandler, OutboxEntry } from '../store/outbox';
import { askText } from '../ui/Ask';
import { requestApproval } from '../session/Approval';
import { formatMoney } from '../ui/money';
import { notify } from '../ui/notices';
import { receiptOf, type ReceiptData } from '../receipt/receipt';
import { draftCreditNote, outsideWindow, RETURN_WINDOW_DAYS, type RefundMethod, type ReturnChoice } from './credit';

// The credit note just issued, for the screen: its refund, then its number or the refusal.
export interface LastRefund {
    clientRef: string;
    reverses: string;
    payable_minor: bigint;
    currency: string;
    number: string | null;
    fiscal: string | null;
    refused: string | null;
}

export const lastRefund = signal<LastRefund | null>(null);

interface RefundMeta {
    receipt: ReceiptData;
    reverses: string;
    // What each original line takes back, so a second return before this one is recorded counts it.
    taken: { line_no: number; qty_milli: string }[];
}

// Quantities of this bill's lines in credit notes still waiting in the outbox.
export function waitingReturns(number: string, entries: readonly OutboxEntry[] = outbox.state.value.entries): Map<number, bigint> {
    const out = new Map<number, bigint>();
    for (const e of entries) {
        if (e.kind !== 'credit_note') continue;
        const meta = e.meta as RefundMeta | null;
        if (!meta || meta.reverses !== number) continue;
        for (const t of meta.taken) out.set(t.line_no, (out.get(t.line_no) ?? 0n) + BigInt(t.qty_milli));
    }
    return out;
}

// The refund's permissions: true when it may go ahead. A holder of RefundOutsideWindow gives the
// reason and the till records the event; otherwise the approval records it.
async function authorise(bill: ReturnableBill, subject: string): Promise<boolean> {
    if (!can('issue_refund')) {
        if (!(await requestApproval({ permission: 'issue_refund', action: 'Refund', subject: bill.number }))) return false;
    } else {
        await recordAudit('sale.refund_issued', bill.number, null, { refund: subject });
    }
    if (!outsideWindow(bill.issued_at)) return true;
    const action = `Refund outside the ${RETURN_WINDOW_DAYS}-day return window`;
    if (!can('refund_outside_window')) {
        return (await requestApproval({ permission: 'refund_outside_window', action, reasonRequired: true, subject: bill.number })) !== null;
    }
    const reason = await askText({ title: action, message: subject, label: 'Reason', confirmLabel: 'Refund', required: true });
    if (reason === null) return false;
    await recordAudit('sale.refund_outside_window', bill.number, reason);
    return true;
}

// Null when the refund was not authorised; throws a text for the cashier when it cannot be made.
export async function issueRefund(bill: ReturnableBill, detail: BillDetail, choices: readonly ReturnChoice[], method: RefundMethod): Promise<LastRefund | null> {
    const s = session.value;
    const feed = bootstrap.value?.feed.catalogue;
    if (!s?.tillCode) throw new Error('sign in at a lane to refund');
    if (!feed) throw new Error('the till has no catalogue from its store yet');
    const engine = await loadEngine();
    const discounts = new Map(detail.lines.map((l) => [l.line_no, l.discount_minor] as const));
    const draft = draftCreditNote(engine, {
        bill,
        discounts,
        waiting: waitingReturns(bill.number),
        choices,
        method,
        cashRoundingUnit: feed.store.cash_rounding_unit,
    });
    const subject = `${bill.number}: refund of ${formatMoney(draft.payable_minor, bill.currency)}`;
    if (!(await authorise(bill, subject))) return null;

    const now = new Date();
    const clientRef = newId();
    const body: BillBody = {
        client_ref: clientRef,
        store_code: s.storeCode,
        till_code: s.tillCode,
        kind: 'credit_note',
        reverses_number: bill.number,
        issued_at: now.toISOString(),
        fiscal_year: fiscalYear(localDate(now)),
        currency: bill.currency,
        lines: draft.lines,
        tenders: draft.tenders,
        taxable_minor: draft.taxable_minor,
        tax_minor: draft.tax_minor,
        gross_minor: draft.gross_minor,
        round_off_minor: draft.round_off_minor,
        payable_minor: draft.payable_minor,
    };
    if (openShift.value) body.shift_id = openShift.value.shift_id;
    // A line comes back under the treatment it was sold with, as the store reads it for the bill.
    const treatments = new Map(detail.lines.map((l) => [l.line_no, l.treatment] as const));
    const receipt = receiptOf(
        {
            kind: 'credit_note',
            number: '',
            issued_at: now.toISOString(),
            cashier: s.user.displayName,
            till_code: s.tillCode,
            currency: bill.currency,
            customer: detail.customer,
            reverses: bill.number,
            lines: draft.lines.map((l) => ({ ...l, promotion_code: null, treatment: treatments.get(l.reverses_line_no) ?? 'standard' })),
            tenders: draft.tenders,
            taxable_minor: draft.taxable_minor,
            tax_minor: draft.tax_minor,
            gross_minor: draft.gross_minor,
            round_off_minor: draft.round_off_minor,
            payable_minor: draft.payable_minor,
            authority_ref: null,
            qr_payload: null,
            receipt_warning: null,
        },
        new Map(),
        false,
    );
    const meta: RefundMeta = {
        receipt,
        reverses: bill.number,
        taken: draft.lines.map((l) => ({ line_no: l.reverses_line_no, qty_milli: String(l.qty_milli) })),
    };
    await outbox.enqueue({ kind: 'credit_note', path: '/v1/bills', body, label: `credit note of ${formatMoney(draft.payable_minor, bill.currency)}`, clientRef, meta });
    const refund: LastRefund = { clientRef, reverses: bill.number, payable_minor: draft.payable_minor, currency: bill.currency, number: null, fiscal: null, refused: null };
    lastRefund.value = refund;
    logQuietly('info', 'refund.settled', `${clientRef} ${bill.number} ${formatMoney(draft.payable_minor, bill.currency)}`);
    return refund;
}

function update(clientRef: string, patch: Partial<LastRefund>): void {
    const last = lastRefund.value;
    if (last && last.clientRef === clientRef) lastRefund.value = { ...last, ...patch };
}

// What follows a credit note the outbox sent: the store's answer, or its refusal.
export const creditNoteFollowUp: KindHandler = {
    sent(entry, reply) {
        const meta = entry.meta as RefundMeta;
        const clientRef = (entry.clientRef ?? '');
        const { number } = recordedBill(reply);
        update(clientRef, { number, fiscal: ASKING_AUTHORITY });
        logQuietly('info', 'refund.recorded', `${number} reverses ${meta.reverses}`);
        void followUp(meta.receipt, number, (fiscal) => update(clientRef, { fiscal }))
            .then((done) => {
                if (done.printed && !done.printed.ok && done.printed.error) notify(done.printed.error, 'error');
            })
            .catch((error) => logQuietly('error', 'refund.after_recorded', error instanceof Error ? error.message : String(error)));
    },
    refused(entry, error: StoreError) {
        notify(error.message, 'error');
        update((entry.clientRef ?? ''), { refused: error.message });
    },
};
