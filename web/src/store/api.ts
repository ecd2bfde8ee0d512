// The store server's HTTP API. One client per store server address; every request has a time
// limit, and every failure is one StoreError whose message is the text the staff see.

import { logQuietly } from './commands';
import { Json, JsonError, parseJson, stringifyJson } from './json';

export type StoreErrorKind =
    | 'store' // the store's own error body {"error", "message"}
    | 'refused' // the HTTP layer's plain-text refusal, or an answer without the error body
    | 'unreachable' // no answer: connection refused, host gone, network down
    | 'timeout' // no answer within the time limit
    | 'unreadable'; // an answer this till cannot read

// An answer read while it comes, and the length its head declared (0: none). The bytes `read`
// gives are good until the next read: they are to be copied, not kept.
export interface StreamedAnswer {
    read(): Promise<Uint8Array | null>; // null at the end of the answer
    cancel(): Promise<void>;
    length: number;
}

// The most of a body taken in one read.
const BODY_PIECE_BYTES = 256 * 1024;

// A body read into one buffer of our own, again and again, where the browser can (a byte
// stream): each piece it handed over otherwise was a buffer of its own, and the megabytes of a
// long answer were left behind as garbage outside the script's heap, which the collector then
// cleared in a full pass during the first scroll of the list.
function readBody(body: ReadableStream<Uint8Array>, length: number): StreamedAnswer {
    let byob: ReadableStreamBYOBReader | null = null;
    try {
        byob = body.getReader({ mode: 'byob' });
    } catch {
        // Not a byte stream: its own pieces, one buffer each.
    }
    if (byob) {
        const reader = byob;
        let room = new ArrayBuffer(BODY_PIECE_BYTES);
        return {
            length,
            async read() {
                const next = await reader.read(new Uint8Array(room));
                if (next.done) return null;
                // The buffer read into is handed back as a new one; the old one is empty now.
                room = next.value.buffer as ArrayBuffer;
                return next.value;
            },
            cancel: () => reader.cancel(),
        };
    }
    const reader = body.getReader();
    return {
        length,
        async read() {
            const next = await reader.read();
            return next.done ? null : next.value;
        },
        cancel: () => reader.cancel(),
    };
}

export class StoreError extends Error {
    override name = 'StoreError';
    constructor(
        readonly kind: StoreErrorKind,
        message: string,
        readonly status?: number,
        readonly code?: string,
    ) {
        super(message);
    }
}

export const DEFAULT_TIMEOUT_MS = 15_000;

export interface RequestOptions {
    query?: Record<string, string | number | boolean | null | undefined>;
    json?: unknown; // written with stringifyJson: bigint amounts stay exact
    raw?: Blob | ArrayBuffer | Uint8Array | string; // sent as it is (uploads, a body kept as text)
    contentType?: string; // of a raw body; application/octet-stream by default
    timeoutMs?: number;
    signal?: AbortSignal;
}

export interface UploadOptions {
    query?: RequestOptions['query'];
    contentType?: string; // application/octet-stream by default
    timeoutMs?: number;
    signal?: AbortSignal;
    // Bytes sent so far of the whole body.
    onProgress?: (sent: number, total: number) => void;
}

// A path with its parameters encoded as one segment each: a code or number typed by a person
// can never add a segment, a query or a fragment. An empty value, "." and ".." would still move
// the request to another path (URLs drop dot segments even when encoded), so they are refused.
export function path(strings: TemplateStringsArray, ...values: (string | number)[]): string {
    let out = strings[0]!;
    values.forEach((value, i) => {
        const text = String(value);
        if (text === '' || text === '.' || text === '..') {
            throw new StoreError('refused', `"${text}" is not a code the store server can look up`);
        }
        out += encodeURIComponent(text) + strings[i + 1];
    });
    return out;
}

function queryString(query: RequestOptions['query']): string {
    if (!query) return '';
    const params = new URLSearchParams();
    for (const [key, value] of Object.entries(query)) {
        if (value !== undefined && value !== null) params.append(key, String(value));
    }
    const text = params.toString();
    return text ? `?${text}` : '';
}

const PLAIN_REFUSALS = new Set([400, 413, 415, 422]);

function refusalText(status: number, text: string): string {
    const body = text.trim();
    return body
        ? `the store server refused the request (HTTP ${status}): ${body}`
        : `the store server refused the request (HTTP ${status})`;
}

// A store and the client that reaches it: what every typed read of one store's records takes.
export interface StoreScope {
    api: StoreApi;
    storeCode: string;
}

// The list searches are LIKE patterns in which % and _ are wildcards and a backslash takes the
// next character as it is: a code looked up by its own text is escaped, so it finds itself.
export function literalPattern(text: string): string {
    return text.replace(/[\\%_]/g, (c) => `\\${c}`);
}

export class StoreApi {
    readonly baseUrl: string;
    private token: string | null = null;
    // Told when the store answers 401 to a request that carried this client's token: the session
    // has ended (expired, signed out elsewhere). The till sets it once (session.ts).
    onUnauthenticated: ((error: StoreError) => void) | null = null;

    constructor(
        url: string,
        private readonly fetcher: typeof fetch = (...args) => fetch(...args),
    ) {
        this.baseUrl = url.replace(/\/+$/, '');
    }

    setToken(token: string | null): void {
        this.token = token;
    }

    get signedIn(): boolean {
        return this.token !== null;
    }

    get<T = Json>(p: string, options: RequestOptions = {}) {
        return this.request<T>('GET', p, options);
    }
    post<T = Json>(p: string, json?: unknown, options: RequestOptions = {}) {
        return this.request<T>('POST', p, json === undefined ? options : { ...options, json });
    }
    put<T = Json>(p: string, json?: unknown, options: RequestOptions = {}) {
        return this.request<T>('PUT', p, json === undefined ? options : { ...options, json });
    }
    delete<T = Json>(p: string, options: RequestOptions = {}) {
        return this.request<T>('DELETE', p, options);
    }

    // The answer's JSON, amounts as bigint; null for an empty answer.
    async request<T = Json>(method: string, p: string, options: RequestOptions = {}): Promise<T> {
        const { status, text } = await this.exchange(method, p, options, async (r) => ({
            status: r.status,
            text: await r.text(),
        }));
        return this.read<T>(method, p, status, text);
    }

    // A 2xx answer's JSON, amounts as bigint; null for an empty answer.
    private read<T>(method: string, p: string, status: number, text: string): T {
        if (text.trim() === '') return null as T;
        try {
            return parseJson(text) as T;
        } catch (error) {
            if (!(error instanceof JsonError)) throw error;
            logQuietly('warn', 'store.unreadable', `${method} ${p}: ${error.message}`);
            throw new StoreError(
                'unreadable',
                `the store server at ${this.baseUrl} answered something this till cannot read`,
                status,
            );
        }
    }

    // The answer's bytes (backup downloads, the logo).
    blob(method: string, p: string, options: RequestOptions = {}): Promise<Blob> {
        return this.exchange(method, p, options, (r) => r.blob());
    }

    // The answer's bytes as they arrive, for an answer read while it comes (store/rows.ts), with
    // the length its head declares (0 when it declares none). The time limit and `signal` cover
    // the answer's head; the reader of the body keeps its own.
    stream(method: string, p: string, options: RequestOptions = {}): Promise<StreamedAnswer> {
        return this.exchange(method, p, options, async (r) => {
            if (!r.body) throw new StoreError('unreadable', `the store server at ${this.baseUrl} answered something this till cannot read`);
            const declared = Number(r.headers.get('Content-Length') ?? '');
            return readBody(r.body, Number.isSafeInteger(declared) && declared > 0 ? declared : 0);
        });
    }

    // A raw body sent with its progress reported, which fetch cannot do: the same headers, time
    // limit, cancel and failures as every other request, the answer read as `request` reads it.
    upload<T = Json>(method: string, p: string, body: Blob, options: UploadOptions = {}): Promise<T> {
        const url = this.baseUrl + p + queryString(options.query);
        const presented = this.token !== null;
        const outer = options.signal;
        return new Promise<T>((resolve, reject) => {
            if (outer?.aborted) {
                reject(outer.reason ?? new DOMException('the upload was cancelled', 'AbortError'));
                return;
            }
            const xhr = new XMLHttpRequest();
            xhr.open(method, url);
            xhr.timeout = options.timeoutMs ?? DEFAULT_TIMEOUT_MS;
            xhr.setRequestHeader('Content-Type', options.contentType ?? 'application/octet-stream');
            if (presented) xhr.setRequestHeader('Authorization', `Bearer ${this.token}`);
            const cancel = () => xhr.abort();
            outer?.addEventListener('abort', cancel);
            const done = () => outer?.removeEventListener('abort', cancel);
            const total = body.size;
            xhr.upload.onprogress = (e) => options.onProgress?.(e.loaded, e.lengthComputable ? e.total : total);
            xhr.onload = () => {
                done();
                const text = xhr.responseText;
                if (xhr.status >= 200 && xhr.status < 300) {
                    options.onProgress?.(total, total);
                    try {
                        resolve(this.read<T>(method, p, xhr.status, text));
                    } catch (error) {
                        reject(error);
                    }
                    return;
                }
                const error = this.failure(method, p, xhr.status, xhr.getResponseHeader('Content-Type') ?? '', text);
                if (presented && error.status === 401) this.onUnauthenticated?.(error);
                reject(error);
            };
            const unreachable = (kind: 'unreachable' | 'timeout') => () => {
                done();
                reject(new StoreError(kind, `cannot reach the store server at ${this.baseUrl}`));
            };
            xhr.onerror = unreachable('unreachable');
            xhr.ontimeout = unreachable('timeout');
            xhr.onabort = () => {
                done();
                reject(outer?.reason ?? new DOMException('the upload was cancelled', 'AbortError'));
            };
            xhr.send(body);
        });
    }

    // One request and the reading of its answer, both under the time limit. A 2xx answer goes to
    // `read`; anything else, and any failure to get an answer, becomes a StoreError.
    private async exchange<R>(
        method: string,
        p: string,
        options: RequestOptions,
        read: (response: Response) => Promise<R>,
    ): Promise<R> {
        const headers: Record<string, string> = {};
        let body: BodyInit | undefined;
        if (options.json !== undefined) {
            headers['Content-Type'] = 'application/json';
            body = stringifyJson(options.json);
        } else if (options.raw !== undefined) {
            headers['Content-Type'] = options.contentType ?? 'application/octet-stream';
            body = options.raw as BodyInit;
        }
        const presented = this.token !== null;
        if (presented) headers['Authorization'] = `Bearer ${this.token}`;

        const controller = new AbortController();
        let timedOut = false;
        const timer = setTimeout(() => {
            timedOut = true;
            controller.abort();
        }, options.timeoutMs ?? DEFAULT_TIMEOUT_MS);
        const outer = options.signal;
        const forward = () => controller.abort();
        outer?.addEventListener('abort', forward);
        if (outer?.aborted) controller.abort();
        const init: RequestInit = { method, headers, signal: controller.signal, cache: 'no-store' };
        if (body !== undefined) init.body = body;
        try {
            let response: Response;
            let failed: string | null = null;
            try {
                response = await this.fetcher(this.baseUrl + p + queryString(options.query), init);
                if (response.ok) return await read(response);
                failed = await response.text().catch(() => '');
            } catch (error) {
                // The caller's own cancel is not the store's fault: it goes back as it came.
                if (outer?.aborted) throw error;
                throw new StoreError(timedOut ? 'timeout' : 'unreachable', `cannot reach the store server at ${this.baseUrl}`);
            }
            const error = this.failure(method, p, response.status, response.headers.get('Content-Type') ?? '', failed);
            if (presented && error.status === 401) this.onUnauthenticated?.(error);
            throw error;
        } finally {
            clearTimeout(timer);
            outer?.removeEventListener('abort', forward);
        }
    }

    private failure(method: string, p: string, status: number, type: string, text: string): StoreError {
        if (type.includes('json')) {
            try {
                const body = parseJson(text);
                if (body && typeof body === 'object' && !Array.isArray(body) && typeof body['message'] === 'string') {
                    const code = typeof body['error'] === 'string' ? body['error'] : undefined;
                    return new StoreError('store', body['message'], status, code);
                }
            } catch {
                // falls through to the plain refusal
            }
        }
        const message = refusalText(status, text);
        if (PLAIN_REFUSALS.has(status) || !type.includes('json')) {
            logQuietly('warn', 'store.refused', `${method} ${p} — ${message}`);
        }
        return new StoreError('refused', message, status);
    }
}
