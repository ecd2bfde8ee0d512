// Settling the basket and recording it. The tenders are settled by the engine; once they cover
// what is payable the bill is made (kind tax_invoice, no number: the store numbers it; a fresh
// client_ref and issued_at fixed now; no fiscal part: the store builds the invoice itself),
// written to the outbox, and the basket is free for the next customer. What follows the store's
// answer (fiscalising, drawing and printing the receipt) runs behind the next sale.

import { settleBill, type SettledBill, type TenderMethod, type TenderOffer } from '../pricing/bill';
import { fiscalYear, localDate } from '../pricing/rules';
import { bootstrap } from '../catalogue/catalogue';
import { openShift } from '../session/open_shift';
import { session } from '../session/session';
import { logQuietly } from '../store/commands';
import type { BillBody, BillLineBody } from '../store/bills';
import { formatMoney } from '../ui/money';
import { receiptOf, type ReceiptSource } from '../receipt/receipt';
import { emptyBasket, newId } from './basket';
import { lastSale, type LastSale } from './last_sale';
import type { BillMeta } from './recorded';
import { outbox } from './queue';
import { basket, engine, pricedBasket } from './state';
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
    const lines = priced.lines.map((line, i): BillLineBody => {
        const code = priced.promotions[i];
        return code ? { ...line, promotion_code: code } : line;
    });
    const body: BillBody = {
        client_ref: clientRef,
        store_code: s.storeCode,
        till_code: s.tillCode,
        kind: 'tax_invoice',
        issued_at: now.toISOString(),
        fiscal_year: fiscalYear(localDate(now)),
        currency,
        lines,
        tenders: settled.tenders,
        taxable_minor: priced.taxable_minor,
        tax_minor: priced.tax_minor,
        gross_minor: priced.gross_minor,
        round_off_minor: settled.round_off_minor,
        payable_minor: settled.payable_minor,
    };
    if (customer) body.customer_id = customer.id;
    if (shift) body.shift_id = shift.shift_id;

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
        meta,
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
