// Settling the basket and recording it. The tenders are settled by the engine; once they cover
// what is payable the bill is made (kind tax_invoice, no number: the store numbers it; a fresh
// client_ref and issued_at fixed now; no fiscal part: the store builds the invoice itself),
// written to the outbox, and the basket is free for the next customer. What follows the store's
// answer (fiscalising, drawing and printing the receipt) runs behind the next sale.

import { signal } from '@preact/signals';
import { settleBill, type SettledBill, type TenderMethod, type TenderOffer } from '../pricing/bill';
import type { CatalogueTaxRateVersion } from '../pricing/feed';
import { fiscalYear, localDate } from '../pricing/rules';
import { api } from '../session/connection';
import { bootstrap } from '../catalogue/catalogue';
import { openShift } from '../session/open_shift';
import { session } from '../session/session';
import { StoreError } from '../store/api';
import type { KindHandler } from '../store/outbox';
import { logQuietly } from '../store/commands';
import type { Json } from '../store/json';
import { formatMoney } from '../ui/money';
import { notify } from '../ui/notices';
import type { ReceiptData, ReceiptLine, ReceiptTax } from '../receipt/receipt';
import { type Basket, emptyBasket, newId } from './basket';
import { fiscalise } from './fiscal';
import { hold } from './hold';
import { billDetail } from '../store/documents';
import { ASKING_AUTHORITY, clientRefOf, followUp } from './followup';
import { drawForPrinter, lastReceipt, printDrawn, type PrintOutcome } from './printing';
import { outbox } from './queue';
import { basket, engine, pricedBasket, replaceBasket } from './state';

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

function taxTag(tax: CatalogueTaxRateVersion): string {
    switch (tax.treatment) {
        case 'standard':
            return 'S';
        case 'zero_rated':
            return 'Z';
        case 'exempt':
            return 'E';
        default:
            return 'N';
    }
}

function percent(bps: number): string {
    const whole = Math.floor(bps / 100);
    const rest = bps % 100;
    return rest === 0 ? `${whole}%` : `${whole}.${String(rest).padStart(2, '0').replace(/0$/, '')}%`;
}

// The tax breakup by tag and rate: the VAT of each rate with the base it was charged on, the levy.
function breakup(b: Basket, lines: Json[]): ReceiptTax[] {
    const rows = new Map<string, ReceiptTax>();
    b.lines.forEach((line, i) => {
        const sent = lines[i] as unknown as { taxable_minor: bigint; taxes: { component: string; rate_bps: number; amount_minor: bigint }[] };
        const tag = taxTag(line.tax);
        for (const t of sent.taxes) {
            const label = t.component === 'LEVY' ? 'Levy' : `VAT ${percent(t.rate_bps)}`;
            const key = `${tag}|${label}`;
            const row = rows.get(key) ?? { tag, label, taxable_minor: 0n, amount_minor: 0n };
            if (t.component !== 'LEVY') row.taxable_minor += sent.taxable_minor;
            row.amount_minor += t.amount_minor;
            rows.set(key, row);
        }
        if (sent.taxes.length === 0) {
            const key = `${tag}|Exempt`;
            const row = rows.get(key) ?? { tag, label: line.tax.treatment === 'exempt' ? 'Exempt' : 'Not taxed', taxable_minor: 0n, amount_minor: 0n };
            row.taxable_minor += sent.taxable_minor;
            rows.set(key, row);
        }
    });
    return [...rows.values()];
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
    const body: Record<string, Json> = {
        client_ref: clientRef,
        store_code: s.storeCode,
        till_code: s.tillCode,
        kind: 'tax_invoice',
        issued_at: now.toISOString(),
        fiscal_year: fiscalYear(localDate(now)),
        currency,
        lines: priced.lines as unknown as Json[],
        tenders: settled.tenders as unknown as Json[],
        taxable_minor: priced.taxable_minor,
        tax_minor: priced.tax_minor,
        gross_minor: priced.gross_minor,
        round_off_minor: settled.round_off_minor,
        payable_minor: settled.payable_minor,
    };
    if (customer) body['customer_id'] = customer.id;
    if (shift) body['shift_id'] = shift.shift_id;

    const lines: ReceiptLine[] = priced.lines.map((line, i) => {
        const rule = p.promotions[i];
        return {
            description: line.description,
            qty_milli: line.qty_milli,
            uom: line.uom,
            unit_price_minor: line.unit_price_minor,
            discount_minor: line.discount_minor,
            gross_minor: line.gross_minor,
            promotion: rule ? { code: rule.code, name: rule.name } : null,
            tag: taxTag(b.lines[i]!.tax),
        };
    });
    const receipt: ReceiptData = {
        kind: 'tax_invoice',
        number: '',
        issuedAt: now.toISOString(),
        cashier: s.user.displayName,
        till: s.tillCode,
        currency,
        lines,
        taxes: breakup(b, body['lines'] as Json[]),
        taxable_minor: priced.taxable_minor,
        tax_minor: priced.tax_minor,
        gross_minor: priced.gross_minor,
        round_off_minor: settled.round_off_minor,
        payable_minor: settled.payable_minor,
        tenders: settled.tenders.map((t) => ({ ...t })),
        change_minor: settled.change_minor,
        customer: customer?.name ?? null,
        reverses: null,
        authorityRef: null,
        qrPayload: null,
        warning: null,
        reprint: false,
    };
    const meta: BillMeta = { basket: b, receipt };
    await outbox.enqueue({
        kind: 'bill',
        path: '/v1/bills',
        body,
        label: `bill of ${formatMoney(settled.payable_minor, currency)}`,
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
        void afterRecorded(clientRefOf(entry), meta, reply as unknown as RecordedBill).catch((error) => {
            logQuietly('error', 'sale.after_recorded', error instanceof Error ? error.message : String(error));
        });
    },
    refused(entry, error: StoreError) {
        const meta = entry.meta as unknown as BillMeta;
        notify(error.message, 'error');
        const clientRef = clientRefOf(entry);
        if (lastSale.value?.clientRef === clientRef) lastSale.value = null;
        // The basket comes back to be put right, or waits among the held ones if another is open.
        const again: Basket = { ...meta.basket, id: newId(), note: error.message };
        if (basket.value.lines.length === 0) replaceBasket(again);
        else hold(again, `refused: ${error.message}`);
    },
};

// ---- A document from the store, drawn again --------------------------------------------------

export async function fetchDocument(number: string): Promise<ReceiptData> {
    const client = api.value;
    if (!client) throw new StoreError('unreachable', 'the till does not know its store server yet');
    const bill = await billDetail(client, number);
    // An acknowledged document answers its stored reference and the system's warning again,
    // without sending anything.
    const fiscal = bill.fiscal_state === 'acked' ? await fiscalise(bill.number) : null;
    return {
        kind: bill.kind,
        number: bill.number,
        issuedAt: bill.issued_at,
        cashier: bill.cashier,
        till: bill.till_code,
        currency: bill.currency,
        lines: bill.lines.map((l) => ({ ...l, promotion: null, tag: null })),
        taxes: null,
        taxable_minor: bill.taxable_minor,
        tax_minor: bill.tax_minor,
        gross_minor: bill.gross_minor,
        round_off_minor: bill.round_off_minor,
        payable_minor: bill.payable_minor,
        tenders: bill.tenders.map((t) => ({ method: t.method, amount_minor: t.amount_minor })),
        change_minor: 0n,
        customer: bill.customer?.name ?? null,
        reverses: bill.reverses,
        authorityRef: bill.authority_ref,
        qrPayload: bill.qr_payload,
        warning: fiscal?.receipt_warning ?? null,
        reprint: true,
    };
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
