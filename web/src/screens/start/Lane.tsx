// Choosing the lane this till rings its bills on, from the store's open lanes. It is chosen once
// and kept in the till's own storage; the store's list needs a person who may change the store's
// settings, and the store says so to anyone else.

import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { go } from '../../router';
import { storeClient } from '../../session/connection';
import { chooseLane, session, signOut, takeResumeRoute } from '../../session/session';
import { fetchOpenShift } from '../../shift/shift';
import { StoreError } from '../../store/api';
import { Button } from '../../ui/Button';
import { uniqueId } from '../../ui/ids';
import { notify } from '../../ui/notices';
import { NO_OPEN_LANE } from './SignIn';
import { errorText } from '../../errors';
import { Lane, storeLanes } from '../../store/shop';

export function LaneScreen() {
    const s = session.value;
    const [lanes, setLanes] = useState<Lane[] | null>(null);
    const [problem, setProblem] = useState<string | null>(null);
    const [picked, setPicked] = useState<string>('');
    const [busy, setBusy] = useState(false);
    const selectId = useMemo(() => uniqueId('lane'), []);
    const select = useRef<HTMLSelectElement>(null);
    useEffect(() => select.current?.focus(), [lanes !== null]);

    useEffect(() => {
        if (!s) {
            go('sign-in');
            return;
        }
        storeLanes(storeClient(), s.storeCode)
            .then((reply) => {
                const open = reply.lanes.filter((l) => l.active);
                setLanes(open);
                setPicked(open.some((l) => l.code === s.tillCode) ? s.tillCode! : (open[0]?.code ?? ''));
            })
            .catch((error) => setProblem(errorText(error)));
    }, []);
    if (!s) return null;

    const use = async () => {
        if (!picked) return;
        setBusy(true);
        chooseLane(picked);
        try {
            await fetchOpenShift();
        } catch (error) {
            if (error instanceof StoreError && error.status === 401) return;
            notify(errorText(error), 'error');
        } finally {
            setBusy(false);
        }
        const back = takeResumeRoute();
        go(back?.screen ?? 'home', back?.params ?? {});
    };

    return (
        <main class="screen screen--lane" aria-labelledby="lane-title">
            <h1 id="lane-title">This till's lane</h1>
            <p>Bills rung up on this till carry its lane's code. {s.tillCode ? `Now: ${s.tillCode}.` : 'None is chosen yet.'}</p>
            {problem && (
                <p class="error" role="alert">
                    {problem}
                </p>
            )}
            {lanes === null && !problem && <p aria-live="polite">Asking the store for its lanes…</p>}
            {lanes !== null && lanes.length === 0 && (
                <p class="error" role="alert">
                    {NO_OPEN_LANE}
                </p>
            )}
            {lanes !== null && lanes.length > 0 && (
                <div class="field">
                    <label for={selectId}>Lane</label>
                    <select id={selectId} ref={select} value={picked} onChange={(e) => setPicked((e.currentTarget as HTMLSelectElement).value)}>
                        {lanes.map((l) => (
                            <option key={l.code} value={l.code}>
                                {l.code} — {l.name}
                            </option>
                        ))}
                    </select>
                </div>
            )}
            <div class="actions">
                {lanes !== null && lanes.length > 0 && (
                    <Button kind="primary" onClick={() => void use()} busy={busy}>
                        Use this lane
                    </Button>
                )}
                <Button onClick={() => go('home')}>{s.tillCode ? 'Back' : 'Go on without a lane'}</Button>
                <Button kind="quiet" onClick={() => void signOut()}>
                    Sign out
                </Button>
            </div>
        </main>
    );
}
