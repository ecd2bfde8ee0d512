// The basket's lines as priced by the engine, the selected one marked, and the totals.

import type { Basket } from '../../sale/basket';
import { quantityText } from '../../sale/basket';
import type { Priced } from '../../sale/state';
import { formatMoney } from '../../ui/money';

export function Lines(props: { basket: Basket; priced: Priced | null; selected: number; currency: string; onSelect: (i: number) => void }) {
    const { basket, priced, selected, currency } = props;
    const money = (m: bigint) => formatMoney(m, currency);
    const ok = priced?.ok ? priced : null;
    return (
        <div class="sale__lines">
            <table class="lines" aria-label="Lines">
                <thead>
                    <tr>
                        <th scope="col">Item</th>
                        <th scope="col">Quantity</th>
                        <th scope="col">Price</th>
                        <th scope="col">Amount</th>
                    </tr>
                </thead>
                <tbody>
                    {basket.lines.map((line, i) => {
                        const sent = ok?.priced.lines[i];
                        const rule = ok?.promotions[i] ?? null;
                        return (
                            <tr
                                key={line.id}
                                class={i === selected ? 'lines__row lines__row--selected' : 'lines__row'}
                                aria-selected={i === selected}
                                onClick={() => props.onSelect(i)}
                            >
                                <td>
                                    {line.item.name}
                                    {rule && sent && sent.discount_minor > 0n && (
                                        <span class="lines__promo" aria-label="Promotion">
                                            {rule.code} {rule.name} −{money(sent.discount_minor)}
                                        </span>
                                    )}
                                </td>
                                <td class="mono">{quantityText({ qty_milli: line.qty_milli, uom: line.item.uom })}</td>
                                <td class="money">{money(line.unit_price_minor)}</td>
                                <td class="money">{sent ? money(sent.gross_minor) : ''}</td>
                            </tr>
                        );
                    })}
                </tbody>
            </table>
            {priced && !priced.ok && (
                <p class="error" role="alert">
                    {priced.error}
                </p>
            )}
            <dl class="totals">
                <dt>Tax</dt>
                <dd class="money" aria-label="Tax">
                    {ok ? money(ok.priced.tax_minor) : ''}
                </dd>
                <dt>Discount</dt>
                <dd class="money" aria-label="Discount">
                    {ok ? money(ok.priced.discount_minor) : ''}
                </dd>
                <dt>Total</dt>
                <dd class="money totals__total" aria-label="Total">
                    {ok ? money(ok.priced.gross_minor) : ''}
                </dd>
            </dl>
        </div>
    );
}
