// A batch of stock movements: goods in and transfers, adjustments up and down, write-offs with
// their reason. Each line is one movement of the ledger; the store records all or none.

import type { Problems, RefusalRules } from '../../ui/Form';
import type { MovementSubmission } from '../../store/stock';

export interface BatchKind {
    value: string;
    label: string;
    kind: string; // the ledger's kind
    negative?: boolean;
    cost?: boolean; // the ledger needs a unit cost
    reason?: boolean; // the ledger needs a reason
}

export const BATCH_KINDS: readonly BatchKind[] = [
    { value: 'goods_receipt', label: 'Goods in', kind: 'goods_receipt', cost: true },
    { value: 'transfer_in', label: 'Transfer in', kind: 'transfer_in', cost: true },
    { value: 'transfer_out', label: 'Transfer out', kind: 'transfer_out' },
    { value: 'adjust_up', label: 'Adjustment up', kind: 'stocktake_adjustment', reason: true },
    { value: 'adjust_down', label: 'Adjustment down', kind: 'stocktake_adjustment', negative: true, reason: true },
    { value: 'damage', label: 'Write-off: damage', kind: 'damage', reason: true },
    { value: 'expiry', label: 'Write-off: expiry', kind: 'expiry', reason: true },
    { value: 'theft', label: 'Write-off: theft', kind: 'theft', reason: true },
    { value: 'internal_use', label: 'Write-off: internal use', kind: 'internal_use', reason: true },
    { value: 'sample', label: 'Write-off: sample', kind: 'sample', reason: true },
];

const BY_VALUE = new Map(BATCH_KINDS.map((k) => [k.value, k]));

export function batchKind(value: string): BatchKind {
    return BY_VALUE.get(value) ?? BATCH_KINDS[0]!;
}

export interface BatchLine {
    id: number;
    sku: string;
    name: string;
    uom: string;
    kind: string; // a BatchKind value
    qty: bigint | null;
    cost: bigint | null;
    reason: string;
    unreadable: Record<string, string | null>;
}

export function batchProblems(lines: readonly BatchLine[]): Problems {
    const problems: Problems = {};
    for (const l of lines) {
        const k = batchKind(l.kind);
        problems[`qty:${l.id}`] = l.unreadable['qty'] ?? (l.qty === null ? 'enter the quantity' : l.qty === 0n ? 'a movement moves more than nothing' : null);
        if (k.cost) problems[`cost:${l.id}`] = l.unreadable['cost'] ?? (l.cost === null ? 'enter the unit cost' : null);
        if (k.reason && l.reason.trim() === '') problems[`reason:${l.id}`] = 'give the reason';
    }
    return problems;
}

export function batchMovements(lines: readonly BatchLine[], reference: string): MovementSubmission[] {
    return lines.map((l) => {
        const k = batchKind(l.kind);
        return {
            sku: l.sku,
            kind: k.kind,
            qty_milli: l.qty ?? 0n,
            uom: l.uom,
            unit_cost_minor: k.cost ? l.cost : null,
            reason: l.reason.trim() === '' ? null : l.reason,
            negative: k.negative ?? false,
            reference: reference.trim() === '' ? null : reference,
        };
    });
}

// The ledger's refusals name the SKU: they go on the lines of that SKU.
export const BATCH_REFUSALS: RefusalRules = [
    [/^(.*): a movement quantity must be positive|^(.*): a .* movement is missing something/, (m) => `sku:${m[1] ?? m[2]}`],
    [/^item '(.*)' not found$/, (m) => `sku:${m[1]}`],
];
