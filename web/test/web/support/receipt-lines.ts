// The rows of dots one receipt line is drawn as, by the receipt's own drawing, and the rows of a
// receipt picture on the page: what a test looks for in a printed bitmap or in the preview. A
// line of text is drawn on the column grid at whole dots, so its rows are the same wherever on a
// receipt it stands.

import { packCanvas } from '../../../src/receipt/bitmap';
import { drawReceipt } from '../../../src/receipt/canvas';

function rowsOf(bits: string, widthDots: number): string[] {
    const bytes = Uint8Array.from(atob(bits), (c) => c.charCodeAt(0));
    const width = Math.ceil(widthDots / 8);
    const rows: string[] = [];
    for (let at = 0; at < bytes.length; at += width) rows.push(Array.from(bytes.subarray(at, at + width), (b) => b.toString(16).padStart(2, '0')).join(''));
    return rows;
}

// The rows of a centred line of text, without the blank rows around it.
export async function lineRows(text: string, widthDots: number): Promise<string[]> {
    const drawn = packCanvas(await drawReceipt([{ kind: 'text', text, align: 'center' }], widthDots));
    const rows = rowsOf(drawn.bits, drawn.widthDots);
    const blank = '00'.repeat(Math.ceil(widthDots / 8));
    let first = 0;
    let end = rows.length;
    while (first < end && rows[first] === blank) first++;
    while (end > first && rows[end - 1] === blank) end--;
    return rows.slice(first, end);
}

export async function holdsLine(bits: string, widthDots: number, text: string): Promise<boolean> {
    const rows = rowsOf(bits, widthDots);
    const line = await lineRows(text, widthDots);
    if (line.length === 0) return false;
    for (let at = 0; at + line.length <= rows.length; at++) {
        if (line.every((row, i) => rows[at + i] === row)) return true;
    }
    return false;
}

// The preview's picture as the print command would take it.
export async function previewBitmap(): Promise<{ widthDots: number; bits: string }> {
    const img = document.querySelector('figure[aria-label="Receipt preview"] img') as HTMLImageElement;
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    canvas.getContext('2d')!.drawImage(img, 0, 0);
    const packed = packCanvas(canvas);
    return { widthDots: packed.widthDots, bits: packed.bits };
}
