// The item form's content: from the store's listing into fields, the form's own checks, and the
// body the store takes. Codes of fewer than six bytes are short codes to the till (it keys them
// by hand); longer ones are barcodes it scans.

import type { Problems, RefusalRules } from '../../ui/Form';
import type { ItemListing, SaveItem } from '../../store/items';

export const SHORT_CODE_BYTES = 6;

const encoder = new TextEncoder();

export function isShortCode(code: string): boolean {
    return encoder.encode(code).length < SHORT_CODE_BYTES;
}

// Codes typed one after another, apart by spaces, commas, semicolons or lines.
export function splitCodes(text: string): string[] {
    return text.split(/[\s,;]+/).filter((c) => c !== '');
}

export interface ItemDraft {
    sku: string;
    name: string;
    barcodes: string;
    shortCode: string;
    category: string; // a category code, '' for none
    taxClass: string;
    uom: string;
    price: bigint | null;
    ceilingKind: string; // '' for no ceiling
    ceiling: bigint | null;
    ageRestricted: boolean;
    reorderLevel: bigint | null;
    reorderQty: bigint | null;
    // Why a typed amount or quantity is not one, by field.
    unreadable: Record<string, string | null>;
}

export function draftOf(item: ItemListing | null, defaultTaxClass = ''): ItemDraft {
    const codes = item?.barcodes ?? [];
    return {
        sku: item?.sku ?? '',
        name: item?.name ?? '',
        barcodes: codes.filter((c) => !isShortCode(c)).join(' '),
        shortCode: codes.filter(isShortCode).join(' '),
        category: item?.category_code ?? '',
        taxClass: item?.tax_class ?? defaultTaxClass,
        uom: item?.uom ?? 'each',
        price: null,
        ceilingKind: item?.ceiling_kind ?? '',
        ceiling: item?.ceiling_minor ?? null,
        ageRestricted: item?.age_restricted ?? false,
        reorderLevel: item?.reorder_level_milli ?? null,
        reorderQty: item?.reorder_qty_milli ?? null,
        unreadable: {},
    };
}

// The form's own checks, before anything is sent; the store's come after.
export function checkDraft(d: ItemDraft, creating: boolean): Problems {
    const problems: Problems = { ...d.unreadable };
    const long = splitCodes(d.shortCode).find((c) => !isShortCode(c));
    if (long) problems['shortCode'] = `${long} is a barcode: a short code has at most ${SHORT_CODE_BYTES - 1} characters`;
    const short = splitCodes(d.barcodes).find(isShortCode);
    if (short) problems['barcodes'] = `${short} is a short code: a barcode has ${SHORT_CODE_BYTES} characters or more`;
    if (creating && d.price === null && !problems['price']) problems['price'] = 'enter the selling price';
    if (d.ceilingKind !== '' && d.ceiling === null && !problems['ceiling']) problems['ceiling'] = 'enter the ceiling';
    return problems;
}

// The body of a save. A change never sets the price (that is the price change's), but the store
// checks the body's price against the ceiling, so a change sends the price that is charged.
export function saveBody(d: ItemDraft, item: ItemListing | null): SaveItem {
    const price = item ? (item.unit_price_minor ?? item.next_price_minor ?? 1n) : (d.price ?? 0n);
    const ceiling = d.ceilingKind !== '';
    return {
        sku: d.sku,
        name: d.name,
        tax_class: d.taxClass,
        uom: d.uom,
        barcodes: [...splitCodes(d.barcodes), ...splitCodes(d.shortCode)],
        unit_price_minor: price,
        ceiling_kind: ceiling ? d.ceilingKind : null,
        ceiling_minor: ceiling ? d.ceiling : null,
        age_restricted: d.ageRestricted,
        category_code: d.category === '' ? null : d.category,
        reorder_level_milli: d.reorderLevel,
        reorder_qty_milli: d.reorderQty,
    };
}

// Where the store's refusals of an item go. A price against its ceiling is the price's fault
// when a new item's price is typed, the ceiling's when a kept item's ceiling changes.
export function itemRefusals(d: ItemDraft, creating: boolean): RefusalRules {
    const shorts = new Set(splitCodes(d.shortCode));
    return [
        [/^an item needs a SKU$|^SKU '.*' is already in use$/, 'sku'],
        [/^an item needs a name$/, 'name'],
        [/ is not a unit this till can sell in$/, 'uom'],
        [/^a selling price must be greater than zero$/, 'price'],
        [/^a price ceiling needs both a kind and an amount$|^'.*' is not a kind of price ceiling$/, 'ceiling'],
        [/^price \d+ is above the /, creating ? 'price' : 'ceiling'],
        [/^barcode (.*) is already assigned to another item$/, (m) => (shorts.has(m[1]!) ? 'shortCode' : 'barcodes')],
        [/^tax class '.*' not found$/, 'taxClass'],
        [/^category '.*' not found$/, 'category'],
    ];
}
