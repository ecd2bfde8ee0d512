// The basket being rung up: lines with the item as it was scanned (its name, price and the tax
// version in force then) and the promotions the basket started with, so a catalogue refreshed
// in the middle of a sale never reprices it. Every figure comes from the pricing engine.

import type { CatalogueItem, CataloguePromotion, CatalogueTaxClass, CatalogueTaxRateVersion } from '../pricing/feed';
import type { PricingEngine } from '../pricing/engine';
import { type PricedBill, priceSale } from '../pricing/bill';
import { SaleRefusal, taxVersionFor } from '../pricing/rules';
import { formatQuantity } from '../ui/money';

export interface BasketLine {
    id: string;
    item: CatalogueItem;
    qty_milli: bigint;
    unit_price_minor: bigint;
    tax: CatalogueTaxRateVersion;
}

export interface Basket {
    id: string;
    lines: BasketLine[];
    rules: CataloguePromotion[]; // the running promotions when the first line was scanned
    startedAt: number;
    note?: string; // why it came back (a bill the store refused)
}

export interface PricedBasket {
    priced: PricedBill;
    promotions: (CataloguePromotion | null)[];
}

export function newId(): string {
    return crypto.randomUUID();
}

export function emptyBasket(): Basket {
    return { id: newId(), lines: [], rules: [], startedAt: Date.now() };
}

export const WHOLE_UNIT = 1000n;

// Items sold by the piece take whole units only: a weight or a part of one is refused.
export function checkQuantity(item: CatalogueItem, qtyMilli: bigint): void {
    if (qtyMilli <= 0n) throw new SaleRefusal('a quantity must be more than nothing');
    if (item.uom === 'each' && qtyMilli % WHOLE_UNIT !== 0n) {
        throw new SaleRefusal(`${item.name} is sold by the unit and takes no weight`);
    }
}

export function soldByWeight(item: CatalogueItem): boolean {
    return item.uom !== 'each';
}

// A new line at the price and tax version of the moment it is scanned.
export function lineFor(
    item: CatalogueItem,
    qtyMilli: bigint,
    classes: readonly CatalogueTaxClass[],
    today: string,
): BasketLine {
    const tax = taxVersionFor(classes, item.tax_class, today);
    checkQuantity(item, qtyMilli);
    return { id: newId(), item, qty_milli: qtyMilli, unit_price_minor: item.unit_price_minor, tax };
}

export function withLine(basket: Basket, line: BasketLine, promotions: readonly CataloguePromotion[]): Basket {
    const rules = basket.lines.length === 0 ? [...promotions] : basket.rules;
    return { ...basket, rules, lines: [...basket.lines, line] };
}

export function withQuantity(basket: Basket, index: number, qtyMilli: bigint): Basket {
    const line = basket.lines[index];
    if (!line) return basket;
    checkQuantity(line.item, qtyMilli);
    const lines = basket.lines.slice();
    lines[index] = { ...line, qty_milli: qtyMilli };
    return { ...basket, lines };
}

export function withoutLine(basket: Basket, index: number): Basket {
    return { ...basket, lines: basket.lines.filter((_, i) => i !== index) };
}

export function priceBasket(engine: PricingEngine, basket: Basket, today: string): PricedBasket {
    return priceSale(engine, basket.lines, basket.rules, today);
}

export function quantityText(line: { qty_milli: bigint; uom: string }): string {
    const q = formatQuantity(line.qty_milli);
    switch (line.uom) {
        case 'kilogram':
            return `${q} kg`;
        case 'gram':
            return `${q} g`;
        case 'litre':
            return `${q} L`;
        case 'millilitre':
            return `${q} ml`;
        default:
            return q;
    }
}
