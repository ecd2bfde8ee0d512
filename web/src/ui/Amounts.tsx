// Amounts on screen and amounts typed, bigint minor units throughout (money.ts reads and writes
// their text). The typed inputs share one part, DecimalInput, that keeps the person's text while
// it hands out the exact value: money in minor units, quantities in thousandths, percentages in
// basis points.

import { useEffect, useRef, useState } from 'preact/hooks';
import { Field } from './Field';
import { formatDecimal, formatMoney, formatQuantity, minorDigits, parseDecimal, type Parsed } from './money';

export function MoneyDisplay(props: { minor: bigint; currency: string; label?: string; showCurrency?: boolean }) {
    const text = formatMoney(props.minor, props.currency);
    return (
        <span class={`money${props.minor < 0n ? ' money--negative' : ''}`} aria-label={props.label}>
            {props.showCurrency !== false && <span class="money__currency">{props.currency} </span>}
            <span class="money__amount">{text}</span>
        </span>
    );
}

// A figure in a list of them (a <dl>): its term, and its amount as an output named by the term
// (or by `label`, where the term would be a part of another figure's name).
export function Figure(props: { term: string; label?: string; class?: string; valueClass?: string; children: preact.ComponentChildren }) {
    return (
        <div class={props.class}>
            <dt>{props.term}</dt>
            <dd>
                <output class={props.valueClass ? `money ${props.valueClass}` : 'money'} aria-label={props.label ?? props.term}>
                    {props.children}
                </output>
            </dd>
        </div>
    );
}

export interface DecimalInputProps {
    label: string;
    // The value, or null while the text is empty or not a value; `problem` says why a text that
    // is there is not a value (null when it is one, or empty).
    value: bigint | null;
    onValue: (value: bigint | null, problem: string | null) => void;
    error?: string | null | undefined;
    hint?: string;
    allowNegative?: boolean;
    autoFocus?: boolean;
    disabled?: boolean;
    onKeyDown?: (event: KeyboardEvent) => void;
    inputRef?: preact.Ref<HTMLInputElement>;
}

interface Representation {
    parse: (text: string) => Parsed;
    show: (value: bigint) => string;
    negative: string; // the refusal of a negative value
}

function DecimalInput(props: DecimalInputProps & { as: Representation }) {
    const { parse, show, negative } = props.as;
    const shown = (value: bigint | null) => (value === null ? '' : show(value));
    const [text, setText] = useState(() => shown(props.value));
    const [problem, setProblem] = useState<string | null>(null);
    // What this field last handed out: a value coming back as it went leaves the text alone, so
    // "12.5" is not rewritten while it is typed, nor a half-typed "-" wiped. A render is judged by
    // what had been handed out when it was made: its effect may run after the next key, when the
    // field has handed out more, and must not take the render's older value for a change.
    const emitted = useRef<bigint | null>(props.value);
    const handedOut = emitted.current;
    useEffect(() => {
        if (props.value !== handedOut) {
            emitted.current = props.value;
            setText(shown(props.value));
            setProblem(null);
        }
    }, [props.value, show]);
    const emit = (value: bigint | null, why: string | null) => {
        setProblem(why);
        emitted.current = value;
        props.onValue(value, why);
    };
    const onInput = (next: string) => {
        setText(next);
        if (next.trim() === '') return emit(null, null);
        const parsed = parse(next);
        if (!parsed.ok) return emit(null, parsed.error);
        if (parsed.value < 0n && !props.allowNegative) return emit(null, negative);
        emit(parsed.value, null);
    };
    return (
        <Field
            label={props.label}
            value={text}
            onInput={onInput}
            inputMode="decimal"
            mono
            hint={props.hint}
            autoFocus={props.autoFocus}
            disabled={props.disabled}
            error={props.error || problem}
            onKeyDown={props.onKeyDown}
            inputRef={props.inputRef}
        />
    );
}

const moneyOf = new Map<string, Representation>();

function money(currency: string): Representation {
    let r = moneyOf.get(currency);
    if (!r) {
        const digits = minorDigits(currency);
        r = {
            parse: (text) => parseDecimal(text, digits),
            show: (value) => formatMoney(value, currency, false),
            negative: 'the amount cannot be negative',
        };
        moneyOf.set(currency, r);
    }
    return r;
}

export type MoneyInputProps = DecimalInputProps & { currency: string };

export function MoneyInput(props: MoneyInputProps) {
    return <DecimalInput {...props} as={money(props.currency)} />;
}

const QUANTITY: Representation = {
    parse: (text) => parseDecimal(text, 3),
    show: formatQuantity,
    negative: 'the quantity cannot be negative',
};

// Thousandths of the item's unit: "1.5" is 1500.
export function QuantityInput(props: DecimalInputProps) {
    return <DecimalInput {...props} as={QUANTITY} />;
}

const PERCENT: Representation = {
    parse: (text) => parseDecimal(text.replace(/%\s*$/, ''), 2),
    show: (value) => formatDecimal(value, 2, false).replace(/\.00$/, ''),
    negative: 'the percentage cannot be negative',
};

// Basis points typed as a percentage: "12.5" is 1250.
export function PercentInput(props: DecimalInputProps) {
    return <DecimalInput {...props} as={PERCENT} />;
}

const WHOLE: Representation = {
    parse: (text) => parseDecimal(text, 0),
    show: (value) => value.toString(),
    negative: 'the number cannot be negative',
};

// A whole count (buy 3, pay for 2).
export function WholeInput(props: DecimalInputProps) {
    return <DecimalInput {...props} as={WHOLE} />;
}
