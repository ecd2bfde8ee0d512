// The receipt drawn as the printer takes it: a canvas exactly the paper's printable width in
// dots, black on white, in IBM Plex Mono. The faces are loaded before anything is drawn (a face
// the page has not used yet would otherwise come out in a fallback font on the first receipts);
// the logo is dithered to one bit, the QR code drawn module by module. packCanvas (bitmap.ts)
// then turns it into the print command's rows.

import qrcode from 'qrcode-generator';
import type { Block } from './receipt';

export const RECEIPT_FONT = '"IBM Plex Mono"';
// 20 px at 0.6 em per character: 48 columns on 576 dots (80 mm), 32 on 384 (58 mm).
export const FONT_PX = 20;
export const LINE_PX = 26;
const MARGIN_TOP = 8;
const MARGIN_BOTTOM = 24;
const LOGO_MAX_HEIGHT = 160;

export function receiptColumns(widthDots: number): number {
    return Math.floor(widthDots / (FONT_PX * 0.6));
}

let facesLoaded: Promise<void> | null = null;

// Every face the receipt uses, once per page.
export function loadReceiptFaces(): Promise<void> {
    if (!facesLoaded) {
        facesLoaded = Promise.all([
            document.fonts.load(`400 ${FONT_PX}px ${RECEIPT_FONT}`, 'Aé€'),
            document.fonts.load(`600 ${FONT_PX}px ${RECEIPT_FONT}`, 'Aé€'),
        ]).then(() => undefined);
        facesLoaded.catch(() => (facesLoaded = null));
    }
    return facesLoaded;
}

function loadImage(url: string): Promise<HTMLImageElement | null> {
    return new Promise((resolve) => {
        const image = new Image();
        image.onload = () => resolve(image);
        image.onerror = () => resolve(null); // a logo that cannot be read is left out
        image.src = url;
    });
}

// Floyd–Steinberg to one bit, in integers: the same picture dithers to the same dots every time.
export function dither(data: Uint8ClampedArray, width: number, height: number): void {
    const grey = new Int32Array(width * height);
    for (let i = 0; i < width * height; i++) {
        const p = i * 4;
        const a = data[p + 3]!;
        const luma = (299 * data[p]! + 587 * data[p + 1]! + 114 * data[p + 2]!) / 1000;
        // laid over white paper
        grey[i] = Math.round((luma * a + 255 * (255 - a)) / 255);
    }
    for (let y = 0; y < height; y++) {
        for (let x = 0; x < width; x++) {
            const i = y * width + x;
            const old = grey[i]!;
            const value = old < 128 ? 0 : 255;
            const error = old - value;
            grey[i] = value;
            if (x + 1 < width) grey[i + 1]! += (error * 7) >> 4;
            if (y + 1 < height) {
                if (x > 0) grey[i + width - 1]! += (error * 3) >> 4;
                grey[i + width]! += (error * 5) >> 4;
                if (x + 1 < width) grey[i + width + 1]! += error >> 4;
            }
        }
    }
    for (let i = 0; i < width * height; i++) {
        const p = i * 4;
        data[p] = data[p + 1] = data[p + 2] = grey[i]!;
        data[p + 3] = 255;
    }
}

function utf8(text: string): number[] {
    return Array.from(new TextEncoder().encode(text));
}

function qrModules(payload: string): { count: number; dark: (r: number, c: number) => boolean } {
    qrcode.stringToBytes = utf8 as unknown as typeof qrcode.stringToBytes;
    const qr = qrcode(0, 'M');
    qr.addData(payload, 'Byte');
    qr.make();
    return { count: qr.getModuleCount(), dark: (r, c) => qr.isDark(r, c) };
}

interface Placed {
    block: Block;
    height: number;
    logo?: HTMLImageElement | null;
    logoSize?: { w: number; h: number };
    qr?: { count: number; dark: (r: number, c: number) => boolean; cell: number };
}

export async function drawReceipt(blocks: readonly Block[], widthDots: number): Promise<HTMLCanvasElement> {
    await loadReceiptFaces();
    const placed: Placed[] = [];
    for (const block of blocks) {
        switch (block.kind) {
            case 'text':
                placed.push({ block, height: LINE_PX });
                break;
            case 'rule':
            case 'gap':
                placed.push({ block, height: LINE_PX / 2 });
                break;
            case 'logo': {
                const logo = await loadImage(block.dataUrl);
                if (!logo || logo.naturalWidth === 0) break;
                const scale = Math.min(1, LOGO_MAX_HEIGHT / logo.naturalHeight, (widthDots * 0.6) / logo.naturalWidth);
                const w = Math.max(1, Math.round(logo.naturalWidth * scale));
                const h = Math.max(1, Math.round(logo.naturalHeight * scale));
                placed.push({ block, height: h + 8, logo, logoSize: { w, h } });
                break;
            }
            case 'qr': {
                const m = qrModules(block.payload);
                const cell = Math.max(2, Math.floor((widthDots * 0.55) / (m.count + 8)));
                placed.push({ block, height: (m.count + 8) * cell, qr: { ...m, cell } });
                break;
            }
        }
    }
    const height = MARGIN_TOP + placed.reduce((sum, p) => sum + p.height, 0) + MARGIN_BOTTOM;
    const canvas = document.createElement('canvas');
    canvas.width = widthDots;
    canvas.height = height;
    const g = canvas.getContext('2d', { willReadFrequently: true })!;
    g.fillStyle = '#fff';
    g.fillRect(0, 0, widthDots, height);
    g.fillStyle = '#000';
    g.textBaseline = 'alphabetic';
    const columns = receiptColumns(widthDots);
    const charWidth = widthDots / columns;
    let y = MARGIN_TOP;
    for (const p of placed) {
        const b = p.block;
        if (b.kind === 'text') {
            g.font = `${b.bold ? 600 : 400} ${FONT_PX}px ${RECEIPT_FONT}`;
            const x = b.align === 'center' ? Math.floor((columns - b.text.length) / 2) * charWidth : 0;
            // Character by character on the column grid, so every column lines up whatever the
            // face's own advance rounds to.
            for (let i = 0; i < b.text.length; i++) {
                const c = b.text[i]!;
                if (c !== ' ') g.fillText(c, Math.round(x + i * charWidth), y + FONT_PX);
            }
        } else if (b.kind === 'rule') {
            g.fillRect(0, y + Math.floor(p.height / 2) - 1, widthDots, 2);
        } else if (b.kind === 'logo' && p.logo && p.logoSize) {
            const { w, h } = p.logoSize;
            const x = Math.floor((widthDots - w) / 2);
            const scratch = document.createElement('canvas');
            scratch.width = w;
            scratch.height = h;
            const s = scratch.getContext('2d', { willReadFrequently: true })!;
            s.drawImage(p.logo, 0, 0, w, h);
            const image = s.getImageData(0, 0, w, h);
            dither(image.data, w, h);
            g.putImageData(image, x, y);
        } else if (b.kind === 'qr' && p.qr) {
            const { count, dark, cell } = p.qr;
            const size = count * cell;
            const x0 = Math.floor((widthDots - size) / 2);
            const y0 = y + 4 * cell;
            for (let r = 0; r < count; r++) {
                for (let c = 0; c < count; c++) if (dark(r, c)) g.fillRect(x0 + c * cell, y0 + r * cell, cell, cell);
            }
        }
        y += p.height;
    }
    return canvas;
}
