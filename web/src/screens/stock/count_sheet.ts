// A stocktake's count sheet: one line an item, filled by scanning (each scan of an item sold by
// the piece counts one more, a weighed code counts its weight) or by typing the quantity.

import type { RefusalRules } from '../../ui/Form';
import type { Scanned } from '../../section/lookups';

export interface CountLine {
    sku: string;
    name: string;
    uom: string;
    counted: bigint | null; // thousandths of the item's unit; null while not yet counted
    unreadable: string | null;
}

export const ONE_UNIT = 1000n;

// The sheet after a scan, and the line the scan went to.
export function countScan(lines: readonly CountLine[], item: Scanned): { lines: CountLine[]; at: number } {
    const adds = item.qtyMilli ?? (item.uom === 'each' ? ONE_UNIT : null);
    const at = lines.findIndex((l) => l.sku === item.sku);
    if (at < 0) {
        const line: CountLine = { sku: item.sku, name: item.name, uom: item.uom, counted: adds, unreadable: null };
        return { lines: [...lines, line], at: lines.length };
    }
    const next = [...lines];
    const now = next[at]!;
    if (adds !== null) next[at] = { ...now, counted: (now.counted ?? 0n) + adds, unreadable: null };
    return { lines: next, at };
}

export interface ReviewLine extends CountLine {
    before: bigint; // what the store's positions said when the sheet was reviewed
    delta: bigint | null;
}

export function reviewLines(lines: readonly CountLine[], onHand: ReadonlyMap<string, bigint>): ReviewLine[] {
    return lines.map((l) => {
        const before = onHand.get(l.sku) ?? 0n;
        return { ...l, before, delta: l.counted === null ? null : l.counted - before };
    });
}

export function countProblems(lines: readonly CountLine[]): Record<string, string | null> {
    const problems: Record<string, string | null> = {};
    for (const l of lines) problems[`count:${l.sku}`] = l.unreadable ?? (l.counted === null ? 'enter the counted quantity' : null);
    return problems;
}

export function stocktakeBody(reference: string, reason: string, lines: readonly CountLine[]) {
    return {
        reference,
        reason: reason.trim() === '' ? null : reason,
        counts: lines.map((l) => ({ sku: l.sku, counted_milli: l.counted ?? 0n })),
    };
}

export const STOCKTAKE_REFUSALS: RefusalRules = [
    [/^a stocktake needs a reference$/, 'reference'],
    [/^(.*): a count cannot be negative$/, (m) => `count:${m[1]}`],
    [/^item '(.*)' not found$/, (m) => `count:${m[1]}`],
];
