// Amounts on screen and amounts typed: bigint minor units throughout.

import { useEffect, useMemo, useState } from 'preact/hooks';
import { Field } from './Field';
import { formatMoney, parseMoney } from './money';

export function MoneyDisplay(props: { minor: bigint; currency: string; label?: string; showCurrency?: boolean }) {
    const text = formatMoney(props.minor, props.currency);
    return (
        <span class={`money${props.minor < 0n ? ' money--negative' : ''}`} aria-label={props.label}>
            {props.showCurrency !== false && <span class="money__currency">{props.currency} </span>}
            <span class="money__amount">{text}</span>
        </span>
    );
}

export interface MoneyInputProps {
    label: string;
    currency: string;
    // The amount, or null while the text is not one.
    value: bigint | null;
    onValue: (value: bigint | null) => void;
    error?: string | null;
    allowNegative?: boolean;
    autoFocus?: boolean;
    onKeyDown?: (event: KeyboardEvent) => void;
}

export function MoneyInput(props: MoneyInputProps) {
    const shown = useMemo(
        () => (props.value === null ? '' : formatMoney(props.value, props.currency, false)),
        [props.value, props.currency],
    );
    const [text, setText] = useState(shown);
    const [problem, setProblem] = useState<string | null>(null);
    // A value set from outside (a quick amount, a reset) replaces the text.
    useEffect(() => {
        const parsed = parseMoney(text, props.currency);
        if (!(parsed.ok && parsed.value === props.value) && !(props.value === null && text.trim() === '')) {
            setText(shown);
            setProblem(null);
        }
    }, [shown]);
    const onInput = (next: string) => {
        setText(next);
        if (next.trim() === '') {
            setProblem(null);
            props.onValue(null);
            return;
        }
        const parsed = parseMoney(next, props.currency);
        if (parsed.ok && parsed.value < 0n && !props.allowNegative) {
            setProblem('the amount cannot be negative');
            props.onValue(null);
        } else if (parsed.ok) {
            setProblem(null);
            props.onValue(parsed.value);
        } else {
            setProblem(parsed.error);
            props.onValue(null);
        }
    };
    return (
        <Field
            label={props.label}
            value={text}
            onInput={onInput}
            inputMode="decimal"
            mono
            autoFocus={props.autoFocus}
            error={props.error ?? problem}
            onKeyDown={props.onKeyDown}
        />
    );
}
