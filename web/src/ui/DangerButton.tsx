// A destructive act behind a question: retire, void, post. Nothing is sent unless the person
// confirms in the frame's one confirmation dialog; the button waits while the act runs.

import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { Button } from './Button';
import { confirmAction } from './Dialog';

export interface Question {
    title: string;
    message: string;
    confirmLabel: string;
}

export function DangerButton(props: {
    children: ComponentChildren;
    question: Question;
    onConfirmed: () => Promise<void> | void;
    disabled?: boolean;
    kind?: 'danger' | 'primary';
}) {
    const [busy, setBusy] = useState(false);
    const ask = async () => {
        const yes = await confirmAction({ ...props.question, danger: (props.kind ?? 'danger') === 'danger' });
        if (!yes) return;
        setBusy(true);
        try {
            await props.onConfirmed();
        } finally {
            setBusy(false);
        }
    };
    return (
        <Button kind={props.kind ?? 'danger'} busy={busy} disabled={props.disabled} onClick={() => void ask()}>
            {props.children}
        </Button>
    );
}
