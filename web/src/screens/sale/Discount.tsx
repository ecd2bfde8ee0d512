// The discount dialog (F4): on the selected line or the whole bill, an amount or a percent typed
// in one field ("5" or "10%"), what it comes to before it is asked for, an optional reason. The
// new-price dialog (Shift+F4): the line's price given by hand, with the reason the log needs.
// Both close before an approval is asked, so the approval is the one dialog on the screen.

import { useState } from 'preact/hooks';
import type { EngineDiscount } from '../../pricing/engine';
import type { BasketLine } from '../../sale/basket';
import {
    type Outcome,
    type Previewed,
    discountBill,
    discountLine,
    discountText,
    overridePrice,
    parseDiscount,
    percentText,
    previewBill,
    previewLine,
    previewPrice,
    removeBillDiscount,
    removeLineDiscount,
} from '../../sale/discounts';
import { basket, selected } from '../../sale/state';
import { MoneyInput } from '../../ui/Amounts';
import { Button } from '../../ui/Button';
import { Dialog } from '../../ui/Dialog';
import { Field } from '../../ui/Field';
import { formatMoney } from '../../ui/money';

export type DiscountScope = 'line' | 'bill';

const QUICK_PERCENTS = [500, 1000, 1500, 2000];

function typedText(d: EngineDiscount | undefined, currency: string): string {
    if (!d) return '';
    return d.kind === 'percent' ? percentText(d.percent_bps) : formatMoney(d.amount_minor, currency, false);
}

function Comes(props: { seen: Previewed | null; currency: string }) {
    const money = (m: bigint) => formatMoney(m, props.currency);
    const seen = props.seen;
    return (
        <p class="discount__comes">
            <span>Comes to</span>{' '}
            <output class="money" aria-label="Comes to">
                {seen?.ok ? `${money(seen.preview.before)} → ${money(seen.preview.after)}` : ''}
            </output>
        </p>
    );
}

interface DialogProps {
    open: boolean;
    currency: string;
    onClose: () => void;
    // What the act came to: null once applied, a text to show, or 'cancelled'.
    done: (outcome: Outcome, said: string) => void;
}

// Each opening is drawn anew from the basket as it stands, so that nothing typed for one line
// shows, even for a frame, on the next.
export function DiscountDialog(props: DialogProps & { scope: DiscountScope }) {
    return props.open ? <DiscountOpening {...props} /> : null;
}

function DiscountOpening(props: DialogProps & { scope: DiscountScope }) {
    const { currency } = props;
    const index = selected.value;
    const line: BasketLine | undefined = basket.value.lines[index];
    const [scope, setScope] = useState<DiscountScope>(() => (props.scope === 'line' && !line ? 'bill' : props.scope));
    const [text, setText] = useState(() => typedText(scope === 'line' ? line?.manual : basket.value.discount, currency));
    const [reason, setReason] = useState('');
    const [error, setError] = useState<string | null>(null);
    const current = scope === 'line' ? line?.manual : basket.value.discount;

    const parsed = text.trim() === '' ? null : parseDiscount(text, currency);
    const seen = parsed?.ok ? (scope === 'line' ? previewLine(index, parsed.value) : previewBill(parsed.value)) : null;
    const problem = parsed && !parsed.ok ? parsed.error : seen && !seen.ok ? seen.error : null;
    const choose = (next: DiscountScope) => {
        setScope(next);
        setText(typedText(next === 'line' ? line?.manual : basket.value.discount, currency));
        setError(null);
    };
    const apply = async (event?: Event) => {
        event?.preventDefault();
        const p = parseDiscount(text, currency);
        if (!p.ok) return setError(p.error);
        if (seen && !seen.ok) return setError(seen.error);
        const given = reason.trim() === '' ? null : reason;
        const what = scope === 'line' && line ? `${discountText(p.value, currency)} ${line.item.name}` : `${discountText(p.value, currency)} the bill`;
        props.onClose();
        const outcome = scope === 'line' ? await discountLine(index, p.value, given, currency) : await discountBill(p.value, given, currency);
        props.done(outcome, what);
    };
    const remove = () => {
        props.onClose();
        props.done(scope === 'line' ? removeLineDiscount(index) : removeBillDiscount(), scope === 'line' && line ? `no discount on ${line.item.name}` : 'no discount on the bill');
    };
    const on = scope === 'line' && line ? line.item.name : `the bill of ${basket.value.lines.length === 1 ? '1 line' : `${basket.value.lines.length} lines`}`;
    return (
        <Dialog
            title="Discount"
            open={props.open}
            onClose={props.onClose}
            actions={
                <>
                    <Button onClick={props.onClose}>Cancel</Button>
                    {current && (
                        <Button kind="danger" onClick={remove}>
                            Remove discount
                        </Button>
                    )}
                    <Button kind="primary" onClick={() => void apply()}>
                        Apply discount
                    </Button>
                </>
            }
        >
            <form class="discount" onSubmit={(e) => void apply(e)} noValidate>
                <div class="choice" role="group" aria-label="Discount on">
                    <Button pressed={scope === 'line'} disabled={!line} onClick={() => choose('line')}>
                        This line
                    </Button>
                    <Button pressed={scope === 'bill'} onClick={() => choose('bill')}>
                        Whole bill
                    </Button>
                </div>
                <p class="discount__on" aria-label="Discount of">
                    {on}
                </p>
                <Field
                    label="Discount"
                    value={text}
                    onInput={(v) => {
                        setText(v);
                        setError(null);
                    }}
                    autoFocus
                    mono
                    inputMode="decimal"
                    hint="an amount, or a percent such as 10%"
                    error={error ?? problem}
                />
                <div class="choice" role="group" aria-label="Quick percents">
                    {QUICK_PERCENTS.map((bps) => (
                        <Button key={bps} onClick={() => setText(percentText(bps))}>
                            {percentText(bps)}
                        </Button>
                    ))}
                </div>
                <Field label="Reason" value={reason} onInput={setReason} hint="optional" />
                <Comes seen={seen} currency={currency} />
                <button type="submit" hidden />
            </form>
        </Dialog>
    );
}

export function PriceDialog(props: DialogProps) {
    return props.open ? <PriceOpening {...props} /> : null;
}

function PriceOpening(props: DialogProps) {
    const { currency } = props;
    const money = (m: bigint) => formatMoney(m, currency);
    const [price, setPrice] = useState<bigint | null>(null);
    const [priceProblem, setPriceProblem] = useState<string | null>(null);
    const [reason, setReason] = useState('');
    const [error, setError] = useState<string | null>(null);
    const index = selected.value;
    const line = basket.value.lines[index];
    if (!line) return null;
    const listed = line.listed_price_minor ?? line.unit_price_minor;
    const seen = price !== null ? previewPrice(index, price) : null;
    const set = async (event?: Event) => {
        event?.preventDefault();
        if (price === null) return setError(priceProblem ?? 'enter the new price');
        if (seen && !seen.ok) return setError(seen.error);
        if (price !== listed && reason.trim() === '') return setError('a new price needs a reason');
        props.onClose();
        props.done(await overridePrice(index, price, reason, currency), `${line.item.name} at ${money(price)}`);
    };
    const back = () => {
        props.onClose();
        void overridePrice(index, listed, '', currency).then((o) => props.done(o, `${line.item.name} at ${money(listed)}`));
    };
    return (
        <Dialog
            title="New price"
            open={props.open}
            onClose={props.onClose}
            actions={
                <>
                    <Button onClick={props.onClose}>Cancel</Button>
                    {line.listed_price_minor !== undefined && <Button onClick={back}>Back to the listed price</Button>}
                    <Button kind="primary" onClick={() => void set()}>
                        Set price
                    </Button>
                </>
            }
        >
            <form class="discount" onSubmit={(e) => void set(e)} noValidate>
                <p class="discount__on" aria-label="Price of">
                    {line.item.name}: {money(line.unit_price_minor)}
                    {line.listed_price_minor !== undefined ? `, listed ${money(listed)}` : ''}
                </p>
                <MoneyInput
                    label="New price"
                    currency={currency}
                    value={price}
                    onValue={(v, p) => {
                        setPrice(v);
                        setPriceProblem(p);
                        setError(null);
                    }}
                    hint="for each unit"
                    error={error}
                    autoFocus
                />
                <Field label="Reason" value={reason} onInput={setReason} required hint="the audit log keeps it" />
                <Comes seen={seen} currency={currency} />
                <button type="submit" hidden />
            </form>
        </Dialog>
    );
}
