// The cash ledger as the store's routes answer it: money that moves for reasons other than
// selling goods, expenses and income, each entry written once and voided at most once.

export type Direction = 'expense' | 'income';

export interface LedgerListing {
    id: string;
    number: string;
    direction: Direction;
    category: string;
    entry_date: string;
    description: string;
    reference: string | null;
    party: string | null;
    currency: string;
    net_minor: bigint;
    tax_minor: bigint;
    gross_minor: bigint;
    method: string;
    voided_at: string | null;
    voided_reason: string | null;
}

export interface LedgerCategory {
    id: string;
    code: string;
    name: string;
    direction: Direction;
}

export interface LedgerSummaryLine {
    category: string;
    entries: number;
    net_minor: bigint;
    tax_minor: bigint;
    gross_minor: bigint;
}

export interface LedgerSummary {
    currency: string;
    from: string;
    to: string;
    lines: LedgerSummaryLine[];
    net_minor: bigint;
    tax_minor: bigint;
    gross_minor: bigint;
}

export interface SaveEntry {
    category_id: string;
    direction: Direction;
    entry_date: string;
    net_minor: bigint;
    tax_minor: bigint;
    method: string;
    reference: string | null;
    description: string;
    supplier_id: string | null;
    customer_id: string | null;
    actor: string;
}
