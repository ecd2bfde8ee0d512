// Where the store server is and whether it answers. The till's real start replaces this.

import { useEffect, useState } from 'preact/hooks';
import { connectStore, resumeKept } from '../session';
import { StoreError } from '../store/api';
import { logQuietly, storeConnection, type StoreConnection } from '../store/commands';
import { Button } from '../ui/Button';
import { useKey } from '../ui/keys';

type Health = { state: 'checking' } | { state: 'answers' } | { state: 'fails'; text: string };

export const HEALTH_TIMEOUT_MS = 3000;

export function StartScreen() {
    const [store, setStore] = useState<StoreConnection | null>(null);
    const [problem, setProblem] = useState<string | null>(null);
    const [health, setHealth] = useState<Health>({ state: 'checking' });

    const check = async () => {
        setHealth({ state: 'checking' });
        try {
            const found = await storeConnection();
            setStore(found);
            setProblem(null);
            const client = connectStore(found);
            const reply = await client.get<{ service?: string; status?: string }>('/v1/health', {
                timeoutMs: HEALTH_TIMEOUT_MS,
            });
            if (reply?.service === 'tarvenel-store' && reply.status === 'ok') {
                setHealth({ state: 'answers' });
                logQuietly('info', 'store.health', `${client.baseUrl} answers`);
                await resumeKept(true);
            } else {
                const text = `${found.url} does not answer as a Tarvenel store server`;
                setHealth({ state: 'fails', text });
                logQuietly('warn', 'store.health', text);
            }
        } catch (error) {
            if (error instanceof StoreError) {
                setHealth({ state: 'fails', text: error.message });
                logQuietly('warn', 'store.health', error.message);
                if (error.kind === 'unreachable' || error.kind === 'timeout') await resumeKept(false);
            } else {
                setProblem(error instanceof Error ? error.message : String(error));
                setHealth({ state: 'fails', text: 'the store server was not asked' });
            }
        }
    };
    useEffect(() => {
        void check();
    }, []);
    useKey('F5', () => void check());

    return (
        <main class="screen screen--start" aria-labelledby="start-title">
            <h1 id="start-title">Tarvenel</h1>
            {problem && (
                <p class="error" role="alert">
                    {problem}
                </p>
            )}
            <dl class="facts">
                <dt>Store server</dt>
                <dd class="mono" aria-label="Store server address">
                    {store?.url ?? '…'}
                </dd>
                <dt>Runs on</dt>
                <dd>{store ? (store.standalone ? 'this machine' : 'another machine') : '…'}</dd>
                {store?.error && (
                    <>
                        <dt>Start</dt>
                        <dd class="error" role="alert">
                            The store server did not start: {store.error}
                        </dd>
                    </>
                )}
                <dt>Answers</dt>
                <dd aria-label="Store server answers" aria-live="polite">
                    {health.state === 'checking' ? 'checking…' : health.state === 'answers' ? 'yes' : health.text}
                </dd>
            </dl>
            <Button kind="primary" onClick={() => void check()} busy={health.state === 'checking'} keyHint="F5">
                Check again
            </Button>
        </main>
    );
}
