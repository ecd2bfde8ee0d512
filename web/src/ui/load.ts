// What a screen reads from the store: one request at a time per reader, the last one asked wins,
// and its failure is the text the store gave (a 401 goes to sign-in through the client, not here).

import { useEffect, useRef, useState } from 'preact/hooks';
import { notify } from './notices';

export function failureText(error: unknown): string {
    return error instanceof Error ? error.message : String(error);
}

export interface Loaded<T> {
    data: T | null;
    error: string | null;
    loading: boolean;
    reload: () => void;
}

export function useLoad<T>(load: (signal: AbortSignal) => Promise<T>, deps: readonly unknown[]): Loaded<T> {
    const [data, setData] = useState<T | null>(null);
    const [error, setError] = useState<string | null>(null);
    const [loading, setLoading] = useState(true);
    const [round, setRound] = useState(0);
    const latest = useRef(load);
    latest.current = load;
    useEffect(() => {
        const controller = new AbortController();
        setLoading(true);
        latest.current(controller.signal).then(
            (value) => {
                if (controller.signal.aborted) return;
                setData(value);
                setError(null);
                setLoading(false);
            },
            (failure: unknown) => {
                if (controller.signal.aborted) return;
                setError(failureText(failure));
                setLoading(false);
            },
        );
        return () => controller.abort();
    }, [...deps, round]);
    return { data, error, loading, reload: () => setRound((r) => r + 1) };
}

// An act on the store from a button (retire, bring back): its own text when it is done, the
// store's text when it is not. True when it was done.
export async function act(run: () => Promise<string>): Promise<boolean> {
    try {
        notify(await run(), 'success');
        return true;
    } catch (error) {
        notify(failureText(error), 'error');
        return false;
    }
}

export interface Run<T> {
    busy: boolean;
    result: T | null;
    // The failure's text, null while none.
    problem: string | null;
    start: () => Promise<void>;
}

// An act a person starts that waits on the store and shows what came back (a test of the
// gateway, a catch-up, a certification case): busy while it runs, then its answer or its failure.
export function useRun<T>(run: () => Promise<T>, done?: () => void): Run<T> {
    const [busy, setBusy] = useState(false);
    const [result, setResult] = useState<T | null>(null);
    const [problem, setProblem] = useState<string | null>(null);
    const start = async () => {
        setBusy(true);
        setProblem(null);
        try {
            setResult(await run());
        } catch (error) {
            setResult(null);
            setProblem(failureText(error));
        } finally {
            setBusy(false);
            done?.();
        }
    };
    return { busy, result, problem, start };
}
