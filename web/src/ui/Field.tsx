// Labelled fields. The label is the control's accessible name; a refusal text for the field is
// shown under it and read out with it. Text inputs, choices from a list and yes/no boxes share
// the frame (label, hint, refusal).

import '../styles/parts.css';
import type { ComponentChildren, JSX } from 'preact';
import { useMemo } from 'preact/hooks';
import { useFocusOnOpen } from './focus';
import { uniqueId } from './ids';

interface Framed {
    label: string;
    error?: string | null | undefined;
    hint?: string | undefined;
}

// The ids that tie a control to its label and messages, and what it is described by.
function useFrame(props: Framed) {
    const id = useMemo(() => uniqueId('field'), []);
    const described = props.error ? `${id}-message` : props.hint ? `${id}-hint` : undefined;
    return { id, described };
}

function Messages(props: Framed & { id: string }) {
    return (
        <>
            {props.hint && !props.error && (
                <p id={`${props.id}-hint`} class="field__hint">
                    {props.hint}
                </p>
            )}
            <FieldRefusal id={`${props.id}-message`} text={props.error} />
        </>
    );
}

function FieldFrame(props: Framed & { id: string; children: ComponentChildren; kind?: string }) {
    return (
        <div class={`field${props.kind ? ` field--${props.kind}` : ''}${props.error ? ' field--invalid' : ''}`}>
            <label for={props.id}>{props.label}</label>
            {props.children}
            <Messages {...props} />
        </div>
    );
}

export interface FieldProps extends Framed {
    value: string;
    onInput: (value: string) => void;
    type?: 'text' | 'password' | 'search' | 'tel' | 'email' | 'url' | 'number' | 'date';
    inputMode?: JSX.HTMLAttributes<HTMLInputElement>['inputMode'];
    autoFocus?: boolean;
    autoComplete?: string;
    disabled?: boolean;
    required?: boolean;
    maxLength?: number;
    min?: string;
    onKeyDown?: (event: KeyboardEvent) => void;
    inputRef?: preact.Ref<HTMLInputElement>;
    mono?: boolean;
}

export function Field(props: FieldProps) {
    const { id, described } = useFrame(props);
    useFocusOnOpen(id, props.autoFocus);
    return (
        <FieldFrame {...props} id={id}>
            <input
                id={id}
                ref={props.inputRef}
                class={props.mono ? 'mono' : undefined}
                type={props.type ?? 'text'}
                value={props.value}
                inputMode={props.inputMode}
                autoFocus={props.autoFocus}
                autoComplete={props.autoComplete ?? 'off'}
                disabled={props.disabled}
                required={props.required}
                maxLength={props.maxLength}
                min={props.min}
                spellcheck={false}
                aria-invalid={props.error ? true : undefined}
                aria-describedby={described}
                onInput={(e) => props.onInput((e.currentTarget as HTMLInputElement).value)}
                onKeyDown={props.onKeyDown}
            />
        </FieldFrame>
    );
}

// Text of several lines (a receipt's footer, its terms): one line of the text is one entry.
export interface TextAreaFieldProps extends Framed {
    value: string;
    onInput: (value: string) => void;
    rows?: number;
    disabled?: boolean;
}

export function TextAreaField(props: TextAreaFieldProps) {
    const { id, described } = useFrame(props);
    return (
        <FieldFrame {...props} id={id} kind="area">
            <textarea
                id={id}
                rows={props.rows ?? 3}
                value={props.value}
                disabled={props.disabled}
                spellcheck={false}
                aria-invalid={props.error ? true : undefined}
                aria-describedby={described}
                onInput={(e) => props.onInput((e.currentTarget as HTMLTextAreaElement).value)}
            />
        </FieldFrame>
    );
}

export interface Choice<T extends string = string> {
    value: T;
    label: string;
}

export interface SelectFieldProps<T extends string = string> extends Framed {
    value: T;
    choices: readonly Choice<T>[];
    onChange: (value: T) => void;
    disabled?: boolean;
}

export function SelectField<T extends string = string>(props: SelectFieldProps<T>) {
    const { id, described } = useFrame(props);
    return (
        <FieldFrame {...props} id={id}>
            <select
                id={id}
                value={props.value}
                disabled={props.disabled}
                aria-invalid={props.error ? true : undefined}
                aria-describedby={described}
                onChange={(e) => props.onChange((e.currentTarget as HTMLSelectElement).value as T)}
            >
                {props.choices.map((c) => (
                    <option key={c.value} value={c.value}>
                        {c.label}
                    </option>
                ))}
            </select>
        </FieldFrame>
    );
}

export interface CheckFieldProps extends Framed {
    checked: boolean;
    onChange: (checked: boolean) => void;
    disabled?: boolean;
}

export function CheckField(props: CheckFieldProps) {
    const { id, described } = useFrame(props);
    return (
        <div class={`field field--check${props.error ? ' field--invalid' : ''}`}>
            <input
                id={id}
                type="checkbox"
                checked={props.checked}
                disabled={props.disabled}
                aria-invalid={props.error ? true : undefined}
                aria-describedby={described}
                onChange={(e) => props.onChange((e.currentTarget as HTMLInputElement).checked)}
            />
            <label for={id}>{props.label}</label>
            <Messages {...props} id={id} />
        </div>
    );
}

// A refusal for a control that is no Field (a file chooser): `id` is what the control's
// aria-describedby names.
export function FieldRefusal(props: { id?: string; text: string | null | undefined }) {
    if (!props.text) return null;
    return (
        <p id={props.id} class="field__error" role="alert">
            {props.text}
        </p>
    );
}
