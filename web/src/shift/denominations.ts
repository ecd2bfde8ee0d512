// Counting the drawer at the close: the notes and coins of the shift's currency, how many of each
// the cashier counted, and the total that goes to the store as the declared cash. Amounts are
// bigint minor units; a count is a whole number typed as digits.

import { checked, formatMoney } from '../ui/money';

export interface Denomination {
    kind: 'note' | 'coin';
    value_minor: bigint;
}

const notes = (...whole: number[]): Denomination[] => whole.map((w) => ({ kind: 'note', value_minor: BigInt(w) * 100n }));
const coins = (...minor: number[]): Denomination[] => minor.map((m) => ({ kind: 'coin', value_minor: BigInt(m) }));

// What a drawer holds in each currency a shop's tenant may keep, down to the smallest coin: a shop
// that sells to the cent must be able to declare its expected cash exactly, not be pushed into a
// variance by a row that is missing. The rupee's 2000 note is out of circulation in India, so it
// has no row there.
export const DENOMINATIONS: Readonly<Record<string, readonly Denomination[]>> = {
    MUR: [...notes(2000, 1000, 500, 200, 100, 50, 25), ...coins(2000, 1000, 500, 100, 50, 20, 5, 1)],
    INR: [...notes(500, 200, 100, 50, 20, 10), ...coins(2000, 1000, 500, 200, 100, 50, 20, 5, 1)],
};

export function denominationsOf(currency: string): readonly Denomination[] | null {
    return DENOMINATIONS[currency] ?? null;
}

// "2000 notes", "0.50 coins": the value in the currency's units, whole when it is whole.
export function denominationLabel(d: Denomination, currency: string): string {
    const value = formatMoney(d.value_minor, currency, false).replace(/\.0+$/, '');
    return `${value} ${d.kind === 'note' ? 'notes' : 'coins'}`;
}

export type Counts = Readonly<Record<string, string>>; // the typed count by denomination key

export function denominationKey(d: Denomination): string {
    return `${d.kind}:${d.value_minor}`;
}

export interface Count {
    kind: Denomination['kind'];
    value_minor: bigint;
    count: bigint;
}

export type Counted = { ok: true; total_minor: bigint; counts: Count[] } | { ok: false; error: string };

// The drawer's total from what was typed per denomination (blank is none). A count that is not
// a whole number of pieces is refused, never rounded.
export function countDrawer(currency: string, typed: Counts): Counted {
    const list = denominationsOf(currency) ?? [];
    let total = 0n;
    const counts: Count[] = [];
    for (const d of list) {
        const text = (typed[denominationKey(d)] ?? '').trim();
        if (text === '') continue;
        if (!/^\d+$/.test(text)) return { ok: false, error: `${denominationLabel(d, currency)}: ${text} is not a number of pieces` };
        const count = BigInt(text);
        if (count === 0n) continue;
        try {
            total = checked(total + checked(count * d.value_minor));
        } catch (error) {
            return { ok: false, error: error instanceof Error ? error.message : String(error) };
        }
        counts.push({ kind: d.kind, value_minor: d.value_minor, count });
    }
    return { ok: true, total_minor: total, counts };
}

// The count as the shift keeps it beside the declared total.
export function breakdownOf(currency: string, counts: readonly Count[]): { currency: string; counts: Count[] } {
    return { currency, counts: [...counts] };
}
