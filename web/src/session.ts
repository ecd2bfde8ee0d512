// What every screen shares: where the store server is and the client that speaks to it, the
// store's set-up state, who is signed in and what they may do, the till's lane and its open
// shift, and the store's bootstrap (catalogue and business profile) with its index.
//
// A 401 from the store on any request that carried the session's token ends the session here,
// in one place: the till goes back to sign-in and comes back to the same screen afterwards.
// Nothing else is cleared, so a basket in progress and bills waiting to be sent stay as they are.

import { computed, signal } from '@preact/signals';
import { permissionCode } from './permissions';
import { CatalogueIndex } from './pricing/catalogue';
import { go, route, type Route } from './router';
import { path, StoreApi, StoreError } from './store/api';
import { cachedBootstrap, fetchBootstrap, isStale, type CachedBootstrap } from './store/bootstrap';
import { logQuietly, type StoreConnection } from './store/commands';
import { forget, keep, kept } from './store/keep';
import { banner, notify, withdraw } from './ui/notices';
import { errorText } from './errors';

export const connection = signal<StoreConnection | null>(null);
export const api = signal<StoreApi | null>(null);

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

export interface DemoAccount {
    username: string;
    badge: string;
    name: string;
    role: string;
    secret: string;
}

export interface SetupState {
    state: 'unprovisioned' | 'ready';
    store_code: string | null;
    store_name: string | null;
    till_code: string | null;
    demo: boolean;
    demo_accounts: DemoAccount[];
}

export const setup = signal<SetupState | null>(null);

export interface CurrentShift {
    shift_id: string;
    cashier_name: string;
    opened_at: string;
    opening_float_minor: bigint;
    currency: string;
}

// The open shift of the till's lane as the store last said (null: none open).
export const openShift = signal<CurrentShift | null>(null);

export const bootstrap = signal<CachedBootstrap | null>(null);
// Built once per feed: a refreshed feed is a new value, and only that builds a new index.
export const catalogueIndex = computed(() => {
    const b = bootstrap.value;
    return b ? new CatalogueIndex(b.feed.catalogue) : null;
});
export const profile = computed(() => bootstrap.value?.feed.business ?? null);
export const currency = computed(() => bootstrap.value?.feed.catalogue.store.currency ?? null);

// The store server did not answer at the start; the till goes on from what it kept.
export const offline = signal(false);

// ---- The store server ----------------------------------------------------------------------

export function connectStore(next: StoreConnection): StoreApi {
    connection.value = next;
    const client = new StoreApi(next.url);
    client.onUnauthenticated = sessionEnded;
    if (session.value) client.setToken(session.value.token);
    api.value = client;
    return client;
}

function client(): StoreApi {
    const c = api.value;
    if (!c) throw new StoreError('unreachable', 'the till does not know its store server yet');
    return c;
}

export async function loadSetup(): Promise<SetupState> {
    const state = await client().get<SetupState>('/v1/setup');
    setup.value = state;
    logQuietly('info', 'store.setup', state.state === 'ready' ? `ready: ${state.store_code}` : state.state);
    return state;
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

export async function fetchOpenShift(): Promise<CurrentShift | null> {
    const s = session.value;
    if (!s?.tillCode) return null;
    const shift = await client().get<CurrentShift | null>(path`/v1/tills/${s.storeCode}/${s.tillCode}/open-shift`);
    setOpenShift(shift);
    return shift;
}

// ---- The bootstrap -------------------------------------------------------------------------

function when(ms: number): string {
    const d = new Date(ms);
    const two = (n: number) => String(n).padStart(2, '0');
    return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

export function fetchedWhen(b: CachedBootstrap): string {
    return when(b.fetchedAt);
}

export function checkStale(now = Date.now()): boolean {
    const b = bootstrap.value;
    const stale = b !== null && isStale(b.fetchedAt, now);
    if (stale) {
        banner('stale', `the catalogue on this till was fetched ${when(b.fetchedAt)}, more than a day ago: refresh it when the store server answers`);
    } else {
        withdraw('stale');
    }
    return stale;
}

// Falls back on the kept copy when the store cannot send one; true when the till has a catalogue.
export async function useCachedBootstrap(storeCode: string): Promise<boolean> {
    const c = api.value;
    const copy = c ? await cachedBootstrap(c.baseUrl, storeCode) : null;
    if (copy && bootstrap.value?.fetchedAt !== copy.fetchedAt) {
        bootstrap.value = copy;
        logQuietly('info', 'catalogue.kept', `${storeCode}: ${copy.feed.catalogue.items.length} items, fetched ${when(copy.fetchedAt)}`);
    }
    if (copy) checkStale();
    return copy !== null;
}

// A fresh copy from the store, kept for the next start. A failure leaves the copy the till has
// (or the kept one) in place and is shown.
export async function refreshBootstrap(storeCode: string): Promise<boolean> {
    try {
        const cached = await fetchBootstrap(client(), storeCode);
        bootstrap.value = cached;
        offline.value = false;
        withdraw('offline');
        checkStale();
        logQuietly('info', 'catalogue.fetched', `${storeCode}: ${cached.feed.catalogue.items.length} items`);
        return true;
    } catch (error) {
        const text = errorText(error);
        logQuietly('warn', 'catalogue.not_fetched', text);
        notify(text, 'error');
        if (!bootstrap.value || bootstrap.value.storeCode !== storeCode) await useCachedBootstrap(storeCode);
        return false;
    }
}
