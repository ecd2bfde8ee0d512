// An item file read in the page: CSV (comma, semicolon or tab apart, quotes as spreadsheets
// write them), its first line naming the columns, each further line one item. The rows go to the
// store shaped as its item body; each keeps the file line it came from, so the store's report
// (which counts rows) is shown against the lines a person sees in the file.

import { stringifyJson } from '../../store/json';
import { parseMoney, parseQuantity } from '../../ui/money';
import type { SaveItem } from '../../store/items';

// What one import may carry: the store's row limit and the body limit of its HTTP frame.
export const IMPORT_ROW_LIMIT = 5000;
export const IMPORT_BODY_LIMIT = 2_097_152;

export interface Column {
    name: string;
    required: boolean;
    says: string;
}

export const COLUMNS: readonly Column[] = [
    { name: 'sku', required: true, says: 'the item’s SKU' },
    { name: 'name', required: true, says: 'its name' },
    { name: 'tax_class', required: true, says: 'the code of its tax class' },
    { name: 'uom', required: true, says: 'each, kilogram, gram, litre or millilitre' },
    { name: 'price', required: true, says: 'the selling price, as 12.50' },
    { name: 'barcodes', required: false, says: 'its codes, apart by spaces or |' },
    { name: 'category', required: false, says: 'the code of its category' },
    { name: 'ceiling_kind', required: false, says: 'gazetted or mrp' },
    { name: 'ceiling', required: false, says: 'the ceiling price' },
    { name: 'age_restricted', required: false, says: 'yes or no' },
    { name: 'reorder_level', required: false, says: 'in units, as 12 or 1.5' },
    { name: 'reorder_qty', required: false, says: 'in units' },
];

const KNOWN = new Set(COLUMNS.map((c) => c.name));

export interface CsvRecord {
    line: number; // the file line the record starts on, counted from 1
    cells: string[];
}

function delimiterOf(firstLine: string): string {
    let best = ',';
    let most = 0;
    for (const d of [',', ';', '\t']) {
        let n = 0;
        let quoted = false;
        for (const c of firstLine) {
            if (c === '"') quoted = !quoted;
            else if (c === d && !quoted) n++;
        }
        if (n > most) {
            most = n;
            best = d;
        }
    }
    return best;
}

// The file's records with their line numbers; lines with nothing on them are passed over.
export function parseCsv(text: string): CsvRecord[] {
    const body = text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
    const firstEnd = body.search(/\r|\n/);
    const delimiter = delimiterOf(firstEnd < 0 ? body : body.slice(0, firstEnd));
    const out: CsvRecord[] = [];
    let cells: string[] = [];
    let cell = '';
    let quoted = false;
    let line = 1;
    let start = 1;
    let touched = false; // the record holds something (a quote counts)
    const endCell = () => {
        cells.push(cell);
        cell = '';
    };
    const endRecord = () => {
        endCell();
        if (touched || cells.some((c) => c.trim() !== '')) out.push({ line: start, cells });
        cells = [];
        touched = false;
    };
    for (let i = 0; i < body.length; i++) {
        const c = body[i]!;
        if (quoted) {
            if (c === '"') {
                if (body[i + 1] === '"') {
                    cell += '"';
                    i++;
                } else quoted = false;
            } else {
                if (c === '\n' || (c === '\r' && body[i + 1] !== '\n')) line++;
                cell += c;
            }
        } else if (c === '"') {
            quoted = true;
            touched = true;
        } else if (c === delimiter) {
            endCell();
        } else if (c === '\r' || c === '\n') {
            if (c === '\r' && body[i + 1] === '\n') i++;
            endRecord();
            line++;
            start = line;
        } else {
            cell += c;
        }
    }
    if (cell !== '' || cells.length > 0 || touched) endRecord();
    return out;
}

export interface ItemFile {
    rows: SaveItem[];
    lines: number[]; // the file line of each row
    problems: { line: number; text: string }[];
    ignored: string[]; // columns this page does not read
}

function headerName(text: string): string {
    return text.trim().toLowerCase().replace(/[\s-]+/g, '_');
}

const YES = new Set(['yes', 'y', 'true', '1']);
const NO = new Set(['no', 'n', 'false', '0', '']);

export function readItemFile(text: string, currency: string): ItemFile {
    const records = parseCsv(text);
    const file: ItemFile = { rows: [], lines: [], problems: [], ignored: [] };
    const head = records.shift();
    if (!head) {
        file.problems.push({ line: 1, text: 'the file is empty' });
        return file;
    }
    const at = new Map<string, number>();
    head.cells.forEach((c, i) => {
        const name = headerName(c);
        if (KNOWN.has(name) && !at.has(name)) at.set(name, i);
        else if (name !== '') file.ignored.push(c.trim());
    });
    const missing = COLUMNS.filter((c) => c.required && !at.has(c.name)).map((c) => c.name);
    if (missing.length > 0) {
        file.problems.push({ line: head.line, text: `the first line names no column ${missing.join(', ')}` });
        return file;
    }
    for (const r of records) {
        const get = (name: string) => {
            const i = at.get(name);
            return i === undefined ? '' : (r.cells[i] ?? '').trim();
        };
        const wrong: string[] = [];
        const amount = (name: string, read: (t: string) => ReturnType<typeof parseMoney>): bigint | null => {
            const t = get(name);
            if (t === '') return null;
            const p = read(t);
            if (!p.ok) {
                wrong.push(`${name}: ${p.error}`);
                return null;
            }
            return p.value;
        };
        const money = (t: string) => parseMoney(t, currency);
        const price = amount('price', money);
        if (get('price') === '') wrong.push('price: enter the selling price');
        const ceilingKind = get('ceiling_kind');
        const ceiling = amount('ceiling', money);
        const age = get('age_restricted').toLowerCase();
        if (!YES.has(age) && !NO.has(age)) wrong.push(`age_restricted: ${get('age_restricted')} is neither yes nor no`);
        const category = get('category');
        const row: SaveItem = {
            sku: get('sku'),
            name: get('name'),
            tax_class: get('tax_class'),
            uom: get('uom'),
            barcodes: get('barcodes').split(/[\s|]+/).filter((b) => b !== ''),
            unit_price_minor: price ?? 0n,
            ceiling_kind: ceilingKind === '' ? null : ceilingKind,
            ceiling_minor: ceiling,
            age_restricted: YES.has(age),
            category_code: category === '' ? null : category,
            reorder_level_milli: amount('reorder_level', parseQuantity),
            reorder_qty_milli: amount('reorder_qty', parseQuantity),
        };
        if (wrong.length > 0) file.problems.push({ line: r.line, text: wrong.join('; ') });
        file.rows.push(row);
        file.lines.push(r.line);
    }
    if (file.rows.length === 0 && file.problems.length === 0) file.problems.push({ line: head.line, text: 'the file has no item lines below its first line' });
    return file;
}

// The bytes the store receives for these rows: its HTTP frame refuses a body above the limit.
export function importBodyBytes(rows: readonly SaveItem[], dryRun: boolean): number {
    return new TextEncoder().encode(stringifyJson({ rows, dry_run: dryRun })).length;
}
