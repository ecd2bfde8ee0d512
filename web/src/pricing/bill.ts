// The sale screen's one call into pricing: a basket of lines, each with its item, price, quantity,
// tax version and chosen rule, priced into the lines and totals a bill is posted with, and the
// tenders settled against it. Every figure comes from the engine; this module only lays them out.

import type { CatalogueItem, CataloguePromotion, CatalogueTaxRateVersion } from './feed';
import { type EngineDiscount, type EngineLine, PricingEngine } from './engine';
import { type RuleLine, choosePromotions, engineLine, linesByItem } from './rules';

export interface SaleLine extends RuleLine {
    item: CatalogueItem;
    promotion: CataloguePromotion | null;
    manual?: EngineDiscount | null; // the line's own discount, given by hand
}

export interface TaxSubmission {
    component: 'LEVY' | 'VAT';
    rate_bps: number;
    amount_minor: bigint;
}

// The members of a bill line that pricing decides.
export interface LineSubmission {
    sku: string;
    description: string;
    qty_milli: bigint;
    uom: string;
    unit_price_minor: bigint;
    discount_minor: bigint;
    taxable_minor: bigint;
    tax_minor: bigint;
    gross_minor: bigint;
    taxes: TaxSubmission[];
    // The part of discount_minor given by hand (the line's own and its share of the bill's), sent
    // when there is one so that the store's copy tells it from the promotion's.
    manual_discount_minor?: bigint;
}

// A line's discount in its parts: its rule's, its own, its share of the bill's.
export interface DiscountParts {
    promotion: bigint;
    manual: bigint;
    bill: bigint;
}

export interface PricedBill {
    lines: LineSubmission[];
    // The code of the rule each line was priced with, for the receipt.
    promotions: (string | null)[];
    parts: DiscountParts[];
    // Positions of the lines whose VAT has no exact split (the fiscal mapper reports the same ones).
    unsatisfied: number[];
    taxable_minor: bigint;
    tax_minor: bigint;
    gross_minor: bigint;
    discount_minor: bigint;
    bill_discount_minor: bigint; // the bill's own discount, as its lines share it
}

// The levy, outside the VAT base, comes first; a zero-rated line still carries its VAT at 0 so it
// shows in the VAT report; an exempt or non-taxable line carries none.
function taxesOf(tax: CatalogueTaxRateVersion, levy: bigint, vat: bigint): TaxSubmission[] {
    const taxes: TaxSubmission[] = [];
    if ((tax.specific_minor ?? 0n) > 0n) taxes.push({ component: 'LEVY', rate_bps: 0, amount_minor: levy });
    if (tax.treatment === 'standard' || tax.treatment === 'zero_rated') {
        taxes.push({ component: 'VAT', rate_bps: tax.rate_bps, amount_minor: vat });
    }
    return taxes;
}

// The engine's form of each line of a sale, the same object for as long as the line, its rule and
// its group stay the same: the engine keeps the basket it priced last and sends it only the lines
// that are not. A sale's lines are values (a change makes a new line), so a line is its own key.
const engineLines = new WeakMap<object, { rule: CataloguePromotion | null; group: number; line: EngineLine }>();

function engineLineOf(line: RuleLine & { manual?: EngineDiscount | null }, rule: CataloguePromotion | null, group: number): EngineLine {
    const held = engineLines.get(line);
    if (held && held.rule === rule && held.group === group) return held.line;
    const made = { ...engineLine(line, rule, group), manual: line.manual ?? null };
    engineLines.set(line, { rule, group, line: made });
    return made;
}

// Throws the engine's PricingError (with the line at fault) for a basket it refuses. The rules
// come first, then each line's own discount, then the bill's over what is left.
export function priceBill(engine: PricingEngine, lines: readonly SaleLine[], bill: EngineDiscount | null = null): PricedBill {
    return priceLines(
        engine,
        lines,
        lines.map((line) => line.promotion),
        bill,
    );
}

function priceLines(
    engine: PricingEngine,
    lines: readonly (RuleLine & { manual?: EngineDiscount | null })[],
    rules: readonly (CataloguePromotion | null)[],
    bill: EngineDiscount | null,
): PricedBill {
    const groups = new Array<number>(lines.length).fill(0);
    linesByItem(lines).forEach((indices, g) => indices.forEach((i) => (groups[i] = g + 1)));
    const priced = engine.priceBasket(
        lines.map((line, i) => engineLineOf(line, rules[i] ?? null, groups[i]!)),
        bill,
    );
    const out: LineSubmission[] = [];
    const unsatisfied: number[] = [];
    priced.lines.forEach((a, i) => {
        const line = lines[i]!;
        if (a.unsatisfied) unsatisfied.push(i);
        const submitted: LineSubmission = {
            sku: line.item.sku,
            description: line.item.name,
            qty_milli: line.qty_milli,
            uom: line.item.uom,
            unit_price_minor: line.unit_price_minor,
            discount_minor: a.discount,
            taxable_minor: a.taxable,
            tax_minor: a.tax,
            gross_minor: a.gross,
            taxes: taxesOf(line.tax, a.levy, a.vat),
        };
        if (a.manual + a.bill > 0n) submitted.manual_discount_minor = a.manual + a.bill;
        out.push(submitted);
    });
    return {
        lines: out,
        promotions: lines.map((_, i) => {
            const rule = rules[i];
            return rule && priced.lines[i]!.promotion > 0n ? rule.code : null;
        }),
        parts: priced.lines.map((a) => ({ promotion: a.promotion, manual: a.manual, bill: a.bill })),
        unsatisfied,
        taxable_minor: priced.totals.taxable,
        tax_minor: priced.totals.tax,
        gross_minor: priced.totals.gross,
        discount_minor: priced.totals.discount,
        bill_discount_minor: priced.totals.bill_discount,
    };
}

// A basket as the till rings it up: each line with the price and tax version it was scanned at.
// The rules are chosen afresh over the whole basket (a multibuy counts every unit of an item),
// from the promotions the basket was started with.
export function priceSale(
    engine: PricingEngine,
    lines: readonly (RuleLine & { manual?: EngineDiscount | null })[],
    rules: readonly CataloguePromotion[],
    today: string,
    bill: EngineDiscount | null = null,
): { priced: PricedBill; promotions: (CataloguePromotion | null)[] } {
    const chosen = choosePromotions(engine, lines, rules, today);
    const priced = priceLines(engine, lines, chosen, bill);
    return { priced, promotions: chosen.map((rule, i) => (priced.promotions[i] ? rule : null)) };
}

export type TenderMethod =
    | 'cash'
    | 'card'
    | 'upi'
    | 'wallet'
    | 'gift_card'
    | 'store_credit'
    | 'loyalty_points'
    | 'meal_voucher'
    | 'account';

// What the customer hands over (cash) or what a card or other method is charged.
export interface TenderOffer {
    method: TenderMethod;
    offered_minor: bigint;
    reference?: string;
    masked?: string;
    idempotency_key?: string;
}

export interface TenderSubmission {
    method: TenderMethod;
    amount_minor: bigint;
    currency: string;
    tendered_minor?: bigint;
    tendered_currency?: string;
    reference?: string;
    masked?: string;
    idempotency_key?: string;
}

export interface SettledBill {
    round_off_minor: bigint;
    payable_minor: bigint;
    change_minor: bigint;
    // Above 0 while the tenders do not cover what is payable; the bill is not to be posted then.
    short_by_minor: bigint;
    tenders: TenderSubmission[];
}

// A cash tender records what it settles as `amount_minor` and the cash handed over as
// `tendered_minor`: recording the handed amount as settled would leave the shift's expected cash
// short by the change.
export function settleBill(
    engine: PricingEngine,
    grossMinor: bigint,
    cashRoundingUnit: bigint,
    currency: string,
    offers: readonly TenderOffer[],
): SettledBill {
    const s = engine.settle(
        grossMinor,
        cashRoundingUnit,
        offers.map((o) => ({ cash: o.method === 'cash', offered_minor: o.offered_minor })),
    );
    const tenders = offers.map((offer, i): TenderSubmission => {
        const applied = s.tenders[i]!;
        const tender: TenderSubmission = { method: offer.method, amount_minor: applied.amount_minor, currency };
        if (offer.method === 'cash') {
            tender.tendered_minor = applied.tendered_minor;
            tender.tendered_currency = currency;
        }
        if (offer.reference !== undefined) tender.reference = offer.reference;
        if (offer.masked !== undefined) tender.masked = offer.masked;
        if (offer.idempotency_key !== undefined) tender.idempotency_key = offer.idempotency_key;
        return tender;
    });
    return {
        round_off_minor: s.round_off,
        payable_minor: s.payable,
        change_minor: s.change,
        short_by_minor: s.short_by,
        tenders,
    };
}
