// Who is signed in and what they may do, kept for the next start with the lane's open shift, and
// the lane this till sells on.
//
// A 401 from the store on any request that carried the session's token ends the session here,
// in one place: the till goes back to sign-in and comes back to the same screen afterwards.
// Nothing else is cleared, so a basket in progress and bills waiting to be sent stay as they are.

import { signal } from '@preact/signals';
import { go, route, type Route } from '../router';
import { StoreApi, StoreError } from '../store/api';
import { logQuietly, type StoreConnection } from '../store/commands';
import { forget, keep, kept } from '../store/keep';
import type { ReportingLane } from '../store/printer';
import { notify } from '../ui/notices';
import { errorText } from '../errors';
import { api, connection, storeClient as client } from './connection';
import { offline } from './offline';
import { openShift, type CurrentShift } from './open_shift';
import { permissionCode } from './permissions';

export interface SessionUser {
    id: string;
    username: string; // the badge number or login typed at sign-in
    displayName: string;
    roleCode: string;
    roleName: string;
}

export interface Session {
    token: string;
    expiresAt: string; // RFC 3339, UTC
    user: SessionUser;
    permissions: string[]; // permission codes: "sell", "run_shift", ...
    storeCode: string;
    tillCode: string | null;
}

export const session = signal<Session | null>(null);

// Whether the signed-in person holds a permission, given by its code ("void_line") or its name
// ("VoidLine"). Nobody signed in holds none.
export function can(permission: string): boolean {
    const s = session.value;
    return s !== null && s.permissions.includes(permissionCode(permission));
}

// ---- The store server ----------------------------------------------------------------------

export function connectStore(next: StoreConnection): StoreApi {
    connection.value = next;
    const client = new StoreApi(next.url);
    client.onUnauthenticated = sessionEnded;
    if (session.value) client.setToken(session.value.token);
    api.value = client;
    return client;
}

// ---- The session ---------------------------------------------------------------------------

interface KeptSession {
    url: string;
    session: Session;
    shift: CurrentShift | null;
}

function keepSession(): void {
    const s = session.value;
    if (s) keep('session', { url: client().baseUrl, session: s, shift: openShift.value } satisfies KeptSession);
    else forget('session');
}

// The session this till kept for its store server, while it still runs.
export function keptSession(now = Date.now()): KeptSession | null {
    const k = kept<KeptSession>('session');
    const c = api.value;
    if (!k || !c || k.url !== c.baseUrl || !k.session?.token) return null;
    const ends = Date.parse(k.session.expiresAt);
    return Number.isFinite(ends) && ends > now ? k : null;
}

export function startSession(next: Session, shift: CurrentShift | null = null): void {
    session.value = next;
    openShift.value = shift;
    client().setToken(next.token);
    keepSession();
}

// The store's answer to a sign-in.
export interface SignedIn {
    user_id: string;
    display_name: string;
    role_code: string;
    role_name: string;
    permissions: string[];
    can_sell: boolean;
    token: string;
    expires_at: string;
}

export async function signIn(storeCode: string, tillCode: string | null, identifier: string, secret: string): Promise<Session> {
    const reply = await client().post<SignedIn>('/v1/auth/sign-in', {
        store_code: storeCode,
        till_code: tillCode,
        identifier,
        password: secret,
    });
    const next: Session = {
        token: reply.token,
        expiresAt: reply.expires_at,
        user: {
            id: reply.user_id,
            username: identifier,
            displayName: reply.display_name,
            roleCode: reply.role_code,
            roleName: reply.role_name,
        },
        permissions: reply.permissions.map(permissionCode),
        storeCode,
        tillCode,
    };
    startSession(next);
    logQuietly('info', 'auth.signed_in', `${next.user.displayName} (${next.user.roleCode})${tillCode ? ` at lane ${tillCode}` : ''}`);
    return next;
}

function endSession(): void {
    session.value = null;
    openShift.value = null;
    api.value?.setToken(null);
    forget('session');
}

// Signing out leaves the lane's shift open: the next person carries on with it or closes it.
export async function signOut(): Promise<void> {
    const who = session.value?.user.displayName ?? '';
    try {
        if (!offline.value) await client().post('/v1/auth/sign-out');
    } catch (error) {
        // The till forgets the token either way; a store that did not hear it lets it run out.
        if (!(error instanceof StoreError && error.status === 401)) {
            notify(errorText(error), 'warning');
        }
    }
    endSession();
    logQuietly('info', 'auth.signed_out', who);
    go('sign-in');
}

let resumeAt: Route | null = null;

// The screen to come back to after signing in again, once.
export function takeResumeRoute(): Route | null {
    const r = resumeAt;
    resumeAt = null;
    return r;
}

function sessionEnded(error: StoreError): void {
    if (!session.value) return;
    const here = route.value;
    // The start comes back by itself; sign-in is where the till goes now.
    if (here.screen !== 'sign-in' && here.screen !== 'start') resumeAt = here;
    endSession();
    logQuietly('warn', 'auth.session_ended', error.message);
    notify(error.message, 'warning');
    go('sign-in');
}

// ---- The lane and its shift ----------------------------------------------------------------

function laneKey(storeCode: string): string {
    return `lane:${client().baseUrl}|${storeCode}`;
}

export function chosenLane(storeCode: string): string | null {
    return kept<string>(laneKey(storeCode));
}

export function chooseLane(tillCode: string): void {
    const s = session.value;
    if (!s) return;
    keep(laneKey(s.storeCode), tillCode);
    session.value = { ...s, tillCode };
    keepSession();
    logQuietly('info', 'lane.chosen', `${s.storeCode} ${tillCode}`);
}

export function setOpenShift(shift: CurrentShift | null): void {
    openShift.value = shift;
    keepSession();
}


// The lane this till reports its printer and prints as, with the client for its store; null
// while nobody is signed in at a lane.
export function reportingLane(): ReportingLane | null {
    const s = session.value;
    const c = api.value;
    return s?.tillCode && c ? { client: c, storeCode: s.storeCode, tillCode: s.tillCode } : null;
}
