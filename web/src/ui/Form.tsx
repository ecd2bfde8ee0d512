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
    error: (field: string) => string | null;
    // A field edited since its refusal loses the refusal.
    clear: (field: string) => void;
    // The edit handler of a field: the refusal goes, the value is kept by `set`.
    edits: <T>(field: string, set: (value: T) => void) => (value: T) => void;
    // Runs `send` unless `problems` has a text for a field; a failure is placed by the rules.
    submit: (problems: Problems, send: () => Promise<void>) => Promise<boolean>;
}

export function useStoreForm(rules: RefusalRules): StoreForm {
    const [errors, setErrors] = useState<Record<string, string>>({});
    const [general, setGeneral] = useState<string | null>(null);
    const [busy, setBusy] = useState(false);
    const submit = async (problems: Problems, send: () => Promise<void>) => {
        const own: Record<string, string> = {};
        for (const [field, text] of Object.entries(problems)) if (text) own[field] = text;
        setGeneral(null);
        setErrors(own);
        if (Object.keys(own).length > 0) return false;
        setBusy(true);
        try {
            await send();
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
    const clear = (field: string) => {
        if (errors[field]) {
            const rest = { ...errors };
            delete rest[field];
            setErrors(rest);
        }
    };
    return {
        busy,
        general,
        error: (field) => errors[field] ?? null,
        clear,
        edits: (field, set) => (value) => {
            clear(field);
            set(value);
        },
        submit,
    };
}

export interface FormProps {
    // The form's accessible name.
    label: string;
    form: StoreForm;
    submitLabel: string;
    onSubmit: () => void;
    children: ComponentChildren;
    // Further buttons beside the submit one (retire, cancel).
    actions?: ComponentChildren;
}

export function StoreFormView(props: FormProps) {
    return (
        <form
            class="form"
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
            <div class="form__actions">
                <Button kind="primary" type="submit" busy={props.form.busy}>
                    {props.submitLabel}
                </Button>
                {props.actions}
            </div>
        </form>
    );
}
