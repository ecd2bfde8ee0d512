// The choices the till makes before it prices: the tax version in force on its local date and the
// promotion rule of each line. Dates are the feed's YYYY-MM-DD texts, which compare as they sort.

import type { CatalogueItem, CataloguePromotion, CatalogueTaxClass, CatalogueTaxRateVersion } from './feed';
import { type EngineLine, type EnginePromotion, PricingEngine, PricingError } from './engine';

// A sale the till refuses, with the text the cashier sees.
export class SaleRefusal extends Error {
    override name = 'SaleRefusal';
}

function pad(n: number, width: number): string {
    return String(n).padStart(width, '0');
}

// The till's local calendar date of an instant.
export function localDate(at: Date): string {
    return `${pad(at.getFullYear(), 4)}-${pad(at.getMonth() + 1, 2)}-${pad(at.getDate(), 2)}`;
}

// The two-character year of the till's series: the last two digits of the local date's year.
export function fiscalYear(date: string): string {
    return date.slice(2, 4);
}

// Both ends inclusive; an open end has no `valid_to`.
export function versionInForce(taxClass: CatalogueTaxClass, date: string): CatalogueTaxRateVersion | undefined {
    return taxClass.versions.find((v) => v.valid_from <= date && (v.valid_to === undefined || date <= v.valid_to));
}

// The version an item of the class sells at on `date`. No version means the item cannot be sold; a
// cess is refused at the scan, since the bill has no way to charge it.
export function taxVersionFor(
    classes: readonly CatalogueTaxClass[],
    classCode: string,
    date: string,
): CatalogueTaxRateVersion {
    const taxClass = classes.find((c) => c.code === classCode);
    const version = taxClass && versionInForce(taxClass, date);
    if (!version) throw new SaleRefusal(`no VAT rate of ${classCode} is in force on ${date}`);
    if (version.cess_bps !== 0) throw new SaleRefusal(`${classCode} carries a cess, which this till cannot charge`);
    return version;
}

// Both ends optional and inclusive.
export function isLive(rule: CataloguePromotion, today: string): boolean {
    const started = rule.starts_on === undefined || rule.starts_on <= today;
    return started && (rule.ends_on === undefined || today <= rule.ends_on);
}

// A multibuy counts whole units, so it only ever applies to an item sold by the piece.
export function appliesTo(rule: CataloguePromotion, item: CatalogueItem): boolean {
    if (rule.kind === 'multibuy' && item.uom !== 'each') return false;
    switch (rule.scope) {
        case 'all':
            return true;
        case 'category':
            return item.category !== undefined && item.category === rule.category;
        case 'item':
            return item.sku === rule.sku;
    }
    return false;
}

// The engine's form of a rule; null for a rule that lacks the figures of its kind.
export function enginePromotion(rule: CataloguePromotion | null | undefined): EnginePromotion | null {
    if (!rule) return null;
    switch (rule.kind) {
        case 'percent_off':
            return rule.percent_bps === undefined ? null : { kind: 'percent_off', percent_bps: rule.percent_bps };
        case 'amount_off':
            return rule.amount_minor === undefined ? null : { kind: 'amount_off', amount_minor: rule.amount_minor };
        case 'multibuy':
            return rule.buy_qty === undefined || rule.pay_qty === undefined
                ? null
                : { kind: 'multibuy', buy_qty: rule.buy_qty, pay_qty: rule.pay_qty };
    }
    return null;
}

// What the engine needs of a line, before a rule is chosen for it.
export interface RuleLine {
    item: CatalogueItem;
    unit_price_minor: bigint;
    qty_milli: bigint;
    tax: CatalogueTaxRateVersion;
}

export function engineLine(line: RuleLine, rule: CataloguePromotion | null, group: number): EngineLine {
    const promotion = enginePromotion(rule);
    return {
        unit_price_minor: line.unit_price_minor,
        qty_milli: line.qty_milli,
        treatment: line.tax.treatment,
        rate_bps: line.tax.rate_bps,
        levy_minor: line.tax.specific_minor ?? 0n,
        promotion,
        group: promotion?.kind === 'multibuy' ? group : 0,
    };
}

// The lines of each item, in the order the items first appear: a rule is chosen for an item over
// all of its lines, since a multibuy counts every unit of the item in the basket.
export function linesByItem(lines: readonly RuleLine[]): number[][] {
    const bySku = new Map<string, number[]>();
    lines.forEach((line, i) => {
        const group = bySku.get(line.item.sku);
        if (group) group.push(i);
        else bySku.set(line.item.sku, [i]);
    });
    return [...bySku.values()];
}

// One rule per line, never two: of the live rules that apply to the item, the one that takes the
// most off all of the item's lines, ties to the lowest code. A rule that takes nothing off, or
// that the engine refuses, is not chosen.
export function choosePromotions(
    engine: PricingEngine,
    lines: readonly RuleLine[],
    rules: readonly CataloguePromotion[],
    today: string,
): (CataloguePromotion | null)[] {
    const chosen: (CataloguePromotion | null)[] = lines.map(() => null);
    const byCode = (a: CataloguePromotion, b: CataloguePromotion) => (a.code < b.code ? -1 : a.code > b.code ? 1 : 0);
    const live = rules.filter((rule) => isLive(rule, today)).sort(byCode);
    for (const indices of linesByItem(lines)) {
        const item = lines[indices[0]!]!.item;
        let best: CataloguePromotion | null = null;
        let bestDiscount = 0n;
        for (const rule of live) {
            if (!appliesTo(rule, item) || enginePromotion(rule) === null) continue;
            let discount: bigint;
            try {
                discount = engine.priceTotals(indices.map((i) => engineLine(lines[i]!, rule, 1))).discount;
            } catch (error) {
                if (error instanceof PricingError) continue;
                throw error;
            }
            if (discount > bestDiscount) {
                best = rule;
                bestDiscount = discount;
            }
        }
        for (const i of indices) chosen[i] = best;
    }
    return chosen;
}
