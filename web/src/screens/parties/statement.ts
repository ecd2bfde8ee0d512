// An account over a period of the store's days: what it stood at before the period, each entry
// of the period with the balance after it, and what it stood at at the period's end. The store
// answers the whole account, newest first; the period is cut from it here, in exact sums.

import { dayOfInstant, type Day } from '../../ui/dates';
import { checked } from '../../ui/money';
import type { StatementEntry } from '../../store/parties';

export interface StatementLine {
    entry: StatementEntry;
    // The balance once this entry was on the account.
    balance_minor: bigint;
}

export interface PeriodStatement {
    opening_minor: bigint;
    // Newest first, as the store lists them.
    lines: StatementLine[];
    closing_minor: bigint;
    charged_minor: bigint;
    credited_minor: bigint;
    paid_minor: bigint;
}

// `from` and `to` are store days, both included; either may be left open ("").
export function statementOver(entries: readonly StatementEntry[], from: Day | '', to: Day | ''): PeriodStatement {
    let balance = 0n;
    let opening = 0n;
    let charged = 0n;
    let credited = 0n;
    let paid = 0n;
    const lines: StatementLine[] = [];
    // Oldest first for the running balance; entries of one instant keep the store's order.
    for (let i = entries.length - 1; i >= 0; i--) {
        const entry = entries[i]!;
        const day = dayOfInstant(entry.at);
        if (to !== '' && day > to) continue;
        balance = checked(balance + entry.amount_minor);
        if (from !== '' && day < from) {
            opening = balance;
            continue;
        }
        if (entry.kind === 'payment') paid = checked(paid - entry.amount_minor);
        else if (entry.amount_minor > 0n) charged = checked(charged + entry.amount_minor);
        else credited = checked(credited - entry.amount_minor);
        lines.push({ entry, balance_minor: balance });
    }
    lines.reverse();
    return { opening_minor: opening, lines, closing_minor: balance, charged_minor: charged, credited_minor: credited, paid_minor: paid };
}

const KINDS: Record<string, string> = {
    invoice: 'Invoice',
    credit_note: 'Credit note',
    debit_note: 'Debit note',
    bill_of_supply: 'Bill of supply',
    training: 'Training',
    payment: 'Payment',
    purchase: 'Purchase',
    purchase_return: 'Return to supplier',
};

export function entryKindText(kind: string): string {
    return KINDS[kind] ?? kind;
}
