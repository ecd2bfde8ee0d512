// A long list from the store (thousands of rows) shown before all of it is read: the answer's
// bytes are split into its top-level elements by a pass over them that stops once it has the
// rows a screen shows first and goes on in slices afterwards, and an element is read (exactly,
// amounts as bigint) when it is first asked for. A 10 MB answer shows its first rows after a
// few kilobytes of that pass instead of after decoding and reading all of it.

import { signal } from '@preact/signals';
import { StoreError, type RequestOptions, type StoreApi } from './api';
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

function whenIdle(run: () => void): void {
    if (typeof requestIdleCallback === 'function') requestIdleCallback(run, { timeout: 100 });
    else setTimeout(run, 0);
}

// The rows the first pass finds before it lets the page draw them.
export const FIRST_ROWS = 200;
// Bytes looked at in one slice of the rest of the pass.
const SLICE_BYTES = 512 * 1024;

export class JsonRows<T> implements RowList<T> {
    private bounds = new Int32Array(2048); // [start, end) of each element found
    private readonly read: (T | undefined)[] = [];
    private readonly found = signal(0);
    // What is wrong with the answer, once the pass finds it: the rows before it stay readable.
    readonly problem = signal<string | null>(null);
    // Where the pass is: the next byte, the depth inside the current element, its first byte.
    private at_ = 0;
    private depth = 0;
    private start = -1;
    private finished = false;

    constructor(private readonly bytes: Uint8Array) {
        let i = 0;
        while (i < bytes.length && isSpace(bytes[i]!)) i++;
        if (bytes[i] !== OPEN_ARRAY) this.fail();
        else this.at_ = i + 1;
    }

    // Reading it makes a component follow it as the pass finds more rows.
    get length(): number {
        return this.found.value;
    }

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
        this.scan(Infinity, Infinity);
        return Array.from({ length: this.found.peek() }, (_, i) => this.at(i)!);
    }

    private fail(): void {
        this.finished = true;
        this.problem.value = 'the store server answered a list this till cannot read to its end';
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

    // Goes on with the pass until `rows` rows are found or `budget` bytes were looked at.
    scan(rows: number, budget: number): void {
        if (this.finished) return;
        const bytes = this.bytes;
        const len = bytes.length;
        const stop = Math.min(len, this.at_ + budget);
        let count = this.found.peek();
        let i = this.at_;
        let depth = this.depth;
        let broken = false;
        let closed = -1;
        for (; i < stop && count < rows; i++) {
            const c = bytes[i]!;
            if (c === QUOTE) {
                if (this.start < 0) this.start = i;
                for (i++; i < len; i++) {
                    const d = bytes[i]!;
                    if (d === BACKSLASH) i++;
                    else if (d === QUOTE) break;
                }
                if (i >= len) broken = true;
            } else if (c === OPEN_OBJECT || c === OPEN_ARRAY) {
                if (this.start < 0) this.start = i;
                depth++;
            } else if (c === CLOSE_OBJECT || c === CLOSE_ARRAY) {
                if (depth > 0) {
                    depth--;
                    continue;
                }
                if (c !== CLOSE_ARRAY) broken = true;
                closed = i;
                break;
            } else if (c === COMMA && depth === 0) {
                if (this.start < 0) broken = true;
                else count = this.add(i, count);
            } else if (this.start < 0 && !isSpace(c)) {
                this.start = i; // a number, true, false or null
            }
            if (broken) break;
        }
        this.at_ = i;
        this.depth = depth;
        if (!broken && closed >= 0) {
            let j = closed + 1;
            while (j < len && isSpace(bytes[j]!)) j++;
            if (this.start >= 0) count = this.add(closed, count);
            else if (count > 0) broken = true; // a comma before the closing bracket
            if (j !== len) broken = true;
            this.finished = !broken;
        } else if (!broken && i >= len) {
            broken = true; // the answer ends inside the array
        }
        this.found.value = count;
        if (broken) this.fail();
    }

    // The rest of the pass, a slice at a time when the page is idle, so the first rows are
    // drawn before it and scrolling goes on between its slices.
    scanRest(): Promise<void> {
        return new Promise((done) => {
            const step = () => {
                this.scan(Infinity, SLICE_BYTES);
                if (this.finished) done();
                else whenIdle(step);
            };
            whenIdle(step);
        });
    }
}

// A GET whose answer is a long JSON array: it comes back with its first rows found, and the rest
// are found after.
export async function getRows<T>(api: StoreApi, path: string, options: RequestOptions = {}): Promise<JsonRows<T>> {
    const rows = new JsonRows<T>(await api.bytes('GET', path, options));
    rows.scan(FIRST_ROWS, Infinity);
    if (rows.length === 0 && rows.problem.peek()) {
        throw new StoreError('unreadable', `the store server at ${api.baseUrl} answered something this till cannot read`);
    }
    void rows.scanRest();
    return rows;
}
