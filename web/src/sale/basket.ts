// The basket being rung up: lines with the item as it was scanned (its name, price and the tax
// version in force then) and the promotions the basket started with, so a catalogue refreshed
// in the middle of a sale never reprices it. Every figure comes from the pricing engine.

import type { CatalogueItem, CataloguePromotion, CatalogueTaxClass, CatalogueTaxRateVersion } from '../pricing/feed';
import type { EngineDiscount, PricingEngine } from '../pricing/engine';
import { type PricedBill, priceSale } from '../pricing/bill';
import { SaleRefusal, taxVersionFor } from '../pricing/rules';
import { formatQuantity } from '../ui/money';

export interface BasketLine {
    id: string;
    item: CatalogueItem;
    qty_milli: bigint;
    unit_price_minor: bigint;
    tax: CatalogueTaxRateVersion;
    manual?: EngineDiscount; // the line's own discount, given by hand after its rule
    listed_price_minor?: bigint; // the price it was scanned at, when a new one was given by hand
}

export interface Basket {
    id: string;
    lines: BasketLine[];
    rules: CataloguePromotion[]; // the running promotions when the first line was scanned
    startedAt: number;
    note?: string; // why it came back (a bill the store refused)
    discount?: EngineDiscount; // the bill's own, over what the lines' discounts left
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

function sameTax(a: CatalogueTaxRateVersion, b: CatalogueTaxRateVersion): boolean {
    return (
        a.valid_from === b.valid_from &&
        a.treatment === b.treatment &&
        a.rate_bps === b.rate_bps &&
        a.cess_bps === b.cess_bps &&
        a.specific_minor === b.specific_minor
    );
}

// A line scanned again at once: the item of the last line, sold by the piece, at the same price
// and tax, adds its quantity to that line, so that six cans rung up one after another are one line
// of six. Anything else, and the same item after another one, is a line of its own: a cashier
// who voids the last line voids the last thing scanned.
export function withScanned(basket: Basket, line: BasketLine, promotions: readonly CataloguePromotion[]): Basket {
    const at = basket.lines.length - 1;
    const last = basket.lines[at];
    const merges =
        last !== undefined &&
        last.manual === undefined &&
        last.listed_price_minor === undefined &&
        last.item.id === line.item.id &&
        line.item.uom === 'each' &&
        last.item.uom === 'each' &&
        last.unit_price_minor === line.unit_price_minor &&
        sameTax(last.tax, line.tax);
    if (!merges) return withLine(basket, line, promotions);
    const lines = basket.lines.slice();
    lines[at] = { ...last, qty_milli: last.qty_milli + line.qty_milli };
    return { ...basket, lines };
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

function withLineChanged(basket: Basket, index: number, change: (line: BasketLine) => BasketLine): Basket {
    const line = basket.lines[index];
    if (!line) return basket;
    const lines = basket.lines.slice();
    lines[index] = change(line);
    return { ...basket, lines };
}

// The line's own discount, or none.
export function withLineDiscount(basket: Basket, index: number, discount: EngineDiscount | null): Basket {
    return withLineChanged(basket, index, ({ manual: _, ...line }) => (discount ? { ...line, manual: discount } : line));
}

export function withBillDiscount(basket: Basket, discount: EngineDiscount | null): Basket {
    const { discount: _, ...rest } = basket;
    return discount ? { ...rest, discount } : rest;
}

// A price given by hand; the price the line was scanned at is kept beside it, and giving that
// price again takes the override away.
export function withPrice(basket: Basket, index: number, unitPriceMinor: bigint): Basket {
    return withLineChanged(basket, index, ({ listed_price_minor, ...line }) => {
        const listed = listed_price_minor ?? line.unit_price_minor;
        return unitPriceMinor === listed
            ? { ...line, unit_price_minor: listed }
            : { ...line, unit_price_minor: unitPriceMinor, listed_price_minor: listed };
    });
}

export function priceBasket(engine: PricingEngine, basket: Basket, today: string): PricedBasket {
    return priceSale(engine, basket.lines, basket.rules, today, basket.discount ?? null);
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
