import type { ComponentChildren } from 'preact';

export interface ButtonProps {
    children: ComponentChildren;
    onClick?: () => void;
    kind?: 'primary' | 'secondary' | 'danger' | 'quiet';
    // small (a target square, for a row of them), normal, large (the one act a screen is for).
    size?: 'small' | 'normal' | 'large';
    type?: 'button' | 'submit';
    disabled?: boolean;
    // A wait in progress: the button stays in place, says so, and takes no second press.
    busy?: boolean;
    // The key that does the same, shown on the button ("F2").
    keyHint?: string;
    // The accessible name when the visible text is not it.
    label?: string;
    // One of a set of choices, shown as chosen (a toggle).
    pressed?: boolean;
    // Where the screen places it (a grid area), never its size or colour.
    class?: string;
}

export function Button(props: ButtonProps) {
    return (
        <button
            type={props.type ?? 'button'}
            class={`button button--${props.kind ?? 'secondary'}${props.size && props.size !== 'normal' ? ` button--${props.size}` : ''}${props.class ? ` ${props.class}` : ''}`}
            disabled={props.disabled || props.busy}
            aria-busy={props.busy ? true : undefined}
            aria-label={props.label}
            aria-pressed={props.pressed}
            onClick={props.onClick}
        >
            {props.children}
            {props.keyHint && (
                <kbd class="button__key" aria-hidden="true">
                    {props.keyHint}
                </kbd>
            )}
        </button>
    );
}
