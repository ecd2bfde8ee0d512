// The store's sale documents as the till reads them back: the recent ones of the store with their
// fiscal state, one document whole (to show, reprint or take back), and what is left to return of
// a bill.

import type { Treatment } from '../pricing/feed';
import { path, type StoreApi } from './api';
import { shaped } from './shape';

export interface DocumentListing {
    number: string;
    kind: string;
    issued_at: string;
    taxable_minor: bigint;
    tax_minor: bigint;
    gross_minor: bigint;
    cashier: string | null;
    fiscal_state: 'pending' | 'acked' | 'failed' | null;
    authority_ref: string | null;
    failure_reason: string | null;
    held_by_authority: boolean;
    reverses: string | null;
}

export interface LineTax {
    component: string;
    rate_bps: number;
    amount_minor: bigint;
}

export interface BillLine {
    description: string;
    discount_minor: bigint;
    gross_minor: bigint;
    line_no: number;
    manual_discount_minor: bigint | null; // the part of the discount given by hand, when the till said
    promotion_code: string | null; // the rule the line was priced with
    qty_milli: bigint;
    tax_minor: bigint;
    taxable_minor: bigint;
    taxes: LineTax[];
    treatment: Treatment; // of the item's tax class on the store's day of the sale
    unit_price_minor: bigint;
    uom: string;
}

export interface BillTender {
    amount_minor: bigint;
    masked: string | null;
    method: string;
    reference: string | null;
    tendered_minor: bigint | null; // the cash handed over
}

export interface BillDetail {
    authority_ref: string | null;
    cashier: string | null;
    currency: string;
    customer: { id: string; name: string; buyer_type: string; tan: string | null; brn: string | null } | null;
    fiscal_state: string | null;
    gross_minor: bigint;
    issued_at: string;
    kind: string;
    lines: BillLine[];
    number: string;
    payable_minor: bigint;
    qr_payload: string | null;
    receipt_warning: string | null; // what every receipt of a store outside production carries
    reverses: string | null;
    round_off_minor: bigint;
    tax_minor: bigint;
    taxable_minor: bigint;
    tenders: BillTender[];
    till_code: string | null;
}

export interface ReturnableLine {
    line_no: number;
    sku: string;
    description: string;
    uom: string;
    qty_milli: bigint;
    returned_milli: bigint;
    returnable_milli: bigint;
    unit_price_minor: bigint;
    taxable_minor: bigint;
    tax_minor: bigint;
    gross_minor: bigint;
    taxes: LineTax[];
}

export interface ReturnableBill {
    number: string;
    issued_at: string;
    currency: string;
    age_days: number;
    fully_returned: boolean;
    lines: ReturnableLine[];
}

export function listDocuments(client: StoreApi, storeCode: string, numberContains: string): Promise<DocumentListing[]> {
    const q = numberContains.trim();
    return client.get<DocumentListing[]>(path`/v1/stores/${storeCode}/documents`, { query: q ? { q } : {} });
}

export async function billDetail(client: StoreApi, number: string): Promise<BillDetail> {
    return shaped<BillDetail>(await client.get<unknown>(path`/v1/bills/${number}`), 'document', {
        number: 'string',
        kind: 'string',
        issued_at: 'string',
        currency: 'string',
        lines: 'array',
        tenders: 'array',
        payable_minor: 'bigint',
        receipt_warning: 'string?',
    });
}

export function returnableBill(client: StoreApi, number: string): Promise<ReturnableBill> {
    return client.get<ReturnableBill>(path`/v1/bills/${number}/returnable`);
}
