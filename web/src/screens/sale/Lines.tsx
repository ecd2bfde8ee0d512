// The basket's lines as priced by the engine, the selected one marked and kept in view, and the
// totals under them, the total in the largest type of the screen.

import { useEffect, useRef } from 'preact/hooks';
import type { Basket } from '../../sale/basket';
import { quantityText } from '../../sale/basket';
import { discountText, percentText } from '../../sale/discounts';
import { taxTag } from '../../receipt/receipt';
import type { Priced } from '../../sale/state';
import { Figure } from '../../ui/Amounts';
import { formatMoney } from '../../ui/money';

export function Lines(props: { basket: Basket; priced: Priced | null; selected: number; currency: string; onSelect: (i: number) => void }) {
    const { basket, priced, selected, currency } = props;
    const money = (m: bigint) => formatMoney(m, currency);
    const ok = priced?.ok ? priced : null;
    const pane = useRef<HTMLDivElement>(null);
    // The line just scanned, or the one moved to with the arrows, is always in view, also when the
    // window changes size under it.
    const keepInView = () => pane.current?.querySelector<HTMLElement>('.lines__row--selected')?.scrollIntoView({ block: 'nearest' });
    useEffect(keepInView, [selected, basket.lines.length]);
    useEffect(() => {
        const el = pane.current;
        if (!el) return;
        const watch = new ResizeObserver(() => keepInView());
        watch.observe(el);
        return () => watch.disconnect();
    }, []);
    return (
        // The pane scrolls on its own, so it takes the focus for a keyboard to scroll it.
        <div class="lines__pane panel--scroll" ref={pane} tabIndex={0} role="region" aria-label="Basket lines">
            <table class="lines" aria-label="Lines">
                <thead>
                    <tr>
                        <th scope="col">Item</th>
                        <th scope="col" class="quantity">
                            Qty × price
                        </th>
                        <th scope="col" class="lines__tag">
                            <abbr title="Tax class">Tax</abbr>
                        </th>
                        <th scope="col" class="money">
                            Amount
                        </th>
                    </tr>
                </thead>
                <tbody>
                    {basket.lines.map((line, i) => {
                        const sent = ok?.priced.lines[i];
                        const parts = ok?.priced.parts[i];
                        const rule = ok?.promotions[i] ?? null;
                        return (
                            <tr
                                key={line.id}
                                class={i === selected ? 'lines__row lines__row--selected' : 'lines__row'}
                                aria-selected={i === selected}
                                onClick={() => props.onSelect(i)}
                            >
                                <td class="lines__item">
                                    <span class="lines__name">{line.item.name}</span>
                                    {rule && parts && parts.promotion > 0n && (
                                        <span class="lines__promo" aria-label="Promotion">
                                            {rule.code} {rule.name} −{money(parts.promotion)}
                                        </span>
                                    )}
                                    {line.manual && parts && (
                                        <span class="lines__promo" aria-label="Line discount">
                                            Discount {discountText(line.manual, currency)} −{money(parts.manual)}
                                        </span>
                                    )}
                                    {parts && parts.bill > 0n && (
                                        <span class="lines__promo" aria-label="Share of the bill discount">
                                            Bill discount −{money(parts.bill)}
                                        </span>
                                    )}
                                    {line.listed_price_minor !== undefined && (
                                        <span class="lines__price" aria-label="Price given by hand">
                                            New price, listed {money(line.listed_price_minor)}
                                        </span>
                                    )}
                                </td>
                                <td class="quantity">
                                    {quantityText({ qty_milli: line.qty_milli, uom: line.item.uom })} × {money(line.unit_price_minor)}
                                </td>
                                <td class="lines__tag">{taxTag(line.tax.treatment)}</td>
                                <td class="money">{sent ? money(sent.gross_minor) : ''}</td>
                            </tr>
                        );
                    })}
                </tbody>
            </table>
            {basket.lines.length === 0 && <p class="lines__empty note">Scan an item, or choose one from the categories or the search.</p>}
            {priced && !priced.ok && (
                <p class="error" role="alert">
                    {priced.error}
                </p>
            )}
        </div>
    );
}

export function Totals(props: { priced: Priced | null; currency: string; bill?: Basket['discount'] }) {
    const ok = props.priced?.ok ? props.priced : null;
    const money = (m: bigint) => (ok ? formatMoney(m, props.currency) : '');
    const p = ok?.priced;
    return (
        <dl class="totals">
            {/* Not "Sub-total": the total is found by a name no other figure contains. */}
            <Figure term="Sub-total" label="Before discounts" class="totals__row">
                {p ? money(p.gross_minor + p.discount_minor) : ''}
            </Figure>
            <Figure term="Discount" class="totals__row">
                {p ? money(p.discount_minor) : ''}
            </Figure>
            {props.bill && (
                <Figure
                    term={props.bill.kind === 'percent' ? `of it, the bill's ${percentText(props.bill.percent_bps)}` : "of it, the bill's"}
                    label="Bill discount"
                    class="totals__row totals__row--part"
                >
                    {p ? money(p.bill_discount_minor) : ''}
                </Figure>
            )}
            <Figure term="Tax" class="totals__row">
                {p ? money(p.tax_minor) : ''}
            </Figure>
            <Figure term="Total" class="totals__row totals__row--total" valueClass="totals__total">
                {p ? money(p.gross_minor) : ''}
            </Figure>
        </dl>
    );
}
