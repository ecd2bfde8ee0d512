// A table from codes (strings) to values, for the catalogue's hundreds of thousands of barcodes:
// open addressing over one typed array, sized once, so building it allocates nothing per code.
// A Map does the same work at about twice the time, most of it in growing and rehashing.

export class CodeTable<V> {
    private readonly mask: number;
    private readonly slots: Int32Array;
    private readonly keys: string[];
    private readonly values: V[];
    private count = 0;

    constructor(expected: number) {
        let size = 16;
        while (size < expected * 2) size *= 2;
        this.mask = size - 1;
        this.slots = new Int32Array(size);
        this.keys = new Array<string>(expected);
        this.values = new Array<V>(expected);
    }

    get size(): number {
        return this.count;
    }

    // FNV-1a over the UTF-16 units.
    private static hash(key: string): number {
        let h = 0x811c9dc5;
        for (let i = 0; i < key.length; i++) {
            h ^= key.charCodeAt(i);
            h = Math.imul(h, 0x01000193);
        }
        return h >>> 0;
    }

    // The slot of the key, or of the empty place where it would go.
    private find(key: string): number {
        let at = CodeTable.hash(key) & this.mask;
        for (;;) {
            const entry = this.slots[at]!;
            if (entry === 0 || this.keys[entry - 1] === key) return at;
            at = (at + 1) & this.mask;
        }
    }

    set(key: string, value: V): void {
        const at = this.find(key);
        const entry = this.slots[at]!;
        if (entry !== 0) {
            this.values[entry - 1] = value;
            return;
        }
        if (this.count * 2 >= this.slots.length) throw new RangeError('the code table is full');
        this.keys[this.count] = key;
        this.values[this.count] = value;
        this.slots[at] = ++this.count;
    }

    get(key: string): V | undefined {
        const entry = this.slots[this.find(key)]!;
        return entry === 0 ? undefined : this.values[entry - 1];
    }
}
