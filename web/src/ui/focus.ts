// Where the focus goes back to when a dialog closes: the field the screen works from (the sale's
// scan field), named by the screen while it is shown. Without it the browser puts the focus back
// on the button that opened the dialog, and a scanner's next Enter presses that button again.

import { useEffect, useLayoutEffect } from 'preact/hooks';

type Home = () => HTMLElement | null;

let home: Home | null = null;

export function useFocusHome(ref: { current: HTMLElement | null }): void {
    useEffect(() => {
        const mine: Home = () => ref.current;
        home = mine;
        return () => {
            if (home === mine) home = null;
        };
    }, []);
}

// Called when a dialog has closed: the screen's field takes the focus, unless another dialog is
// still open over it (an approval asked from inside another dialog).
export function focusHome(): void {
    if (document.querySelector('dialog[open]')) return;
    const target = home?.();
    if (!target || (target as HTMLInputElement).disabled) return;
    // A dialog's close may already have put the focus back on the field it was opened from, in a
    // state in which the browser types nothing into it: the field is focused afresh.
    if (document.activeElement === target) target.blur();
    target.focus();
}

// The first field of a screen or dialog takes the focus when it is drawn: a browser honours the
// autofocus of the first page it loads only, and a till changes screens without loading one. A
// field under an open dialog is left alone: the dialog holds the focus.
export function useFocusOnOpen(id: string, wanted: boolean | undefined): void {
    useLayoutEffect(() => {
        if (!wanted) return;
        const field = document.getElementById(id);
        const dialogs = document.querySelectorAll('dialog[open]');
        const top = dialogs[dialogs.length - 1];
        if (field && (!top || top.contains(field))) field.focus();
    }, []);
}
