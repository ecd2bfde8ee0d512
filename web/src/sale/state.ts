// The sale in progress: the pricing engine, the basket with its selected line, and what a scan
// or a change of quantity does to it. The screen asks; this module decides and prices.

import { computed, signal } from '@preact/signals';
import { resolveCode } from '../pricing/barcode';
import { type EngineDiscount, PricingEngine, PricingError } from '../pricing/engine';
import type { CatalogueItem } from '../pricing/feed';
import { SaleRefusal, localDate } from '../pricing/rules';
import { bootstrap, catalogueIndex } from '../catalogue/catalogue';
import { logQuietly } from '../store/commands';
import {
    type Basket,
    type BasketLine,
    type PricedBasket,
    emptyBasket,
    lineFor,
    priceBasket,
    soldByWeight,
    withBillDiscount,
    withLineDiscount,
    withPrice,
    withScanned,
    withQuantity,
    withoutLine,
} from './basket';

export const engine = signal<PricingEngine | null>(null);
let loadingEngine: Promise<PricingEngine> | null = null;

export function loadEngine(): Promise<PricingEngine> {
    if (!loadingEngine) {
        loadingEngine = PricingEngine.load().then((e) => (engine.value = e));
        loadingEngine.catch((error) => {
            loadingEngine = null;
            logQuietly('error', 'pricing.not_loaded', error instanceof Error ? error.message : String(error));
        });
    }
    return loadingEngine;
}

export const basket = signal<Basket>(emptyBasket());
export const selected = signal<number>(-1);

export function today(): string {
    return localDate(new Date());
}

export type Priced = ({ ok: true } & PricedBasket) | { ok: false; error: string };

// A basket is priced once: the check before it is taken in leaves its figures here.
const pricedOnce = new WeakMap<Basket, PricedBasket>();

export const pricedBasket = computed<Priced | null>(() => {
    const e = engine.value;
    const b = basket.value;
    if (!e) return null;
    try {
        return { ok: true, ...(pricedOnce.get(b) ?? priceBasket(e, b, today())) };
    } catch (error) {
        return { ok: false, error: error instanceof Error ? error.message : String(error) };
    }
});

// Replaces the basket after checking that the engine can price it: a line it refuses (a levy
// above the price, a sum past 64 bits) is refused at the scan, never at the tender. `what` names
// what changed in the refusal: the item, or the bill.
function commit(next: Basket, what: string): void {
    const e = engine.value;
    if (!e) throw new SaleRefusal('the till is still loading its pricing');
    try {
        pricedOnce.set(next, priceBasket(e, next, today()));
    } catch (error) {
        if (error instanceof PricingError) throw new SaleRefusal(`${what} cannot be priced: ${refusalWords(error)}`);
        throw error;
    }
    basket.value = next;
}

// The engine's refusals that a cashier can cause, in words.
function refusalWords(error: PricingError): string {
    switch (error.status) {
        case 'levy_exceeds_price':
            return 'the price is below its levy';
        case 'negative_amount':
            return 'a price cannot be below nothing';
        case 'invalid_discount':
            return 'a discount is a percent up to 100 or an amount above nothing';
        case 'overflow':
            return 'the amount is too large';
        default:
            return error.status;
    }
}

// The basket as it would be priced, without taking it in: what a change would come to, shown
// before it is asked for.
export function pricedIf(next: Basket): PricedBasket | string {
    const e = engine.value;
    if (!e) return 'the till is still loading its pricing';
    try {
        return priceBasket(e, next, today());
    } catch (error) {
        if (error instanceof PricingError) return refusalWords(error);
        throw error;
    }
}

export function replaceBasket(next: Basket): void {
    basket.value = next;
    selected.value = next.lines.length - 1;
}

export type ScanOutcome =
    | { kind: 'added'; line: BasketLine }
    | { kind: 'refused'; error: string }
    | { kind: 'weight'; item: CatalogueItem } // sold by weight and the code carried none
    | { kind: 'age'; item: CatalogueItem; qtyMilli: bigint }; // the customer's age must be confirmed

// What a scanned or typed code does. Age and weight are asked by the screen, which then calls
// addItem with the answer.
export function scanCode(text: string): ScanOutcome {
    const index = catalogueIndex.value;
    if (!index) return { kind: 'refused', error: 'this till has no catalogue yet' };
    const found = resolveCode(index, text);
    if (!found.ok) return { kind: 'refused', error: found.error };
    if (found.qtyMilli === undefined && soldByWeight(found.item)) return { kind: 'weight', item: found.item };
    return offer(found.item, found.qtyMilli ?? 1000n, false);
}

// A chosen item (a scan, the search, the grid) with its quantity.
export function offer(item: CatalogueItem, qtyMilli: bigint, ageConfirmed: boolean): ScanOutcome {
    if (item.age_restricted && !ageConfirmed) return { kind: 'age', item, qtyMilli };
    return addItem(item, qtyMilli);
}

export function addItem(item: CatalogueItem, qtyMilli: bigint): ScanOutcome {
    const feed = bootstrap.value?.feed.catalogue;
    if (!feed) return { kind: 'refused', error: 'this till has no catalogue yet' };
    try {
        const line = lineFor(item, qtyMilli, feed.tax_classes, today());
        commit(withScanned(basket.value, line, feed.promotions), item.name);
        selected.value = basket.value.lines.length - 1;
        return { kind: 'added', line };
    } catch (error) {
        if (error instanceof SaleRefusal) return { kind: 'refused', error: error.message };
        throw error;
    }
}

// Raising a quantity is free; lowering it is a void the caller has already authorised.
export function setQuantity(index: number, qtyMilli: bigint): string | null {
    const line = basket.value.lines[index];
    if (!line) return 'choose a line first';
    try {
        commit(withQuantity(basket.value, index, qtyMilli), line.item.name);
        return null;
    } catch (error) {
        if (error instanceof SaleRefusal) return error.message;
        throw error;
    }
}

// A change the caller has already authorised: a line's own discount, the bill's, a price. Each
// answers null, or the refusal to show.
function change(next: Basket, what: string): string | null {
    try {
        commit(next, what);
        return null;
    } catch (error) {
        if (error instanceof SaleRefusal) return error.message;
        throw error;
    }
}

export function setLineDiscount(index: number, discount: EngineDiscount | null): string | null {
    const line = basket.value.lines[index];
    if (!line) return 'choose a line first';
    return change(withLineDiscount(basket.value, index, discount), line.item.name);
}

export function setBillDiscount(discount: EngineDiscount | null): string | null {
    if (basket.value.lines.length === 0) return 'the basket is empty';
    return change(withBillDiscount(basket.value, discount), 'the bill');
}

export function setPrice(index: number, unitPriceMinor: bigint): string | null {
    const line = basket.value.lines[index];
    if (!line) return 'choose a line first';
    return change(withPrice(basket.value, index, unitPriceMinor), line.item.name);
}

export function removeLine(index: number): void {
    basket.value = withoutLine(basket.value, index);
    selected.value = Math.min(index, basket.value.lines.length - 1);
}

export function clearBasket(): void {
    basket.value = emptyBasket();
    selected.value = -1;
}
