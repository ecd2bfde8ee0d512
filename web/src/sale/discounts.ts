// Discounts and prices given by hand: a line's own discount (an amount or a percent, after its
// promotion), the bill's (shared over the lines by the engine) and a new price for a line. Each
// is priced before it is asked for, so a refusal comes before anyone is asked to approve it; each
// needs its right or a second person's approval, and is recorded in the audit log with the line,
// what it was and what it comes to. Taking a discount off, or going back to the listed price,
// only raises what the customer pays and needs no one.

import type { EngineDiscount } from '../pricing/engine';
import { formatDecimal, formatMoney, parseDecimal, parseMoney } from '../ui/money';
import { authorise } from './authorise';
import { type Basket, withBillDiscount, withLineDiscount, withPrice } from './basket';
import { basket, pricedBasket, pricedIf, setBillDiscount, setLineDiscount, setPrice } from './state';

export type Parsed<T> = { ok: true; value: T } | { ok: false; error: string };

// "10%" or "12.5 %" is a percent, anything else an amount in the currency: what a cashier types.
export function parseDiscount(text: string, currency: string): Parsed<EngineDiscount> {
    const trimmed = text.trim();
    if (trimmed === '') return { ok: false, error: 'enter an amount, or a percent such as 10%' };
    if (trimmed.endsWith('%')) {
        const p = parseDecimal(trimmed.slice(0, -1), 2);
        if (!p.ok) return p;
        if (p.value <= 0n || p.value > 10000n) return { ok: false, error: 'a percent is more than 0 and at most 100' };
        return { ok: true, value: { kind: 'percent', percent_bps: Number(p.value) } };
    }
    const m = parseMoney(trimmed, currency);
    if (!m.ok) return m;
    if (m.value <= 0n) return { ok: false, error: 'a discount is more than nothing' };
    return { ok: true, value: { kind: 'amount', amount_minor: m.value } };
}

export function percentText(bps: number): string {
    return `${formatDecimal(BigInt(bps), 2, false).replace(/\.?0+$/, '')}%`;
}

// "10% off", "5.00 off".
export function discountText(d: EngineDiscount, currency: string): string {
    return d.kind === 'percent' ? `${percentText(d.percent_bps)} off` : `${formatMoney(d.amount_minor, currency)} off`;
}

// What the till would record, and what the screen previews: the figures before and after.
export interface Preview {
    before: bigint; // the line's amount or the bill's total without a discount of its kind given by hand
    after: bigint;
    off: bigint; // what this discount itself takes off (the bill's share over every line)
}

export type Previewed = { ok: true; preview: Preview; next: Basket } | { ok: false; error: string };

function previewOf(next: Basket, before: bigint, amount: (p: Exclude<ReturnType<typeof pricedIf>, string>) => [bigint, bigint]): Previewed {
    const priced = pricedIf(next);
    if (typeof priced === 'string') return { ok: false, error: priced };
    const [after, off] = amount(priced);
    return { ok: true, preview: { before, after, off }, next };
}

function current(): Exclude<ReturnType<typeof pricedIf>, string> | null {
    const p = pricedBasket.value;
    return p?.ok ? p : null;
}

// The basket priced without the discount being given or changed: what the dialog's "before" is, so
// that opening it on a line already discounted shows what that discount does, not nothing.
function without(next: Basket): Exclude<ReturnType<typeof pricedIf>, string> | null {
    const priced = pricedIf(next);
    return typeof priced === 'string' ? null : priced;
}

export function previewLine(index: number, discount: EngineDiscount | null): Previewed {
    const now = current();
    if (!now || !basket.value.lines[index]) return { ok: false, error: 'choose a line first' };
    const before = without(withLineDiscount(basket.value, index, null)) ?? now;
    return previewOf(withLineDiscount(basket.value, index, discount), before.priced.lines[index]!.gross_minor, (p) => [
        p.priced.lines[index]!.gross_minor,
        p.priced.parts[index]!.manual,
    ]);
}

export function previewBill(discount: EngineDiscount | null): Previewed {
    const now = current();
    if (!now || basket.value.lines.length === 0) return { ok: false, error: 'the basket is empty' };
    const before = without(withBillDiscount(basket.value, null)) ?? now;
    return previewOf(withBillDiscount(basket.value, discount), before.priced.gross_minor, (p) => [p.priced.gross_minor, p.priced.bill_discount_minor]);
}

export function previewPrice(index: number, unitPriceMinor: bigint): Previewed {
    const now = current();
    if (!now || !basket.value.lines[index]) return { ok: false, error: 'choose a line first' };
    const line = basket.value.lines[index]!;
    return previewOf(withPrice(basket.value, index, unitPriceMinor), now.priced.lines[index]!.gross_minor, (p) => [
        p.priced.lines[index]!.gross_minor,
        (line.listed_price_minor ?? line.unit_price_minor) - unitPriceMinor,
    ]);
}

// null once done; a text to show when it was refused; 'cancelled' when no one approved it.
export type Outcome = null | string | 'cancelled';

export async function discountLine(index: number, discount: EngineDiscount, reason: string | null, currency: string): Promise<Outcome> {
    const seen = previewLine(index, discount);
    if (!seen.ok) return seen.error;
    const line = basket.value.lines[index]!;
    const money = (m: bigint) => formatMoney(m, currency);
    const { before, after, off } = seen.preview;
    const subject = `${line.item.name}: ${discountText(discount, currency)}`;
    const ok = await authorise({
        permission: 'discount_line',
        action: 'sale.discount_applied',
        title: 'Line discount',
        subject,
        what: `${subject}, ${money(before)} → ${money(after)}`,
        reason,
        detail: { scope: 'line', sku: line.item.sku, ...discount, discount_minor: off, line_before_minor: before, line_after_minor: after },
    });
    if (!ok) return 'cancelled';
    return setLineDiscount(index, discount);
}

export async function discountBill(discount: EngineDiscount, reason: string | null, currency: string): Promise<Outcome> {
    const seen = previewBill(discount);
    if (!seen.ok) return seen.error;
    const money = (m: bigint) => formatMoney(m, currency);
    const { before, after, off } = seen.preview;
    const n = basket.value.lines.length;
    const subject = `bill of ${n === 1 ? '1 line' : `${n} lines`}: ${discountText(discount, currency)}`;
    const ok = await authorise({
        permission: 'discount_bill',
        action: 'sale.discount_applied',
        title: 'Bill discount',
        subject,
        what: `${subject}, ${money(before)} → ${money(after)}`,
        reason,
        detail: { scope: 'bill', ...discount, discount_minor: off, bill_before_minor: before, bill_after_minor: after },
    });
    if (!ok) return 'cancelled';
    return setBillDiscount(discount);
}

export async function overridePrice(index: number, unitPriceMinor: bigint, reason: string, currency: string): Promise<Outcome> {
    const line = basket.value.lines[index];
    if (!line) return 'choose a line first';
    const listed = line.listed_price_minor ?? line.unit_price_minor;
    // The price it was scanned at again: the override goes, and nothing is lowered.
    if (unitPriceMinor === listed) return setPrice(index, unitPriceMinor);
    if (unitPriceMinor === line.unit_price_minor) return null;
    const seen = previewPrice(index, unitPriceMinor);
    if (!seen.ok) return seen.error;
    const money = (m: bigint) => formatMoney(m, currency);
    const subject = `${line.item.name}: ${money(line.unit_price_minor)} → ${money(unitPriceMinor)}`;
    const ok = await authorise({
        permission: 'price_override',
        action: 'sale.price_overridden',
        title: 'New price',
        subject,
        reason,
        reasonRequired: true,
        detail: { sku: line.item.sku, listed_price_minor: listed, from_price_minor: line.unit_price_minor, to_price_minor: unitPriceMinor, qty_milli: line.qty_milli },
    });
    if (!ok) return 'cancelled';
    return setPrice(index, unitPriceMinor);
}

export function removeLineDiscount(index: number): string | null {
    return setLineDiscount(index, null);
}

export function removeBillDiscount(): string | null {
    return setBillDiscount(null);
}
