// Which of the store's documents the fiscal queue shows: those still without an IRN (the ones
// the authority holds apart, as catch-up leaves them out and only Record IRN ends them), the held
// ones alone, or all of them with the IRN each carries.

import type { DocumentListing } from '../../store/documents';

export type QueueView = '' | 'held' | 'all';

export const QUEUE_VIEWS: { value: QueueView; label: string }[] = [
    { value: '', label: 'Without an IRN' },
    { value: 'held', label: 'Held by the MRA' },
    { value: 'all', label: 'All documents' },
];

export function isWaiting(d: DocumentListing): boolean {
    return d.fiscal_state !== 'acked';
}

export function queueRows(documents: readonly DocumentListing[], view: string): DocumentListing[] {
    if (view === 'all') return [...documents];
    if (view === 'held') return documents.filter((d) => isWaiting(d) && d.held_by_authority);
    return documents.filter(isWaiting);
}

export interface QueueCounts {
    waiting: number;
    held: number;
    withReason: number;
}

export function queueCounts(documents: readonly DocumentListing[]): QueueCounts {
    let waiting = 0;
    let held = 0;
    let withReason = 0;
    for (const d of documents) {
        if (!isWaiting(d)) continue;
        if (d.held_by_authority) held++;
        else waiting++;
        if (d.failure_reason) withReason++;
    }
    return { waiting, held, withReason };
}

// "A1, A2 ,, A3" -> the numbers as the store splits them, for a person's own check before asking.
export function typedNumbers(text: string): string[] {
    return text
        .split(',')
        .map((n) => n.trim())
        .filter((n) => n !== '');
}
