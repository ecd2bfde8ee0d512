// The catalogue index: built once per feed, then every scan and search reads it. Barcodes and
// short codes are exact keys; a search folds the text the way the store folds names.

import { CodeTable } from './code_table';
import type { Catalogue, CatalogueItem } from './feed';
import { foldForSearch } from './fold';

// A short code by its number: what a weighed-item code carries in its item digits, which has
// no leading zeros to go by. Two short codes of one number ("0123" and "123") make it ambiguous.
export type ByNumber = CatalogueItem | 'ambiguous';

const NON_ASCII = /[^\x00-\x7f]/;

function fold(text: string): string {
    return NON_ASCII.test(text) ? foldForSearch(text) : text.toLowerCase();
}

export function pluNumber(digits: string): string {
    const stripped = digits.replace(/^0+/, '');
    return stripped === '' ? '0' : stripped;
}

export class CatalogueIndex {
    private readonly barcodes: CodeTable<CatalogueItem>;
    private readonly plus = new Map<string, CatalogueItem>();
    private readonly pluNumbers = new Map<string, ByNumber>();
    // Built on the first look-up by SKU: a scan never needs it.
    private skus: Map<string, CatalogueItem> | null = null;
    private readonly names: string[];
    private readonly foldedSkus: string[];

    constructor(readonly feed: Catalogue) {
        const items = feed.items;
        let codes = 0;
        for (let i = 0; i < items.length; i++) codes += items[i]!.barcodes.length;
        this.barcodes = new CodeTable(codes);
        this.names = new Array<string>(items.length);
        this.foldedSkus = new Array<string>(items.length);
        for (let i = 0; i < items.length; i++) {
            const item = items[i]!;
            // A code belongs to one item of the tenant (the store keeps them unique).
            for (const code of item.barcodes) this.barcodes.set(code, item);
            if (item.plu !== undefined) {
                this.plus.set(item.plu, item);
                if (/^[0-9]+$/.test(item.plu)) {
                    const n = pluNumber(item.plu);
                    this.pluNumbers.set(n, this.pluNumbers.has(n) ? 'ambiguous' : item);
                }
            }
            // Name and SKU apart, so a search never matches across the two.
            this.names[i] = fold(item.name);
            this.foldedSkus[i] = fold(item.sku);
        }
    }

    get size(): number {
        return this.feed.items.length;
    }

    byBarcode(code: string): CatalogueItem | undefined {
        return this.barcodes.get(code);
    }

    byPlu(code: string): CatalogueItem | undefined {
        return this.plus.get(code);
    }

    byPluNumber(digits: string): ByNumber | undefined {
        return this.pluNumbers.get(pluNumber(digits));
    }

    bySku(sku: string): CatalogueItem | undefined {
        if (!this.skus) {
            this.skus = new Map();
            for (const item of this.feed.items) this.skus.set(item.sku, item);
        }
        return this.skus.get(sku);
    }

    // Items whose name or SKU holds the text, folded: an exact SKU first, then names or SKUs
    // that begin with it, then the rest, each group in the feed's order (by name).
    search(text: string, limit = 50): CatalogueItem[] {
        const typed = text.trim();
        const needle = fold(typed);
        if (needle === '') return [];
        const items = this.feed.items;
        let exact: CatalogueItem | undefined;
        const starts: CatalogueItem[] = [];
        const within: CatalogueItem[] = [];
        for (let i = 0; i < items.length && starts.length < limit; i++) {
            const inName = this.names[i]!.indexOf(needle);
            const inSku = inName === 0 ? -1 : this.foldedSkus[i]!.indexOf(needle);
            if (inName < 0 && inSku < 0) continue;
            const item = items[i]!;
            if (item.sku === typed) exact = item;
            else if (inName === 0 || inSku === 0) starts.push(item);
            else if (within.length < limit) within.push(item);
        }
        const found = exact ? [exact, ...starts, ...within] : [...starts, ...within];
        return found.slice(0, limit);
    }

    inCategory(code: string): CatalogueItem[] {
        return this.feed.items.filter((item) => item.category === code);
    }
}
