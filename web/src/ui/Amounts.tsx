// Amounts on screen and amounts typed: bigint minor units throughout.

import { useEffect, useRef, useState } from 'preact/hooks';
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
    const shown = (value: bigint | null) => (value === null ? '' : formatMoney(value, props.currency, false));
    const [text, setText] = useState(() => shown(props.value));
    const [problem, setProblem] = useState<string | null>(null);
    // What this field last handed out: a value coming back as it went leaves the text alone, so
    // "12.5" is not rewritten while it is typed, nor a half-typed "-" wiped.
    const emitted = useRef<bigint | null>(props.value);
    useEffect(() => {
        if (props.value !== emitted.current) {
            emitted.current = props.value;
            setText(shown(props.value));
            setProblem(null);
        }
    }, [props.value, props.currency]);
    const emit = (value: bigint | null, why: string | null) => {
        setProblem(why);
        emitted.current = value;
        props.onValue(value);
    };
    const onInput = (next: string) => {
        setText(next);
        if (next.trim() === '') return emit(null, null);
        const parsed = parseMoney(next, props.currency);
        if (!parsed.ok) return emit(null, parsed.error);
        if (parsed.value < 0n && !props.allowNegative) return emit(null, 'the amount cannot be negative');
        emit(parsed.value, null);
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
