// The till's first screen: where the store server is, whether it started and answers, and what
// the database holds. It moves on by itself (set-up, sign-in, or the session kept from before);
// it stays only to say what is wrong, with a way out: try again, or use another machine's store.
// While the store server does not answer it asks again by itself (start_wait.ts), so a remote till
// started before the shop's server, or a store slowed by a busy machine, goes on once it answers.

import { useEffect, useRef, useState } from 'preact/hooks';
import { continueOffline, healthProblem, resumeKeptSession } from '../../flow';
import { go } from '../../router';
import { connectStore } from '../../session/session';
import { loadSetup } from '../../session/setup';
import { storeConnection, type StoreConnection } from '../../store/commands';
import { Button } from '../../ui/Button';
import { useKey } from '../../keys';
import { errorText } from '../../errors';
import { retryDelay, waitedText } from './start_wait';

type State =
    | { step: 'checking' }
    | { step: 'failed' } // the shop start on this machine failed: store.error says why
    | { step: 'unreachable'; text: string; since: number }
    | { step: 'problem'; text: string }
    | { step: 'warned'; next: () => void }; // shop.json was malformed: store.warning says how

const RESTORE_PENDING =
    "A backup's restore was cut short and the shop could not be put back as it was: it stays closed until the safety copy named in the store server's log is restored by hand on its machine.";

export function StartScreen() {
    const [store, setStore] = useState<StoreConnection | null>(null);
    const [state, setState] = useState<State>({ step: 'checking' });
    const [checking, setChecking] = useState(true);
    const [now, setNow] = useState(() => Date.now());
    // The try whose answer counts (a press of Retry while one is under way starts another), the
    // next try's timer, and whether the screen is still shown: a try that ends after the person
    // left for another screen decides nothing.
    const tries = useRef(0);
    const next = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
    const shown = useRef(true);
    const waitingSince = useRef<number | null>(null);

    const start = async () => {
        clearTimeout(next.current);
        const attempt = ++tries.current;
        const current = () => shown.current && attempt === tries.current;
        setChecking(true);
        const unreachable = (text: string) => {
            const since = (waitingSince.current ??= Date.now());
            setState({ step: 'unreachable', text, since });
            setChecking(false);
            next.current = setTimeout(() => void start(), retryDelay(Date.now() - since));
        };
        let found: StoreConnection;
        try {
            found = await storeConnection();
        } catch (error) {
            if (!current()) return;
            setState({ step: 'problem', text: errorText(error) });
            setChecking(false);
            return;
        }
        if (!current()) return;
        setStore(found);
        const client = connectStore(found);
        if (found.error) {
            setState({ step: 'failed' });
            setChecking(false);
            return;
        }
        const problem = await healthProblem(client);
        if (!current()) return;
        if (problem) {
            if (!(await continueOffline(problem)) && current()) unreachable(problem);
            return;
        }
        try {
            const setup = await loadSetup();
            if (!current()) return;
            const onwards = async () => {
                if (setup.state === 'unprovisioned') {
                    go('setup');
                } else if (!(await resumeKeptSession())) {
                    go('sign-in');
                }
            };
            if (setup.state === 'restore_pending') {
                setState({ step: 'problem', text: RESTORE_PENDING });
                setChecking(false);
            } else if (found.warning) {
                // A lane meant to use another machine's shop would run a second, empty one unseen.
                setState({ step: 'warned', next: () => void onwards() });
                setChecking(false);
            } else {
                await onwards();
            }
        } catch (error) {
            if (current()) unreachable(errorText(error));
        }
    };
    useEffect(() => {
        void start();
        return () => {
            shown.current = false;
            clearTimeout(next.current);
        };
    }, []);
    useKey('F5', () => void start());
    // The time waited, to the second, while there is one to show.
    const waiting = state.step === 'unreachable';
    useEffect(() => {
        if (!waiting) return;
        setNow(Date.now());
        const clock = setInterval(() => setNow(Date.now()), 1000);
        return () => clearInterval(clock);
    }, [waiting]);

    const answers =
        state.step === 'unreachable' || state.step === 'problem'
            ? state.text
            : state.step === 'checking'
              ? 'checking…'
              : state.step === 'warned'
                ? 'yes'
                : 'not started';
    return (
        <main class="screen screen--start" aria-labelledby="start-title">
            <h1 id="start-title">Tarvenel</h1>
            {state.step === 'problem' && (
                <p class="error" role="alert">
                    {state.text}
                </p>
            )}
            <dl class="facts">
                <dt>Store server</dt>
                <dd class="mono" aria-label="Store server address">
                    {store?.url ?? '…'}
                </dd>
                <dt>Runs on</dt>
                <dd>{store ? (store.standalone ? 'this machine' : 'another machine') : '…'}</dd>
                {store?.warning && (
                    <>
                        <dt>Shop role</dt>
                        <dd class="error" role="alert">
                            {store.warning}
                        </dd>
                    </>
                )}
                {store?.error && (
                    <>
                        <dt>Start</dt>
                        <dd class="error" role="alert">
                            The store server did not start: {store.error}
                        </dd>
                    </>
                )}
                <dt>Answers</dt>
                <dd aria-label="Store server answers" aria-live="polite" class={state.step === 'unreachable' ? 'error' : undefined}>
                    {answers}
                </dd>
                {state.step === 'unreachable' && (
                    <>
                        <dt>Waiting</dt>
                        <dd aria-label="Waiting for the store server">
                            {waitedText(now - state.since)}, trying again by itself
                        </dd>
                    </>
                )}
            </dl>
            <div class="actions">
                {state.step === 'warned' ? (
                    <>
                        <Button kind="primary" onClick={state.next}>
                            Continue with this till's own shop
                        </Button>
                        <Button onClick={() => go('role')}>Shop role</Button>
                    </>
                ) : state.step === 'failed' ? (
                    <Button kind="primary" onClick={() => go('role', { mode: 'remote' })}>
                        Use another machine's store server
                    </Button>
                ) : (
                    <>
                        <Button kind="primary" onClick={() => void start()} busy={checking} keyHint="F5">
                            Retry
                        </Button>
                        {state.step === 'unreachable' && <Button onClick={() => go('role')}>Shop role</Button>}
                    </>
                )}
            </div>
        </main>
    );
}
