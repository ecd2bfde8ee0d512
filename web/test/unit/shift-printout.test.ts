// The shift report on paper: what left the drawer carries its minus, and nothing is no minus.

import { describe, expect, it } from 'vitest';
import type { BusinessProfile } from '../../src/store/bootstrap';
import type { Reconciliation, ShiftReport } from '../../src/store/shifts';
import { receiptText } from '../../src/receipt/receipt';
import { shiftBlocks } from '../../src/shift/printout';

const BUSINESS: BusinessProfile = {
    store_code: 'QBN', store_name: 'Quatre Bornes', legal_name: 'Bonne Affaire Ltd', trade_name: '',
    address: { line1: '', line2: '', city: '', postcode: '' }, phone: '', email: '', website: '', tagline: '', footer: [],
    layout: { logo: false, tagline: false, contact: false, cashier: true, time_of_day: true, item_tax_tags: true,
        tax_breakup: true, amount_in_words: false, payments: true, terms: [] },
    invoice_prefix: 'QBN', invoice_digits: 6, registrations: [], logo_data_url: null, logo_updated_at: null,
};

function closed(r: Partial<Reconciliation>): ShiftReport {
    const reconciliation: Reconciliation = {
        balanced: true, cash_sales_minor: 50000n, declared_minor: 60000n, expected_minor: 60000n, opening_float_minor: 10000n,
        paid_in_minor: 0n, paid_out_minor: 0n, refunded_cash_minor: 0n, safe_drops_minor: 0n, short: false, variance_minor: 0n, ...r,
    };
    return {
        activity: { bill_count: 3, discounts_minor: 0n, no_sale_opens: 0, refund_count: 0, refunded_cash_minor: 0n, tenders: [], voided_lines: 0 },
        cashier: 'Kevin M.', closed_at: '2026-03-01T17:00:00Z', currency: 'MUR', kind: 'z', opened_at: '2026-03-01T09:00:00Z',
        reconciliation, shift_id: 'S1',
    };
}

const lineOf = (report: ShiftReport, label: string) =>
    receiptText(shiftBlocks(BUSINESS, { report, lane: '01', counts: null, printedAt: '2026-03-01T17:01:00Z' }, 40), 40)
        .split('\n')
        .find((l) => l.startsWith(label));

describe('the Z report', () => {
    it.each([
        ['Safe drops', { safe_drops_minor: 0n }, /\s0\.00$/],
        ['Safe drops', { safe_drops_minor: 20000n }, /\s-200\.00$/],
        ['Paid out', { paid_out_minor: 0n }, /\s0\.00$/],
        ['Paid out', { paid_out_minor: 150n }, /\s-1\.50$/],
        ['Cash refunded', { refunded_cash_minor: 0n }, /\s0\.00$/],
    ])('%s of %o', (label, r, figure) => {
        const line = lineOf(closed(r), label);
        expect(line).toMatch(figure);
        expect(line).not.toContain('-0.00');
    });
});
