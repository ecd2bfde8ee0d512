// A purchase being entered: the supplier, its reference and the lines, each an item with its
// quantity, what one unit cost and the tax the supplier charged. A line's amount before tax is
// worked out as the store works it (quantity in thousandths times the unit cost, divided by
// 1000 and cut toward zero), so the totals shown are the ones the store will keep.

import type { Problems, RefusalRules } from '../../ui/Form';
import { checked } from '../../ui/money';
import type { SavePurchase } from '../../store/purchases';

export interface LineDraft {
    id: number;
    sku: string;
    name: string;
    uom: string;
    qty: bigint | null;
    cost: bigint | null;
    tax: bigint | null;
    // Why a typed text is not a value, by field.
    unreadable: Record<string, string | null>;
}

export interface PurchaseDraft {
    supplierId: string;
    supplierRef: string;
    notes: string;
    lines: LineDraft[];
}

export function lineTaxable(qtyMilli: bigint, unitCostMinor: bigint): bigint {
    return checked((qtyMilli * unitCostMinor) / 1000n);
}

export interface DraftTotals {
    taxable: bigint;
    tax: bigint;
    gross: bigint;
}

// The totals of the lines that hold a quantity and a cost.
export function draftTotals(lines: readonly LineDraft[]): DraftTotals {
    let taxable = 0n;
    let tax = 0n;
    for (const l of lines) {
        if (l.qty === null || l.cost === null) continue;
        taxable = checked(taxable + lineTaxable(l.qty, l.cost));
        tax = checked(tax + (l.tax ?? 0n));
    }
    return { taxable, tax, gross: checked(taxable + tax) };
}

export function draftProblems(d: PurchaseDraft): Problems {
    const problems: Problems = { supplier: d.supplierId === '' ? 'choose the supplier' : null };
    for (const l of d.lines) {
        problems[`qty:${l.id}`] = l.unreadable['qty'] ?? (l.qty === null ? 'enter the quantity' : null);
        problems[`cost:${l.id}`] = l.unreadable['cost'] ?? (l.cost === null ? 'enter the unit cost' : null);
        problems[`tax:${l.id}`] = l.unreadable['tax'] ?? null;
        if (!problems[`qty:${l.id}`] && !problems[`cost:${l.id}`]) {
            try {
                lineTaxable(l.qty!, l.cost!);
            } catch {
                problems[`cost:${l.id}`] = 'the line comes to more than the store can hold';
            }
        }
    }
    return problems;
}

export function purchaseBody(d: PurchaseDraft): SavePurchase {
    return {
        supplier_id: d.supplierId,
        supplier_ref: d.supplierRef.trim() === '' ? null : d.supplierRef,
        notes: d.notes,
        lines: d.lines.map((l) => ({ sku: l.sku, qty_milli: l.qty ?? 0n, unit_cost_minor: l.cost ?? 0n, tax_minor: l.tax ?? 0n })),
    };
}

// The store names a line by its place (from 1) or its SKU: the refusal goes on that line.
export function purchaseRefusals(lines: readonly LineDraft[]): RefusalRules {
    return [
        [/^line (\d+) has no quantity$/, (m) => `qty:${lines[Number(m[1]) - 1]?.id ?? ''}`],
        [/^item '(.*)' not found$/, (m) => `sku:${m[1]}`],
        [/^supplier '.*' not found$/, 'supplier'],
    ];
}
