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

// The most reserved ahead for an answer on its declared length.
const MAX_RESERVED_BYTES = 64 * 1024 * 1024;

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
    // current element and its first byte, and whether it stands inside a string, so it can stop
    // at the end of what has come and go on later.
    private at_ = 0;
    private opened = false;
    private depth = 0;
    private start = -1;
    private inString = false;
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
        this.take(chunk);
        this.find();
    }

    // More of the answer, kept for `find` to go through.
    take(chunk: Uint8Array): void {
        if (this.finished) return;
        if (this.filled + chunk.length > this.bytes.length) {
            const wider = new Uint8Array(Math.max(this.bytes.length * 2, this.filled + chunk.length));
            wider.set(this.bytes.subarray(0, this.filled));
            this.bytes = wider;
        }
        this.bytes.set(chunk, this.filled);
        this.filled += chunk.length;
    }

    // Goes on through what has come until `rows` rows are found in all, or `bytes` more bytes
    // have been gone through; true while some of what has come is still to go through.
    find(rows = Infinity, bytes = Infinity): boolean {
        this.scan(rows, bytes);
        return !this.finished && this.at_ < this.filled;
    }

    // The end of the answer: what is not a whole array by then never will be.
    end(): void {
        this.ended = true;
        this.scan(Infinity, Infinity);
        if (!this.finished) this.fail(CUT_ANSWER);
    }

    fail(text: string): void {
        if (this.finished) return;
        this.finished = true;
        this.problem.value = text;
    }

    private record(start: number, end: number, count: number): number {
        if (count * 2 + 2 > this.bounds.length) {
            const wider = new Int32Array(this.bounds.length * 2);
            wider.set(this.bounds);
            this.bounds = wider;
        }
        this.bounds[count * 2] = start;
        this.bounds[count * 2 + 1] = end;
        return count + 1;
    }

    // Goes on with the pass over what has come. Most of an answer's bytes are inside strings:
    // the end of each is found by the engine's own search for its quote, and the bytes between
    // strings by a loop that keeps its state in locals until it stops.
    private scan(rows: number, most: number): void {
        if (this.finished) return;
        const bytes = this.bytes;
        let i = this.at_;
        const len = Math.min(this.filled, i + most);
        const until = bytes.subarray(0, len); // the search must not run on past what it may go through
        let count = this.found.peek();
        let depth = this.depth;
        let start = this.start;
        let inString = this.inString;
        let closedAt = this.closedAt;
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
        while (this.opened && closedAt < 0 && !broken && i < len && count < rows) {
            if (inString) {
                const quote = until.indexOf(QUOTE, i);
                if (quote < 0) {
                    i = len; // the string goes on past what this pass may go through
                    break;
                }
                // A quote after an odd run of backslashes is part of the string. The run never
                // reaches before the string's own opening quote, and every byte of it is kept.
                let before = quote - 1;
                while (bytes[before] === BACKSLASH) before--;
                i = quote + 1;
                if ((quote - before) % 2 === 1) inString = false;
                continue;
            }
            const c = bytes[i]!;
            if (c === QUOTE) {
                if (start < 0) start = i;
                inString = true;
            } else if (c === OPEN_OBJECT || c === OPEN_ARRAY) {
                if (start < 0) start = i;
                depth++;
            } else if (c === CLOSE_OBJECT || c === CLOSE_ARRAY) {
                if (depth > 0) {
                    depth--;
                } else if (c !== CLOSE_ARRAY) {
                    broken = true;
                } else {
                    if (start >= 0) count = this.record(start, i, count);
                    else if (count > 0) broken = true; // a comma before the closing bracket
                    start = -1;
                    closedAt = i;
                }
            } else if (c === COMMA && depth === 0) {
                if (start < 0) broken = true;
                else {
                    count = this.record(start, i, count);
                    start = -1;
                }
            } else if (start < 0 && !isSpace(c)) {
                start = i; // a number, true, false or null
            }
            i++;
        }
        // After the closing bracket only white space may come.
        if (closedAt >= 0 && !broken) {
            for (; i < this.filled; i++) if (!isSpace(bytes[i]!)) broken = true;
            if (!broken && this.ended) this.finished = true;
        }
        this.at_ = i;
        this.depth = depth;
        this.start = start;
        this.inString = inString;
        this.closedAt = closedAt;
        if (count !== this.found.peek()) this.found.value = count;
        if (broken) this.fail(CUT_ANSWER);
    }
}

// A task of its own for the next piece of an answer. A message rather than a timer: timers set
// from timers wait at least 4 ms each.
function nextTask(): Promise<void> {
    if (typeof MessageChannel !== 'function') return new Promise((resolve) => setTimeout(resolve, 0));
    return new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => {
            channel.port1.close();
            resolve();
        };
        channel.port2.postMessage(null);
    });
}

// After the next frame has been drawn; a page that draws no frames (hidden) waits a little.
function afterNextFrame(): Promise<void> {
    if (typeof requestAnimationFrame !== 'function') return nextTask();
    return new Promise((resolve) => {
        const hidden = setTimeout(resolve, 100);
        requestAnimationFrame(() => {
            clearTimeout(hidden);
            void nextTask().then(resolve);
        });
    });
}

// Once its first rows are shown, an answer is gone through in pieces, and a task goes on to the
// next piece only while it has run for less than a slice: a frame is never kept waiting long.
const PIECE_BYTES = 64 * 1024;
const SLICE_MS = 8;

// A GET whose answer is a long JSON array: it comes back once its first rows are in (or the
// whole answer, when shorter), and goes on taking the rest as it arrives. A body that stops
// arriving for the client's time limit, or a new search that no longer wants it, ends it.
//
// The first rows are found before anything else is gone through, and the frame that shows them
// comes before the rest. The rest is then gone through a slice per task: a browser may hand over
// megabytes at once, and going through them in one task would keep every frame waiting.
export async function getRows<T>(api: StoreApi, path: string, options: RequestOptions = {}): Promise<JsonRows<T>> {
    const answer = await api.stream('GET', path, options);
    const length = answer.length;
    // Room for the whole answer at once when its length is declared: grown by doubling, a list of
    // megabytes left as many megabytes of outgrown buffers for the collector, whose pass then
    // landed in the frames of the first scroll. A declared length is the store's word only up to
    // a bound; past it the buffer grows as the bytes come.
    const rows = new JsonRows<T>(Math.min(length, MAX_RESERVED_BYTES));
    const limit = options.timeoutMs ?? DEFAULT_TIMEOUT_MS;
    const unreachable = `cannot reach the store server at ${api.baseUrl}`;
    let handed!: () => void;
    const first = new Promise<void>((resolve) => (handed = resolve));
    const stop = () => void answer.cancel().catch(() => undefined);
    options.signal?.addEventListener('abort', stop);
    void (async () => {
        let shown = false;
        try {
            for (;;) {
                let stalled: ReturnType<typeof setTimeout> | undefined;
                const next = await Promise.race([
                    answer.read(),
                    new Promise<'stalled'>((resolve) => (stalled = setTimeout(() => resolve('stalled'), limit))),
                ]);
                clearTimeout(stalled);
                if (next === 'stalled') {
                    stop();
                    rows.fail(unreachable);
                    break;
                }
                if (next === null) {
                    // Stopped by whoever asked for it: no longer wanted, not cut.
                    if (!options.signal?.aborted) rows.end();
                    break;
                }
                rows.take(next);
                if (!shown) {
                    rows.find(FIRST_ROWS);
                    if (rows.length < FIRST_ROWS && !rows.done) continue;
                    shown = true;
                    handed();
                    await afterNextFrame();
                }
                // An answer no longer wanted is gone through no further.
                let sliceEnds = performance.now() + SLICE_MS;
                while (!options.signal?.aborted && rows.find(Infinity, PIECE_BYTES)) {
                    if (performance.now() < sliceEnds) continue;
                    await nextTask();
                    sliceEnds = performance.now() + SLICE_MS;
                }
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
