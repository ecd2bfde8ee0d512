// Baskets put aside on this till and taken up again later, kept in the web view's storage (so a
// restart finds them) under the store server, the store and the lane.

import { signal } from '@preact/signals';
import { forget, keep, kept } from '../store/keep';
import type { Basket } from './basket';

export interface HeldBasket {
    basket: Basket;
    heldAt: number;
    label: string; // what the recall list shows: the time, the lines and the total
}

export const held = signal<HeldBasket[]>([]);

let place: string | null = null;

function key(): string | null {
    return place ? `held:${place}` : null;
}

// Reads the baskets held for this lane; called whenever the lane or the store server changes.
export function useHoldPlace(baseUrl: string, storeCode: string, tillCode: string): void {
    const next = `${baseUrl}|${storeCode}|${tillCode}`;
    if (next === place) return;
    place = next;
    held.value = kept<HeldBasket[]>(`held:${next}`) ?? [];
}

function save(list: HeldBasket[]): void {
    held.value = list;
    const k = key();
    if (!k) return;
    if (list.length === 0) forget(k);
    else keep(k, list);
}

export function hold(basket: Basket, label: string, now = Date.now()): void {
    save([...held.value, { basket, heldAt: now, label }]);
}

export function recall(id: string): Basket | null {
    const found = held.value.find((h) => h.basket.id === id);
    if (!found) return null;
    save(held.value.filter((h) => h.basket.id !== id));
    return found.basket;
}
