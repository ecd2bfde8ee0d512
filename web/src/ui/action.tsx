// A screen's action that waits on the store: busy while it runs (the button takes no second
// press), and what went wrong shown as it was said, until the next try.

import { useState } from 'preact/hooks';
import { errorText } from '../errors';

export interface Action {
    busy: boolean;
    problem: string | null;
    setProblem: (text: string | null) => void;
    run: (work: () => Promise<void>) => Promise<void>;
}

export function useAction(): Action {
    const [busy, setBusy] = useState(false);
    const [problem, setProblem] = useState<string | null>(null);
    const run = async (work: () => Promise<void>) => {
        setBusy(true);
        setProblem(null);
        try {
            await work();
        } catch (error) {
            setProblem(errorText(error));
        } finally {
            setBusy(false);
        }
    };
    return { busy, problem, setProblem, run };
}

export function Problem(props: { text: string | null; label?: string }) {
    if (!props.text) return null;
    return (
        <p class="error" role="alert" aria-label={props.label}>
            {props.text}
        </p>
    );
}
