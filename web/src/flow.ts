// The till's way from its window opening to a person who can sell: the store server answers,
// the database holds a shop, the till knows its lane, someone signs in, the catalogue is fresh.
// The screens call these steps; each step says where the till goes next.

import { go } from './router';
import { bootstrap, checkStale, refreshBootstrap, useCachedBootstrap } from './catalogue/catalogue';
import { chosenLane, keptSession, session, startSession, takeResumeRoute } from './session/session';
import { connection } from './session/connection';
import { fetchOpenShift } from './shift/shift';
import { offline } from './session/offline';
import { setup } from './session/setup';
import { StoreError, type StoreApi } from './store/api';
import { logQuietly } from './store/commands';
import { banner, notify } from './ui/notices';
import { errorText } from './errors';

export const HEALTH_TIMEOUT_MS = 3000;

// Null when the address answers as this program's store server; else the text to show.
export async function healthProblem(client: StoreApi): Promise<string | null> {
    try {
        const reply = await client.get<{ service?: string; status?: string }>('/v1/health', { timeoutMs: HEALTH_TIMEOUT_MS });
        if (reply?.service === 'tarvenel-store' && reply.status === 'ok') {
            logQuietly('info', 'store.health', `${client.baseUrl} answers`);
            return null;
        }
        const text = `${client.baseUrl} does not answer as a Tarvenel store server`;
        logQuietly('warn', 'store.health', text);
        return text;
    } catch (error) {
        const text = errorText(error);
        logQuietly('warn', 'store.health', text);
        return text;
    }
}

// A till that cannot reach its store goes on when it still holds a live session, a copy of the
// catalogue and an open shift on its lane: it sells from the copy and sends its bills later.
export async function continueOffline(unreachable: string): Promise<boolean> {
    const k = keptSession();
    if (!k || !k.shift || !k.session.tillCode) return false;
    if (!(await useCachedBootstrap(k.session.storeCode))) return false;
    startSession(k.session, k.shift);
    offline.value = true;
    const when = bootstrap.value ? new Date(bootstrap.value.fetchedAt).toISOString() : '';
    logQuietly('warn', 'till.offline', `${unreachable}; catalogue of ${when}`);
    banner('offline', `offline: ${unreachable}. This till goes on with the catalogue it holds; bills wait until the store server answers.`);
    checkStale();
    go('home');
    return true;
}

// The lane a sign-in names: the one chosen on this till, or on the store's own machine the
// first open lane of the set-up. A till that uses another machine's store server has its lane
// chosen once, after an owner signs in.
export function laneForSignIn(): string | null {
    const state = setup.value;
    if (!state?.store_code) return null;
    const chosen = chosenLane(state.store_code);
    if (chosen) return chosen;
    return connection.value?.standalone ? state.till_code : null;
}

// After a sign-in (or a kept session taken up again): a fresh catalogue, the lane's open shift,
// then the screen the till was on, or home.
export async function afterSignIn(): Promise<void> {
    const s = session.value;
    if (!s) return;
    await refreshBootstrap(s.storeCode);
    if (!session.value) return; // the store ended the session meanwhile
    if (!s.tillCode) {
        go('lane');
        return;
    }
    try {
        await fetchOpenShift();
    } catch (error) {
        if (error instanceof StoreError && error.status === 401) return; // back at sign-in already
        notify(errorText(error), 'error');
    }
    if (!session.value) return;
    const back = takeResumeRoute();
    go(back?.screen ?? 'home', back?.params ?? {});
}

// At the start: the session this till kept, when it is still live for this store.
export async function resumeKeptSession(): Promise<boolean> {
    const k = keptSession();
    const state = setup.value;
    if (!k || !state || k.session.storeCode !== state.store_code) return false;
    startSession(k.session, k.shift);
    logQuietly('info', 'auth.resumed', k.session.user.displayName);
    await afterSignIn();
    return true;
}
