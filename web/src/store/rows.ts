// A long list from the store (thousands of rows) shown while it is still arriving: the answer's
// bytes are split into its top-level elements as they come, and an element is read (exactly,
// amounts as bigint) when it is first asked for. The first rows of a 10 MB answer are on screen
// once its first few kilobytes are in, not after the whole of it has been received and decoded.

import { signal } from '@preact/signals';
import { DEFAULT_TIMEOUT_MS, StoreError, type RequestOptions, type StoreApi } from './api';
import { parseJson } from './json';

// What a table needs of its rows; an array is one too.
export interface RowList<T> {
    readonly length: number;
    at(index: number): T | undefined;
}

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const OPEN_OBJECT = 0x7b;
const CLOSE_OBJECT = 0x7d;
const OPEN_ARRAY = 0x5b;
const CLOSE_ARRAY = 0x5d;
const COMMA = 0x2c;

function isSpace(c: number): boolean {
    return c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;
}

const decoder = new TextDecoder('utf-8', { fatal: true });

// The rows found before a list is handed to its screen.
export const FIRST_ROWS = 200;

export const CUT_ANSWER = 'the store server answered a list this till cannot read to its end';

export class JsonRows<T> implements RowList<T> {
    private bytes: Uint8Array;
    private filled = 0;
    private ended = false;
    private bounds = new Int32Array(2048); // [start, end) of each element found
    private readonly read: (T | undefined)[] = [];
    private readonly found = signal(0);
    // What went wrong with the answer, once that is known: the rows before it stay readable.
    readonly problem = signal<string | null>(null);
    // Where the pass is: the next byte, whether the array has opened, the depth inside the
    // current element and its first byte, and whether it stands inside a string (and just
    // after a backslash there), so it can stop at the end of what has come and go on later.
    private at_ = 0;
    private opened = false;
    private depth = 0;
    private start = -1;
    private inString = false;
    private escaped = false;
    private closedAt = -1; // the array's own closing bracket, once found
    private finished = false;

    constructor(expectedBytes = 0) {
        this.bytes = new Uint8Array(Math.max(expectedBytes, 64 * 1024));
    }

    static of<T>(bytes: Uint8Array): JsonRows<T> {
        const rows = new JsonRows<T>(bytes.length);
        rows.append(bytes);
        rows.end();
        return rows;
    }

    // Reading it makes a component follow it as more rows are found.
    get length(): number {
        return this.found.value;
    }

    // The whole answer is in and every row found (or the answer found wanting).
    get done(): boolean {
        return this.finished;
    }

    at(index: number): T | undefined {
        if (!Number.isInteger(index) || index < 0 || index >= this.found.peek()) return undefined;
        let row = this.read[index];
        if (row === undefined) {
            const text = decoder.decode(this.bytes.subarray(this.bounds[2 * index]!, this.bounds[2 * index + 1]!));
            row = parseJson(text.trim()) as T;
            this.read[index] = row;
        }
        return row;
    }

    // Every row, read; for the few places that need them all at once.
    toArray(): T[] {
        return Array.from({ length: this.found.peek() }, (_, i) => this.at(i)!);
    }

    // More of the answer, and the rows it completes.
    append(chunk: Uint8Array): void {
        if (this.finished) return;
        if (this.filled + chunk.length > this.bytes.length) {
            const wider = new Uint8Array(Math.max(this.bytes.length * 2, this.filled + chunk.length));
            wider.set(this.bytes.subarray(0, this.filled));
            this.bytes = wider;
        }
        this.bytes.set(chunk, this.filled);
        this.filled += chunk.length;
        this.scan();
    }

    // The end of the answer: what is not a whole array by then never will be.
    end(): void {
        this.ended = true;
        this.scan();
        if (!this.finished) this.fail(CUT_ANSWER);
    }

    fail(text: string): void {
        if (this.finished) return;
        this.finished = true;
        this.problem.value = text;
    }

    private add(end: number, count: number): number {
        if (count * 2 + 2 > this.bounds.length) {
            const wider = new Int32Array(this.bounds.length * 2);
            wider.set(this.bounds);
            this.bounds = wider;
        }
        this.bounds[count * 2] = this.start;
        this.bounds[count * 2 + 1] = end;
        this.start = -1;
        return count + 1;
    }

    // Goes on with the pass over what has come.
    private scan(): void {
        if (this.finished) return;
        const bytes = this.bytes;
        const len = this.filled;
        let count = this.found.peek();
        let i = this.at_;
        let depth = this.depth;
        let broken = false;
        if (!this.opened) {
            while (i < len && isSpace(bytes[i]!)) i++;
            if (i < len) {
                if (bytes[i] !== OPEN_ARRAY) broken = true;
                else {
                    this.opened = true;
                    i++;
                }
            }
        }
        for (; this.opened && this.closedAt < 0 && !broken && i < len; i++) {
            if (this.inString) {
                for (; i < len; i++) {
                    const d = bytes[i]!;
                    if (this.escaped) this.escaped = false;
                    else if (d === BACKSLASH) this.escaped = true;
                    else if (d === QUOTE) break;
                }
                if (i >= len) break; // the string goes on in what has not come yet
                this.inString = false;
                continue;
            }
            const c = bytes[i]!;
            if (c === QUOTE) {
                if (this.start < 0) this.start = i;
                this.inString = true;
            } else if (c === OPEN_OBJECT || c === OPEN_ARRAY) {
                if (this.start < 0) this.start = i;
                depth++;
            } else if (c === CLOSE_OBJECT || c === CLOSE_ARRAY) {
                if (depth > 0) {
                    depth--;
                } else if (c !== CLOSE_ARRAY) {
                    broken = true;
                } else {
                    if (this.start >= 0) count = this.add(i, count);
                    else if (count > 0) broken = true; // a comma before the closing bracket
                    this.closedAt = i;
                }
            } else if (c === COMMA && depth === 0) {
                if (this.start < 0) broken = true;
                else count = this.add(i, count);
            } else if (this.start < 0 && !isSpace(c)) {
                this.start = i; // a number, true, false or null
            }
        }
        // After the closing bracket only white space may come.
        if (this.closedAt >= 0 && !broken) {
            for (; i < len; i++) if (!isSpace(bytes[i]!)) broken = true;
            if (!broken && this.ended) this.finished = true;
        }
        this.at_ = i;
        this.depth = depth;
        if (count !== this.found.peek()) this.found.value = count;
        if (broken) this.fail(CUT_ANSWER);
    }
}

// A GET whose answer is a long JSON array: it comes back once its first rows are in (or the
// whole answer, when shorter), and goes on taking the rest as it arrives. A body that stops
// arriving for the client's time limit, or a new search that no longer wants it, ends it.
export async function getRows<T>(api: StoreApi, path: string, options: RequestOptions = {}): Promise<JsonRows<T>> {
    const reader = await api.stream('GET', path, options);
    const rows = new JsonRows<T>();
    const limit = options.timeoutMs ?? DEFAULT_TIMEOUT_MS;
    const unreachable = `cannot reach the store server at ${api.baseUrl}`;
    let handed!: () => void;
    const first = new Promise<void>((resolve) => (handed = resolve));
    const stop = () => void reader.cancel().catch(() => undefined);
    options.signal?.addEventListener('abort', stop);
    void (async () => {
        try {
            for (;;) {
                let stalled: ReturnType<typeof setTimeout> | undefined;
                const next = await Promise.race([
                    reader.read(),
                    new Promise<'stalled'>((resolve) => (stalled = setTimeout(() => resolve('stalled'), limit))),
                ]);
                clearTimeout(stalled);
                if (next === 'stalled') {
                    stop();
                    rows.fail(unreachable);
                    break;
                }
                if (next.done) {
                    // Stopped by whoever asked for it: no longer wanted, not cut.
                    if (!options.signal?.aborted) rows.end();
                    break;
                }
                rows.append(next.value);
                if (rows.length >= FIRST_ROWS || rows.done) handed();
            }
        } catch {
            if (!options.signal?.aborted) rows.fail(unreachable);
        } finally {
            options.signal?.removeEventListener('abort', stop);
            handed();
        }
    })();
    await first;
    if (rows.length === 0 && rows.problem.peek() === CUT_ANSWER) {
        throw new StoreError('unreadable', `the store server at ${api.baseUrl} answered something this till cannot read`);
    }
    return rows;
}
