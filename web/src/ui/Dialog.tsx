// Modal dialogs on the browser's own <dialog>: focus moves in and is trapped, Escape closes,
// the title is the dialog's accessible name, and once it closes the focus goes back to the
// screen's own field (focus.ts).

import { signal } from '@preact/signals';
import type { ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useMemo, useRef } from 'preact/hooks';
import { Button } from './Button';
import { focusHome } from './focus';
import { uniqueId } from './ids';

export interface DialogProps {
    title: string;
    open: boolean;
    onClose: () => void;
    children: ComponentChildren;
    actions?: ComponentChildren;
    // A dialog that holds more than a few fields (the tender).
    wide?: boolean;
}

export function Dialog(props: DialogProps) {
    const ref = useRef<HTMLDialogElement>(null);
    const titleId = useMemo(() => uniqueId('dialog'), []);
    // Opened and closed as the screen is drawn, not a frame later: a key typed straight after the
    // one that opened it (F12, then Enter) lands in the dialog.
    useLayoutEffect(() => {
        const dialog = ref.current;
        if (!dialog) return;
        if (props.open && !dialog.open) dialog.showModal();
        if (!props.open && dialog.open) {
            dialog.close();
            focusHome();
        }
    }, [props.open]);
    // A dialog taken away while it is open (its host has no question left) closes first, so that
    // the focus can leave it.
    useEffect(
        () => () => {
            const dialog = ref.current;
            if (dialog?.open) {
                dialog.close();
                focusHome();
            }
        },
        [],
    );
    return (
        <dialog
            ref={ref}
            class={props.wide ? 'dialog dialog--wide' : 'dialog'}
            aria-labelledby={titleId}
            onCancel={(e) => {
                e.preventDefault();
                props.onClose();
            }}
        >
            {props.open && (
                <>
                    <h2 id={titleId} class="dialog__title">
                        {props.title}
                    </h2>
                    <div class="dialog__body">{props.children}</div>
                    {props.actions && <div class="dialog__actions">{props.actions}</div>}
                </>
            )}
        </dialog>
    );
}

export interface ConfirmProps {
    title: string;
    message: string;
    confirmLabel: string;
    cancelLabel?: string;
    danger?: boolean;
    open: boolean;
    onConfirm: () => void;
    onCancel: () => void;
}

export function ConfirmDialog(props: ConfirmProps) {
    return (
        <Dialog
            title={props.title}
            open={props.open}
            onClose={props.onCancel}
            actions={
                <>
                    <Button onClick={props.onCancel}>{props.cancelLabel ?? 'Cancel'}</Button>
                    <Button kind={props.danger ? 'danger' : 'primary'} onClick={props.onConfirm}>
                        {props.confirmLabel}
                    </Button>
                </>
            }
        >
            <p>{props.message}</p>
        </Dialog>
    );
}

// A confirmation asked from code: `if (await confirmAction({...})) ...`. The app frame holds the
// one dialog that answers it (ConfirmHost).
interface Asked extends Omit<ConfirmProps, 'open' | 'onConfirm' | 'onCancel'> {
    answer: (yes: boolean) => void;
}

const asked = signal<Asked | null>(null);

export function confirmAction(question: Omit<Asked, 'answer'>): Promise<boolean> {
    asked.value?.answer(false);
    return new Promise((resolve) => {
        asked.value = { ...question, answer: resolve };
    });
}

export function ConfirmHost() {
    const question = asked.value;
    const close = (yes: boolean) => {
        question?.answer(yes);
        asked.value = null;
    };
    return (
        <ConfirmDialog
            open={question !== null}
            title={question?.title ?? ''}
            message={question?.message ?? ''}
            confirmLabel={question?.confirmLabel ?? 'OK'}
            cancelLabel={question?.cancelLabel}
            danger={question?.danger}
            onConfirm={() => close(true)}
            onCancel={() => close(false)}
        />
    );
}
