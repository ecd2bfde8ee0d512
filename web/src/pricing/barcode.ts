// What a scanned or typed code names, in this order: an item's own barcode; a weighed-item code
// that fits the store's barcode mask; an item's short code. A plain barcode is taken as it is:
// only a code read through the mask has its check digit checked.

import type { CatalogueItem } from './feed';
import type { CatalogueIndex } from './catalogue';

// The store's barcode mask: 13 characters, each a digit that the code must carry as it is, `I`
// for a digit of the item's short code, `W` for a digit of the weight, `C` for the check digit.
export interface BarcodeMask {
    length: number;
    literals: [number, string][];
    item: number[];
    weight: number[];
    check: number | null;
}

export function parseMask(mask: string | undefined): BarcodeMask | null {
    if (!mask || !/^[0-9IWC]+$/.test(mask)) return null;
    const parsed: BarcodeMask = { length: mask.length, literals: [], item: [], weight: [], check: null };
    for (let i = 0; i < mask.length; i++) {
        const c = mask[i]!;
        if (c === 'I') parsed.item.push(i);
        else if (c === 'W') parsed.weight.push(i);
        else if (c === 'C') {
            if (parsed.check !== null) return null;
            parsed.check = i;
        } else parsed.literals.push([i, c]);
    }
    return parsed.item.length > 0 ? parsed : null;
}

// The GS1 check digit of the digits before it: weights 3 and 1 from the right. For a 13-digit
// code with the check digit last this is EAN-13's.
export function checkDigit(digits: string): number {
    let sum = 0;
    for (let i = digits.length - 1, weight = 3; i >= 0; i--, weight = 4 - weight) {
        sum += (digits.charCodeAt(i) - 48) * weight;
    }
    return (10 - (sum % 10)) % 10;
}

export type Resolution =
    | { ok: true; item: CatalogueItem; source: 'barcode' | 'mask' | 'plu'; qtyMilli?: bigint }
    | { ok: false; error: string };

// Thousandths of the item's unit that a weight of `grams` grams (or millilitres) makes, or null
// for an item that is not sold by weight or volume.
export function weightQuantity(item: CatalogueItem, grams: bigint): bigint | null {
    switch (item.uom) {
        case 'kilogram':
        case 'litre':
            return grams;
        case 'gram':
        case 'millilitre':
            return grams * 1000n;
        default:
            return null;
    }
}

function digitsAt(code: string, positions: number[]): string {
    let out = '';
    for (const i of positions) out += code[i];
    return out;
}

function fitsMask(code: string, mask: BarcodeMask): boolean {
    if (code.length !== mask.length || !/^[0-9]+$/.test(code)) return false;
    return mask.literals.every(([i, digit]) => code[i] === digit);
}

function throughMask(index: CatalogueIndex, mask: BarcodeMask, code: string): Resolution | null {
    if (!fitsMask(code, mask)) return null;
    if (mask.check !== null && checkDigit(code.slice(0, mask.check)) !== code.charCodeAt(mask.check) - 48) {
        return { ok: false, error: `the check digit of ${code} is wrong — scan again` };
    }
    const found = index.byPluNumber(digitsAt(code, mask.item));
    if (found === undefined) return null;
    if (found === 'ambiguous') return { ok: false, error: `the code ${code} fits more than one item's short code` };
    if (mask.weight.length === 0) return { ok: true, item: found, source: 'mask' };
    const qtyMilli = weightQuantity(found, BigInt(digitsAt(code, mask.weight)));
    if (qtyMilli === null) return { ok: false, error: `${found.name} is sold by the unit and takes no weight` };
    if (qtyMilli === 0n) return { ok: false, error: `the code ${code} carries no weight — weigh again` };
    return { ok: true, item: found, source: 'mask', qtyMilli };
}

export function resolveCode(index: CatalogueIndex, typed: string, mask = parseMask(index.feed.store.barcode_mask)): Resolution {
    const code = typed.trim();
    if (code === '') return { ok: false, error: 'scan or type a code' };
    const item = index.byBarcode(code);
    if (item) return { ok: true, item, source: 'barcode' };
    if (mask) {
        const masked = throughMask(index, mask, code);
        if (masked) return masked;
    }
    const short = index.byPlu(code);
    if (short) return { ok: true, item: short, source: 'plu' };
    return { ok: false, error: `nothing in the catalogue has the code ${code}` };
}
