// A shift's report on paper: the X report of an open shift (its takings so far, no expected
// cash) and the Z report of its close (the drawer reconciled, the count by denomination). Drawn
// at the paper's width like a receipt and printed through the same command; the print log keeps
// it under the kind "shift".

import { profile } from '../catalogue/catalogue';
import type { BusinessProfile } from '../store/bootstrap';
import { isFullReconciliation, type ShiftReport } from '../store/shifts';
import { formatMoney } from '../ui/money';
import { type Block, blockWriter, localWhen, methodName, sellerBlocks } from '../receipt/receipt';
import { drawReceipt, receiptColumns } from '../receipt/canvas';
import { paperDots, printCanvas, type PrintOutcome } from '../sale/printing';
import { type Count, denominationLabel } from './denominations';

export interface ShiftPrintout {
    report: ShiftReport;
    lane: string | null;
    counts: readonly Count[] | null; // the drawer as counted at the close
    printedAt: string;
}

// Short, over or balanced, as the reconciliation's sign says.
export function varianceWord(variance: bigint): string {
    return variance === 0n ? 'balanced' : variance < 0n ? 'short' : 'over';
}

export function shiftBlocks(business: BusinessProfile, p: ShiftPrintout, columns: number): Block[] {
    const { report } = p;
    const money = (minor: bigint) => formatMoney(minor, report.currency);
    // What leaves the drawer, with its sign; nothing is no minus.
    const out = (minor: bigint) => (minor === 0n ? money(minor) : `-${money(minor)}`);
    const w = blockWriter(columns);
    const { blocks, center, pair } = w;
    sellerBlocks(business, w);
    center(report.kind === 'z' ? 'Z REPORT — SHIFT CLOSED' : 'X REPORT — SHIFT OPEN', true);
    if (p.lane) pair('Lane', p.lane);
    pair('Cashier', report.cashier);
    pair('Opened', localWhen(report.opened_at, true));
    if (report.closed_at) pair('Closed', localWhen(report.closed_at, true));
    pair('Printed', localWhen(p.printedAt, true));
    blocks.push({ kind: 'rule' });

    const a = report.activity;
    pair('Bills', String(a.bill_count));
    for (const t of a.tenders) pair(`  ${methodName(t.method)} (${t.count})`, money(t.amount_minor));
    pair('Refunds', String(a.refund_count));
    pair('  Cash refunded', money(a.refunded_cash_minor));
    pair('Discounts', money(a.discounts_minor));
    pair('Voided lines', String(a.voided_lines));
    pair('Drawer opened, no sale', String(a.no_sale_opens));

    const r = report.reconciliation;
    if (report.opening_float_minor !== undefined && !isFullReconciliation(r)) pair('Opening float', money(report.opening_float_minor));
    if (isFullReconciliation(r)) {
        blocks.push({ kind: 'rule' });
        pair('Opening float', money(r.opening_float_minor));
        pair('Cash sales', money(r.cash_sales_minor));
        pair('Cash refunded', out(r.refunded_cash_minor));
        pair('Paid in', money(r.paid_in_minor));
        pair('Paid out', out(r.paid_out_minor));
        pair('Safe drops', out(r.safe_drops_minor));
        pair('Expected cash', money(r.expected_minor), true);
        pair('Counted cash', money(r.declared_minor), true);
        pair('Variance', money(r.variance_minor), true);
        center(varianceWord(r.variance_minor).toUpperCase(), true);
    } else if (r) {
        blocks.push({ kind: 'rule' });
        if (r.expected_minor !== null) pair('Expected cash', money(r.expected_minor), true);
        if (r.declared_minor !== null) pair('Counted cash', money(r.declared_minor), true);
        if (r.variance_minor !== null) {
            pair('Variance', money(r.variance_minor), true);
            center(varianceWord(r.variance_minor).toUpperCase(), true);
        }
    }
    if (p.counts && p.counts.length > 0) {
        blocks.push({ kind: 'rule' });
        for (const c of p.counts) {
            pair(`${denominationLabel(c, report.currency)} x ${c.count}`, money(c.value_minor * c.count));
        }
    }
    return blocks;
}

export async function printShiftReport(p: ShiftPrintout): Promise<PrintOutcome> {
    const business = profile.value;
    if (!business) return { ok: false, error: 'this till has no business profile to head the report' };
    const width = await paperDots();
    const canvas = await drawReceipt(shiftBlocks(business, p, receiptColumns(width)), width);
    return printCanvas(canvas, 'shift', p.report.shift_id);
}
