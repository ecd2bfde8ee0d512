// Settling the basket and recording it. The tenders are settled by the engine; once they cover
// what is payable the bill is made (kind tax_invoice, no number: the store numbers it; a fresh
// client_ref and issued_at fixed now; no fiscal part: the store builds the invoice itself),
// written to the outbox, and the basket is free for the next customer. What follows the store's
// answer (fiscalising, drawing and printing the receipt) runs behind the next sale.

import { signal } from '@preact/signals';
import { settleBill, type SettledBill, type TenderMethod, type TenderOffer } from '../pricing/bill';
import { fiscalYear, localDate } from '../pricing/rules';
import { storeClient } from '../session/connection';
import { bootstrap } from '../catalogue/catalogue';
import { openShift } from '../session/open_shift';
import { session } from '../session/session';
import { StoreError } from '../store/api';
import type { KindHandler } from '../store/outbox';
import { logQuietly } from '../store/commands';
import type { Json } from '../store/json';
import { formatMoney } from '../ui/money';
import { notify } from '../ui/notices';
import { receiptOf, type ReceiptData, type ReceiptSource } from '../receipt/receipt';
import { type Basket, emptyBasket, newId } from './basket';
import { hold } from './hold';
import { billDetail } from '../store/documents';
import { ASKING_AUTHORITY, followUp } from './followup';
import { drawForPrinter, lastReceipt, printDrawn, type PrintOutcome } from './printing';
import { outbox } from './queue';
import { basket, engine, pricedBasket, replaceBasket } from './state';
import { notOnOwnShift } from '../session/lane_shift';

export interface Customer {
    id: string;
    code: string;
    name: string;
}

// A tender as the cashier enters it: cash handed over, a card charged, an amount on account.
export interface TenderDraft {
    method: TenderMethod;
    offered_minor: bigint;
    reference?: string;
    lastDigits?: string;
    customer?: Customer;
}

export interface RecordedBill {
    document_id: string;
    number: string;
    fiscal_state: string | null;
    duplicate: boolean;
}

// The sale just completed, for the screen: its change, then its number once recorded.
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

// Only the last digits of a card are ever kept; the store refuses anything that looks whole.
export function maskedCard(lastDigits: string | undefined): string | undefined {
    const digits = (lastDigits ?? '').replace(/\D/g, '').slice(-4);
    return digits ? `**** ${digits}` : undefined;
}

export function offersOf(drafts: readonly TenderDraft[]): TenderOffer[] {
    return drafts.map((d) => {
        const offer: TenderOffer = { method: d.method, offered_minor: d.offered_minor };
        const reference = d.reference?.trim();
        if (reference) offer.reference = reference;
        const masked = d.method === 'card' ? maskedCard(d.lastDigits) : undefined;
        if (masked) offer.masked = masked;
        return offer;
    });
}

export function settle(drafts: readonly TenderDraft[]): SettledBill | null {
    const e = engine.value;
    const p = pricedBasket.value;
    const feed = bootstrap.value?.feed.catalogue;
    if (!e || !p?.ok || !feed) return null;
    return settleBill(e, p.priced.gross_minor, feed.store.cash_rounding_unit, feed.store.currency, offersOf(drafts));
}

interface BillMeta {
    basket: Basket;
    receipt: ReceiptData;
}

// Records the basket with these tenders. Resolves once the bill is in the outbox (it is then
// safe whatever happens to the window); throws a text for the cashier when it cannot be settled.
export async function completeSale(drafts: readonly TenderDraft[]): Promise<LastSale> {
    const s = session.value;
    const p = pricedBasket.value;
    const feed = bootstrap.value?.feed.catalogue;
    if (!s || !s.tillCode) throw new Error('sign in at a lane to sell');
    const offShift = notOnOwnShift();
    if (offShift) throw new Error(offShift);
    if (!p || !p.ok || !feed) throw new Error(p && !p.ok ? p.error : 'the till is still loading its pricing');
    const b = basket.value;
    if (b.lines.length === 0) throw new Error('the basket is empty');
    const settled = settle(drafts);
    if (!settled) throw new Error('the till is still loading its pricing');
    const currency = feed.store.currency;
    if (settled.short_by_minor > 0n) {
        throw new Error(`${formatMoney(settled.short_by_minor, currency)} is still to pay`);
    }
    const customer = drafts.find((d) => d.method === 'account')?.customer ?? null;
    if (drafts.some((d) => d.method === 'account') && !customer) throw new Error('choose the customer for the amount on account');

    const now = new Date();
    const clientRef = newId();
    const shift = openShift.value;
    const priced = p.priced;
    // Each line names the rule it was priced with, so that the store's record draws it again.
    const lines = priced.lines.map((line, i) => {
        const code = priced.promotions[i];
        return code ? { ...line, promotion_code: code } : line;
    });
    const body: Record<string, Json> = {
        client_ref: clientRef,
        store_code: s.storeCode,
        till_code: s.tillCode,
        kind: 'tax_invoice',
        issued_at: now.toISOString(),
        fiscal_year: fiscalYear(localDate(now)),
        currency,
        lines: lines as unknown as Json[],
        tenders: settled.tenders as unknown as Json[],
        taxable_minor: priced.taxable_minor,
        tax_minor: priced.tax_minor,
        gross_minor: priced.gross_minor,
        round_off_minor: settled.round_off_minor,
        payable_minor: settled.payable_minor,
    };
    if (customer) body['customer_id'] = customer.id;
    if (shift) body['shift_id'] = shift.shift_id;

    const source: ReceiptSource = {
        kind: 'tax_invoice',
        number: '',
        issued_at: now.toISOString(),
        cashier: s.user.displayName,
        till_code: s.tillCode,
        currency,
        customer: customer ? { name: customer.name } : null,
        reverses: null,
        lines: lines.map((line, i) => ({ ...line, promotion_code: priced.promotions[i] ?? null, treatment: b.lines[i]!.tax.treatment })),
        tenders: settled.tenders,
        taxable_minor: priced.taxable_minor,
        tax_minor: priced.tax_minor,
        gross_minor: priced.gross_minor,
        round_off_minor: settled.round_off_minor,
        payable_minor: settled.payable_minor,
        authority_ref: null,
        qr_payload: null,
        receipt_warning: null,
    };
    const names = new Map(feed.promotions.map((rule) => [rule.code, rule.name] as const));
    for (const rule of p.promotions) if (rule) names.set(rule.code, rule.name);
    const receipt = receiptOf(source, names, false);
    const meta: BillMeta = { basket: b, receipt };
    await outbox.enqueue({
        kind: 'bill',
        path: '/v1/bills',
        body,
        label: `bill of ${formatMoney(settled.payable_minor, currency)}`,
        clientRef,
        meta: meta as unknown as Json,
    });
    const sale: LastSale = {
        clientRef,
        payable_minor: settled.payable_minor,
        change_minor: settled.change_minor,
        currency,
        number: null,
        fiscal: null,
        printed: null,
    };
    lastSale.value = sale;
    basket.value = emptyBasket();
    logQuietly('info', 'sale.settled', `${clientRef} ${formatMoney(settled.payable_minor, currency)}`);
    return sale;
}

function updateLast(clientRef: string, patch: Partial<LastSale>): void {
    const last = lastSale.value;
    if (last && last.clientRef === clientRef) lastSale.value = { ...last, ...patch };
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
export const billFollowUp: KindHandler = {
    sent(entry, reply) {
        const meta = entry.meta as unknown as BillMeta;
        void afterRecorded((entry.clientRef ?? ''), meta, reply as unknown as RecordedBill).catch((error) => {
            logQuietly('error', 'sale.after_recorded', error instanceof Error ? error.message : String(error));
        });
    },
    refused(entry, error: StoreError) {
        const meta = entry.meta as unknown as BillMeta;
        notify(error.message, 'error');
        const clientRef = (entry.clientRef ?? '');
        if (lastSale.value?.clientRef === clientRef) lastSale.value = null;
        // The basket comes back to be put right, or waits among the held ones if another is open.
        const again: Basket = { ...meta.basket, id: newId(), note: error.message };
        if (basket.value.lines.length === 0) replaceBasket(again);
        else hold(again, `refused: ${error.message}`);
    },
};

// ---- A document from the store, drawn again --------------------------------------------------

// The store's record of a document drawn as its first print was, marked as a reprint; the
// rules are named as the till's catalogue names them.
export async function fetchDocument(number: string): Promise<ReceiptData> {
    const bill = await billDetail(storeClient(), number);
    const rules = bootstrap.value?.feed.catalogue.promotions ?? [];
    return receiptOf(bill, new Map(rules.map((rule) => [rule.code, rule.name] as const)), true);
}

export async function reprintNumber(number: string): Promise<PrintOutcome> {
    const data = await fetchDocument(number);
    const drawn = await drawForPrinter(data);
    if (!drawn) throw new Error('this till has no business profile to head the receipt');
    return printDrawn(drawn, 'reprint');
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
