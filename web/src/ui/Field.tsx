// A labelled text field. The label is the control's accessible name; a refusal text for the
// field is shown under it and read out with it.

import type { JSX } from 'preact';
import { useMemo } from 'preact/hooks';
import { uniqueId } from './ids';

export interface FieldProps {
    label: string;
    value: string;
    onInput: (value: string) => void;
    error?: string | null | undefined;
    hint?: string;
    type?: 'text' | 'password' | 'search' | 'tel' | 'email' | 'url' | 'number';
    inputMode?: JSX.HTMLAttributes<HTMLInputElement>['inputMode'];
    autoFocus?: boolean;
    autoComplete?: string;
    disabled?: boolean;
    required?: boolean;
    maxLength?: number;
    onKeyDown?: (event: KeyboardEvent) => void;
    inputRef?: preact.Ref<HTMLInputElement>;
    mono?: boolean;
}

export function Field(props: FieldProps) {
    const id = useMemo(() => uniqueId('field'), []);
    const messageId = `${id}-message`;
    const described = props.error ? messageId : props.hint ? `${id}-hint` : undefined;
    return (
        <div class={`field${props.error ? ' field--invalid' : ''}`}>
            <label for={id}>{props.label}</label>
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
                spellcheck={false}
                aria-invalid={props.error ? true : undefined}
                aria-describedby={described}
                onInput={(e) => props.onInput((e.currentTarget as HTMLInputElement).value)}
                onKeyDown={props.onKeyDown}
            />
            {props.hint && !props.error && (
                <p id={`${id}-hint`} class="field__hint">
                    {props.hint}
                </p>
            )}
            {props.error && (
                <p id={messageId} class="field__error" role="alert">
                    {props.error}
                </p>
            )}
        </div>
    );
}
