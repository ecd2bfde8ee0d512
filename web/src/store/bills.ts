// A sale document as the till posts it (POST /v1/bills: a bill, or a credit note naming what it
// reverses) and the store's answer once it is recorded.

import type { LineSubmission, TenderSubmission } from '../pricing/bill';
import { shaped } from './shape';

export interface BillLineBody extends LineSubmission {
    promotion_code?: string; // the rule the line was priced with
    reverses_line_no?: number; // a credit note's line: the bill's line it takes back
    return_disposition?: string;
}

export interface BillBody {
    client_ref: string;
    store_code: string;
    till_code: string;
    kind: 'tax_invoice' | 'credit_note';
    reverses_number?: string;
    issued_at: string;
    fiscal_year: string;
    currency: string;
    lines: BillLineBody[];
    tenders: TenderSubmission[];
    taxable_minor: bigint;
    tax_minor: bigint;
    gross_minor: bigint;
    round_off_minor: bigint;
    payable_minor: bigint;
    customer_id?: string;
    shift_id?: string;
}

export interface RecordedBill {
    document_id: string;
    number: string;
    fiscal_state: string | null;
    duplicate: boolean;
}

export function recordedBill(reply: unknown): RecordedBill {
    return shaped<RecordedBill>(reply, 'answer to a bill', { document_id: 'string', number: 'string', fiscal_state: 'string?', duplicate: 'boolean' });
}
