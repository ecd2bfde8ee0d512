// What each entry of an item's price history is at a moment: the price charged, a queued price
// that takes over at its start, or one no longer charged. Among the entries whose time covers the
// moment, the one that started last is charged (the store's own rule); the others are replaced.

import type { PriceEntry } from '../../store/items';

export type PriceState = 'charged' | 'queued' | 'replaced' | 'ended';

export const PRICE_STATE_TEXT: Record<PriceState, string> = {
    charged: 'in force',
    queued: 'queued',
    replaced: 'replaced by a later start',
    ended: 'ended',
};

export function priceStates(entries: readonly PriceEntry[], now: number): PriceState[] {
    const covers = (e: PriceEntry) =>
        Date.parse(e.valid_from) <= now && (e.valid_to === null || Date.parse(e.valid_to) > now);
    let charged = -1;
    entries.forEach((e, i) => {
        if (covers(e) && (charged < 0 || Date.parse(e.valid_from) > Date.parse(entries[charged]!.valid_from))) charged = i;
    });
    return entries.map((e, i) => {
        if (i === charged) return 'charged';
        if (Date.parse(e.valid_from) > now) return 'queued';
        return covers(e) ? 'replaced' : 'ended';
    });
}
