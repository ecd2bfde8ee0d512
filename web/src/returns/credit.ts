// A credit note's figures for the lines a customer brings back. Each line takes back its share of
// the sold line by the engine's rule (the cumulative share through this return, less what came
// back before it), so a line returned in parts refunds exactly the line's gross in the end. VAT
// and the levy keep the sold line's components and rates; the refund is one tender of what is
// payable, rounded for cash as a sale paid wholly in cash would be.

import type { PricingEngine } from '../pricing/engine';
import type { LineSubmission, TaxSubmission, TenderMethod, TenderSubmission } from '../pricing/bill';
import type { ReturnableBill, ReturnableLine } from '../store/documents';
import { formatQuantity } from '../ui/money';

export type Disposition = 'restock' | 'damaged' | 'expired';

export const DISPOSITIONS: readonly { value: Disposition; label: string }[] = [
    { value: 'restock', label: 'Back on the shelf' },
    { value: 'damaged', label: 'Damaged' },
    { value: 'expired', label: 'Expired' },
];

// A bill older than this many days needs refund_outside_window.
export const RETURN_WINDOW_DAYS = 30;

const DAY_MS = 86_400_000;

// Older than the window: more than its days since the bill was issued, to the millisecond.
export function outsideWindow(issuedAt: string, now = Date.now()): boolean {
    const issued = Date.parse(issuedAt);
    return Number.isFinite(issued) && now - issued > RETURN_WINDOW_DAYS * DAY_MS;
}

export type RefundMethod = Extract<TenderMethod, 'cash' | 'card' | 'account'>;

export interface ReturnChoice {
    line_no: number;
    qty_milli: bigint;
    disposition: Disposition;
}

export interface CreditLine extends LineSubmission {
    reverses_line_no: number;
    return_disposition: Disposition;
}

export interface CreditNoteDraft {
    lines: CreditLine[];
    taxable_minor: bigint;
    tax_minor: bigint;
    gross_minor: bigint;
    discount_minor: bigint;
    round_off_minor: bigint;
    payable_minor: bigint;
    tenders: TenderSubmission[];
}

export interface CreditNoteInput {
    bill: ReturnableBill;
    // The line discounts of the bill by line number (the returnable lines do not carry them).
    discounts: ReadonlyMap<number, bigint>;
    // Quantities on their way back already (credit notes the store has not recorded yet), by
    // line number: they count as returned before this one.
    waiting: ReadonlyMap<number, bigint>;
    choices: readonly ReturnChoice[];
    method: RefundMethod;
    cashRoundingUnit: bigint;
}

// What is still left to take back of a line, counting the returns that wait to be sent.
export function leftToReturn(line: ReturnableLine, waiting: ReadonlyMap<number, bigint>): bigint {
    const left = line.returnable_milli - (waiting.get(line.line_no) ?? 0n);
    return left > 0n ? left : 0n;
}

function componentOf(line: ReturnableLine, component: string) {
    return line.taxes.find((t) => t.component === component) ?? null;
}

export function draftCreditNote(engine: PricingEngine, input: CreditNoteInput): CreditNoteDraft {
    const { bill } = input;
    const lines: CreditLine[] = [];
    let taxable = 0n;
    let tax = 0n;
    let gross = 0n;
    let discount = 0n;
    for (const choice of input.choices) {
        if (choice.qty_milli <= 0n) continue;
        const sold = bill.lines.find((l) => l.line_no === choice.line_no);
        if (!sold) throw new Error(`bill ${bill.number} has no line ${choice.line_no}`);
        const left = leftToReturn(sold, input.waiting);
        if (choice.qty_milli > left) {
            throw new Error(`line ${sold.line_no} (${sold.description}): ${formatQuantity(left)} left to return, ${formatQuantity(choice.qty_milli)} requested`);
        }
        const other = sold.taxes.find((t) => t.component !== 'VAT' && t.component !== 'LEVY');
        if (other) throw new Error(`line ${sold.line_no} (${sold.description}) carries ${other.component}, which this till cannot take back`);
        const vat = componentOf(sold, 'VAT');
        const levy = componentOf(sold, 'LEVY');
        const before = sold.qty_milli - sold.returnable_milli + (input.waiting.get(sold.line_no) ?? 0n);
        const share = engine.creditShare(
            {
                qty_milli: sold.qty_milli,
                taxable: sold.taxable_minor,
                vat: vat?.amount_minor ?? 0n,
                levy: levy?.amount_minor ?? 0n,
                discount: input.discounts.get(sold.line_no) ?? 0n,
            },
            before,
            choice.qty_milli,
        );
        const taxes: TaxSubmission[] = [];
        if (levy) taxes.push({ component: 'LEVY', rate_bps: levy.rate_bps, amount_minor: share.levy });
        if (vat) taxes.push({ component: 'VAT', rate_bps: vat.rate_bps, amount_minor: share.vat });
        const lineTax = engine.checkedAdd(share.vat, share.levy);
        lines.push({
            sku: sold.sku,
            description: sold.description,
            qty_milli: choice.qty_milli,
            uom: sold.uom,
            unit_price_minor: sold.unit_price_minor,
            discount_minor: share.discount,
            taxable_minor: share.taxable,
            tax_minor: lineTax,
            gross_minor: share.gross,
            taxes,
            reverses_line_no: sold.line_no,
            return_disposition: choice.disposition,
        });
        taxable = engine.checkedAdd(taxable, share.taxable);
        tax = engine.checkedAdd(tax, lineTax);
        gross = engine.checkedAdd(gross, share.gross);
        discount = engine.checkedAdd(discount, share.discount);
    }
    if (lines.length === 0) throw new Error('choose what comes back: a quantity on at least one line');
    // Settled against nothing offered: the engine says what is payable (rounded for cash).
    const settled = engine.settle(gross, input.cashRoundingUnit, [{ cash: input.method === 'cash', offered_minor: 0n }]);
    return {
        lines,
        taxable_minor: taxable,
        tax_minor: tax,
        gross_minor: gross,
        discount_minor: discount,
        round_off_minor: settled.round_off,
        payable_minor: settled.payable,
        tenders: [{ method: input.method, amount_minor: settled.payable, currency: bill.currency }],
    };
}
