// The outbox: every request the till must not lose (a settled bill, a print report, an audit
// event) is written here before it is first sent, and leaves only when the store has answered it.
// Requests go one at a time, oldest first, with the identical body every time, so a bill whose
// answer was lost is sent again and the store answers the document it already holds.
//
// What happens to a request that does not go through:
// - no answer (connection refused, time limit) or a 5xx: sent again after a pause that grows
//   (BACKOFF_MS); after MAX_SERVER_ERRORS answers of 5xx in a row it stops, "not sent — call a
//   supervisor" with the store's text, until someone sends it again by hand;
// - 401: the session ended; it waits until someone signs in and is then sent again;
// - any other refusal (400, 404, 409, 422, ...): the store will never take it as it is, so it
//   leaves the outbox and its kind's handler is told (a bill reopens its basket).
//
// The records live in IndexedDB (store/cache.ts), so a closed window loses nothing: the next
// start sends what is left.

import { signal } from '@preact/signals';
import { StoreError, type StoreApi } from './api';
import { cacheAll, cacheDelete, cachePut } from './cache';
import { logQuietly } from './commands';
import { type Json, stringifyJson } from './json';

export type OutboxKind = 'bill' | 'print_log' | 'audit' | 'printer' | (string & {});

export interface OutboxEntry {
    key: string; // sortable: the order of sending
    kind: OutboxKind;
    method: 'POST' | 'PUT';
    path: string;
    body: string; // the JSON text, sent as it is every time
    label: string; // what the screen calls it ("bill of 518.62")
    clientRef: string | null; // a sale document's key at the store, for its follow-up
    meta: unknown; // kept for the kind's handler (a bill's basket and receipt), as it was given
    queuedAt: number;
    attempts: number;
    serverErrors: number; // 5xx answers in a row
    stuck: string | null; // set when it stopped: the text shown
    lastError: string | null;
}

export interface OutboxStorage {
    all(): Promise<OutboxEntry[]>;
    put(entry: OutboxEntry): Promise<void>;
    delete(key: string): Promise<void>;
}

export const indexedStorage: OutboxStorage = {
    all: () => cacheAll<OutboxEntry>('outbox'),
    put: (entry) => cachePut('outbox', entry.key, entry),
    delete: (key) => cacheDelete('outbox', key),
};

export interface KindHandler {
    // The store took it; `reply` is its answer.
    sent?(entry: OutboxEntry, reply: unknown): void | Promise<void>;
    // The store refused it for good; it has left the outbox.
    refused?(entry: OutboxEntry, error: StoreError): void | Promise<void>;
}

export const MAX_SERVER_ERRORS = 5;
export const BACKOFF_MS = [500, 1000, 2000, 4000, 8000, 15000, 30000];
// A bill's answer can wait on other tills' bills (the store serialises a lane's numbering).
export const SEND_TIMEOUT_MS = 20_000;

export const NOT_SENT = 'not sent — call a supervisor';

export interface OutboxOptions {
    storage: OutboxStorage;
    // The client to send with, or null while nobody is signed in.
    client: () => StoreApi | null;
    sleep?: (ms: number) => Promise<void>;
    now?: () => number;
}

export interface OutboxState {
    entries: OutboxEntry[];
    sending: boolean;
    // Why sending stopped (no session, the store unreachable, a stuck request), or null.
    waitingFor: string | null;
}

let sequence = 0;

function entryKey(now: number): string {
    sequence = (sequence + 1) % 1_000_000;
    return `${String(now).padStart(15, '0')}-${String(sequence).padStart(6, '0')}`;
}

export class Outbox {
    readonly state = signal<OutboxState>({ entries: [], sending: false, waitingFor: null });
    private readonly handlers = new Map<string, KindHandler>();
    private pumping: Promise<void> | null = null;
    private wake: (() => void) | null = null;
    private loaded = false;
    private readonly sleep: (ms: number) => Promise<void>;
    private readonly now: () => number;

    constructor(private readonly options: OutboxOptions) {
        this.sleep = options.sleep ?? ((ms) => new Promise((r) => setTimeout(r, ms)));
        this.now = options.now ?? Date.now;
    }

    handle(kind: OutboxKind, handler: KindHandler): void {
        this.handlers.set(kind, handler);
    }

    count(kind?: OutboxKind): number {
        const entries = this.state.value.entries;
        return kind === undefined ? entries.length : entries.filter((e) => e.kind === kind).length;
    }

    private publish(patch: Partial<OutboxState>): void {
        this.state.value = { ...this.state.value, ...patch };
    }

    private async reload(): Promise<OutboxEntry[]> {
        const entries = (await this.options.storage.all()).sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
        this.loaded = true;
        this.publish({ entries });
        return entries;
    }

    // Reads what an earlier run left and starts sending it.
    async start(): Promise<void> {
        await this.reload();
        this.kick();
    }

    // Resolves once the request is written for good; sending starts behind it.
    async enqueue(
        request: { kind: OutboxKind; method?: 'POST' | 'PUT'; path: string; body: unknown; label: string; clientRef?: string; meta?: unknown },
    ): Promise<OutboxEntry> {
        const now = this.now();
        const entry: OutboxEntry = {
            key: entryKey(now),
            kind: request.kind,
            method: request.method ?? 'POST',
            path: request.path,
            body: stringifyJson(request.body),
            label: request.label,
            clientRef: request.clientRef ?? null,
            meta: request.meta ?? null,
            queuedAt: now,
            attempts: 0,
            serverErrors: 0,
            stuck: null,
            lastError: null,
        };
        await this.options.storage.put(entry);
        if (!this.loaded) await this.reload();
        else this.publish({ entries: [...this.state.value.entries, entry] });
        this.kick();
        return entry;
    }

    // Sends now: after a sign-in, when the store answers again, or a supervisor's "Send again"
    // (which also clears a stuck request's count).
    kick(resetStuck = false): void {
        if (resetStuck) {
            const entries = this.state.value.entries.map((e) => (e.stuck ? { ...e, stuck: null, serverErrors: 0 } : e));
            this.publish({ entries });
            for (const e of entries) void this.options.storage.put(e).catch(() => undefined);
        }
        if (this.wake) {
            this.wake();
            return;
        }
        if (!this.pumping) {
            this.pumping = this.pump().finally(() => {
                this.pumping = null;
            });
        }
    }

    // Resolves when nothing is left to send or sending has to wait (for tests and shutdown).
    async settled(): Promise<void> {
        while (this.pumping) await this.pumping;
    }

    private pause(ms: number): Promise<void> {
        return new Promise<void>((resolve) => {
            let done = false;
            const finish = () => {
                if (done) return;
                done = true;
                this.wake = null;
                resolve();
            };
            this.wake = finish;
            void this.sleep(ms).then(finish);
        });
    }

    private async pump(): Promise<void> {
        if (!this.loaded) await this.reload();
        let backoff = 0;
        for (;;) {
            const head = this.state.value.entries[0];
            if (!head) {
                this.publish({ sending: false, waitingFor: null });
                return;
            }
            if (head.stuck) {
                this.publish({ sending: false, waitingFor: head.stuck });
                return;
            }
            const client = this.options.client();
            if (!client || !client.signedIn) {
                this.publish({ sending: false, waitingFor: 'sign in to send' });
                return;
            }
            this.publish({ sending: true, waitingFor: null });
            const outcome = await this.sendOne(client, head);
            if (outcome === 'done') {
                backoff = 0;
                continue;
            }
            if (outcome === 'signed-out' || outcome === 'stuck') {
                const waitingFor = outcome === 'stuck' ? this.state.value.entries[0]?.stuck ?? null : 'sign in to send';
                this.publish({ sending: false, waitingFor });
                return;
            }
            const wait = BACKOFF_MS[Math.min(backoff, BACKOFF_MS.length - 1)]!;
            backoff++;
            this.publish({ sending: false, waitingFor: this.state.value.entries[0]?.lastError ?? null });
            await this.pause(wait);
        }
    }

    private async replace(entry: OutboxEntry): Promise<void> {
        await this.options.storage.put(entry).catch((error) => {
            logQuietly('warn', 'outbox.not_kept', error instanceof Error ? error.message : String(error));
        });
        this.publish({ entries: this.state.value.entries.map((e) => (e.key === entry.key ? entry : e)) });
    }

    private async remove(entry: OutboxEntry): Promise<void> {
        await this.options.storage.delete(entry.key);
        this.publish({ entries: this.state.value.entries.filter((e) => e.key !== entry.key) });
    }

    private async sendOne(client: StoreApi, entry: OutboxEntry): Promise<'done' | 'retry' | 'signed-out' | 'stuck'> {
        const attempt = { ...entry, attempts: entry.attempts + 1 };
        let reply: Json;
        try {
            reply = await client.request<Json>(entry.method, entry.path, {
                raw: entry.body,
                contentType: 'application/json',
                timeoutMs: SEND_TIMEOUT_MS,
            });
        } catch (error) {
            if (!(error instanceof StoreError)) throw error;
            if (error.kind === 'unreachable' || error.kind === 'timeout') {
                await this.replace({ ...attempt, lastError: error.message });
                return 'retry';
            }
            if (error.status === 401) {
                await this.replace({ ...attempt, lastError: error.message });
                return 'signed-out';
            }
            if (error.status !== undefined && error.status >= 500) {
                const serverErrors = entry.serverErrors + 1;
                const stuck = serverErrors >= MAX_SERVER_ERRORS ? `${NOT_SENT}: ${error.message}` : null;
                await this.replace({ ...attempt, serverErrors, stuck, lastError: error.message });
                if (stuck) logQuietly('error', 'outbox.stuck', `${entry.label}: ${error.message}`);
                return stuck ? 'stuck' : 'retry';
            }
            // Refused for good: it leaves, and whoever queued it hears why.
            logQuietly('warn', 'outbox.refused', `${entry.label}: ${error.message}`);
            await this.remove(entry);
            await this.tell(entry, (h) => h.refused?.(entry, error));
            return 'done';
        }
        await this.remove(entry);
        await this.tell(entry, (h) => h.sent?.(entry, reply));
        return 'done';
    }

    private async tell(entry: OutboxEntry, call: (handler: KindHandler) => void | Promise<void>): Promise<void> {
        const handler = this.handlers.get(entry.kind);
        if (!handler) return;
        try {
            await call(handler);
        } catch (error) {
            // A handler's fault must not stop the requests behind this one.
            logQuietly('error', 'outbox.handler', `${entry.label}: ${error instanceof Error ? error.message : String(error)}`);
        }
    }
}
