// The till's first screen: where the store server is, whether it started and answers, and what
// the database holds. It moves on by itself (set-up, sign-in, or the session kept from before);
// it stays only to say what is wrong, with a way out: try again, or use another machine's store.

import { useEffect, useState } from 'preact/hooks';
import { continueOffline, healthProblem, resumeKeptSession } from '../../flow';
import { go } from '../../router';
import { connectStore } from '../../session/session';
import { loadSetup } from '../../session/setup';
import { storeConnection, type StoreConnection } from '../../store/commands';
import { Button } from '../../ui/Button';
import { useKey } from '../../keys';
import { errorText } from '../../errors';

type State =
    | { step: 'checking' }
    | { step: 'failed' } // the shop start on this machine failed: store.error says why
    | { step: 'unreachable'; text: string }
    | { step: 'problem'; text: string }
    | { step: 'warned'; next: () => void }; // shop.json was malformed: store.warning says how

export function StartScreen() {
    const [store, setStore] = useState<StoreConnection | null>(null);
    const [state, setState] = useState<State>({ step: 'checking' });

    const start = async () => {
        setState({ step: 'checking' });
        let found: StoreConnection;
        try {
            found = await storeConnection();
        } catch (error) {
            setState({ step: 'problem', text: errorText(error) });
            return;
        }
        setStore(found);
        const client = connectStore(found);
        if (found.error) {
            setState({ step: 'failed' });
            return;
        }
        const problem = await healthProblem(client);
        if (problem) {
            if (!(await continueOffline(problem))) setState({ step: 'unreachable', text: problem });
            return;
        }
        try {
            const setup = await loadSetup();
            const next = async () => {
                if (setup.state === 'unprovisioned') {
                    go('setup');
                } else if (!(await resumeKeptSession())) {
                    go('sign-in');
                }
            };
            // A lane meant to use another machine's shop would run a second, empty one unseen.
            if (found.warning) setState({ step: 'warned', next: () => void next() });
            else await next();
        } catch (error) {
            setState({ step: 'unreachable', text: errorText(error) });
        }
    };
    useEffect(() => {
        void start();
    }, []);
    useKey('F5', () => void start());

    const answers =
        state.step === 'checking'
            ? 'checking…'
            : state.step === 'unreachable' || state.step === 'problem'
              ? state.text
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
                        <Button kind="primary" onClick={() => void start()} busy={state.step === 'checking'} keyHint="F5">
                            Retry
                        </Button>
                        {state.step === 'unreachable' && <Button onClick={() => go('role')}>Shop role</Button>}
                    </>
                )}
            </div>
        </main>
    );
}
