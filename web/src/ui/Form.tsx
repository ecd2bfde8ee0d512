// A form that speaks with the store: its own checks first, then the store's answer. A refusal
// is shown on the field it names and anything else above the form, in the words the store used.
// The store's refusals carry no field, so each form names its fields by the texts' shapes.

import '../styles/parts.css';
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { Button } from './Button';
import { failureText } from './load';

// [what the text looks like, the field it names]; the first that matches wins. The field may
// depend on what the text says (which of two fields holds the code it names).
export type RefusalRules = readonly (readonly [RegExp, string | ((match: RegExpExecArray) => string)])[];

export function refusalField(message: string, rules: RefusalRules): string | null {
    for (const [shape, field] of rules) {
        const m = shape.exec(message);
        if (m) return typeof field === 'string' ? field : field(m);
    }
    return null;
}

export type Problems = Record<string, string | null | undefined>;

export interface StoreForm {
    busy: boolean;
    general: string | null;
    // What the last submit that went through said of itself ("The printer is saved."), if it did.
    done: Outcome;
    error: (field: string) => string | null;
    // A field edited since its refusal loses the refusal; without a field, the whole form's
    // refusals and outcome go (a draft changed as a whole).
    clear: (field?: string) => void;
    // Runs `send` unless `problems` has a text for a field; a failure is placed by the rules.
    // A text `send` resolves to is the outcome shown under the form; an outcome that is not ok
    // (kept, but not all went through) is shown as a refusal there.
    submit: (problems: Problems, send: () => Promise<void | string | Outcome>) => Promise<boolean>;
}

export function useStoreForm(rules: RefusalRules): StoreForm {
    const [errors, setErrors] = useState<Record<string, string>>({});
    const [general, setGeneral] = useState<string | null>(null);
    const [done, setDone] = useState<Outcome>(null);
    const [busy, setBusy] = useState(false);
    const submit = async (problems: Problems, send: () => Promise<void | string | Outcome>) => {
        const own: Record<string, string> = {};
        for (const [field, text] of Object.entries(problems)) if (text) own[field] = text;
        setGeneral(null);
        setDone(null);
        setErrors(own);
        if (Object.keys(own).length > 0) return false;
        setBusy(true);
        try {
            const said = await send();
            if (typeof said === 'string') setDone({ ok: true, text: said });
            else if (said) setDone(said);
            return true;
        } catch (failure) {
            const text = failureText(failure);
            const field = refusalField(text, rules);
            if (field) setErrors({ [field]: text });
            else setGeneral(text);
            return false;
        } finally {
            setBusy(false);
        }
    };
    return {
        busy,
        general,
        done,
        error: (field) => errors[field] ?? null,
        clear: (field) => {
            if (field === undefined) {
                setErrors({});
                setGeneral(null);
                setDone(null);
            } else if (errors[field]) {
                const rest = { ...errors };
                delete rest[field];
                setErrors(rest);
            }
        },
        submit,
    };
}

export interface FormProps {
    // The form's accessible name.
    label: string;
    form: StoreForm;
    // Without it the form's children hold its submit button (among buttons of their own).
    submitLabel?: string;
    onSubmit: () => void;
    children: ComponentChildren;
    // Further buttons beside the submit one (retire, cancel).
    actions?: ComponentChildren;
    class?: string;
}

export function StoreFormView(props: FormProps) {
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
            {props.form.general && (
                <p class="form__refusal" role="alert">
                    {props.form.general}
                </p>
            )}
            <div class="form__fields">{props.children}</div>
            {(props.submitLabel !== undefined || props.actions) && (
                <div class="form__actions">
                    {props.submitLabel !== undefined && (
                        <Button kind="primary" type="submit" busy={props.form.busy}>
                            {props.submitLabel}
                        </Button>
                    )}
                    {props.actions}
                </div>
            )}
            <OutcomeLine outcome={props.form.done} />
        </form>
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
