// The labelled choice and yes/no controls of the settings forms; the label is the control's
// accessible name and a refusal shows under the control, read out with it.

import type { ComponentChildren } from 'preact';
import { useMemo, useState } from 'preact/hooks';
import { uniqueId } from '../../ui/ids';
import { failureText } from './format';

export interface SelectProps<T extends string> {
    label: string;
    value: T;
    options: readonly { value: T; label: string }[];
    onChange: (value: T) => void;
    error?: string | null | undefined;
    disabled?: boolean;
}

export function Select<T extends string>(props: SelectProps<T>) {
    const id = useMemo(() => uniqueId('select'), []);
    return (
        <div class={`field${props.error ? ' field--invalid' : ''}`}>
            <label for={id}>{props.label}</label>
            <select
                id={id}
                value={props.value}
                disabled={props.disabled}
                aria-invalid={props.error ? true : undefined}
                aria-describedby={props.error ? `${id}-message` : undefined}
                onChange={(e) => props.onChange((e.currentTarget as HTMLSelectElement).value as T)}
            >
                {props.options.map((o) => (
                    <option key={o.value} value={o.value}>
                        {o.label}
                    </option>
                ))}
            </select>
            <Refusal id={`${id}-message`} text={props.error} />
        </div>
    );
}

export interface CheckProps {
    label: string;
    checked: boolean;
    onChange: (checked: boolean) => void;
    error?: string | null | undefined;
    disabled?: boolean;
}

export function Check(props: CheckProps) {
    const id = useMemo(() => uniqueId('check'), []);
    return (
        <div class={`field field--check${props.error ? ' field--invalid' : ''}`}>
            <input
                id={id}
                type="checkbox"
                checked={props.checked}
                disabled={props.disabled}
                aria-describedby={props.error ? `${id}-message` : undefined}
                onChange={(e) => props.onChange((e.currentTarget as HTMLInputElement).checked)}
            />
            <label for={id}>{props.label}</label>
            <Refusal id={`${id}-message`} text={props.error} />
        </div>
    );
}

export function Refusal(props: { id?: string; text: string | null | undefined }) {
    if (!props.text) return null;
    return (
        <p id={props.id} class="field__error" role="alert">
            {props.text}
        </p>
    );
}

// A short-lived outcome under an action: what the till or the store said, as it said it.
export type Outcome = { ok: boolean; text: string } | null;

export function OutcomeLine(props: { outcome: Outcome; children?: ComponentChildren }) {
    const o = props.outcome;
    if (!o) return null;
    return (
        <p class={o.ok ? 'note note--ok' : 'error'} role={o.ok ? 'status' : 'alert'}>
            {o.text}
            {props.children}
        </p>
    );
}

// The store's refusals name no field, so each form knows its fields by the texts' beginnings.
export type RefusalRules = readonly (readonly [string, string])[];

export function fieldOf(message: string, rules: RefusalRules): string | null {
    for (const [start, field] of rules) if (message.startsWith(start)) return field;
    return null;
}

export interface SettingsForm {
    busy: boolean;
    errors: Record<string, string | undefined>;
    outcome: Outcome;
    // The form's own checks first (a text per field that is wrong), then `send`, whose answer is
    // the text of success; a refusal goes on the field it names, or under the form.
    submit: (own: Record<string, string | undefined>, send: () => Promise<Outcome>) => Promise<void>;
    clear: () => void;
}

export function useSettingsForm(rules: RefusalRules): SettingsForm {
    const [busy, setBusy] = useState(false);
    const [errors, setErrors] = useState<Record<string, string | undefined>>({});
    const [outcome, setOutcome] = useState<Outcome>(null);
    const submit = async (own: Record<string, string | undefined>, send: () => Promise<Outcome>) => {
        const wrong = Object.fromEntries(Object.entries(own).filter(([, text]) => text));
        setErrors(wrong);
        setOutcome(null);
        if (Object.keys(wrong).length > 0) return;
        setBusy(true);
        try {
            setOutcome(await send());
        } catch (error) {
            const text = failureText(error);
            const field = fieldOf(text, rules);
            if (field) setErrors({ [field]: text });
            else setOutcome({ ok: false, text });
        } finally {
            setBusy(false);
        }
    };
    return {
        busy,
        errors,
        outcome,
        submit,
        clear: () => {
            setErrors({});
            setOutcome(null);
        },
    };
}

export function SettingsFormView(props: { label: string; form: SettingsForm; onSubmit: () => void; class?: string; children: ComponentChildren }) {
    return (
        <form
            class={props.class ? `form ${props.class}` : 'form'}
            aria-label={props.label}
            noValidate
            onSubmit={(e) => {
                e.preventDefault();
                if (!props.form.busy) props.onSubmit();
            }}
        >
            {props.children}
            <OutcomeLine outcome={props.form.outcome} />
        </form>
    );
}
