import { describe, expect, it } from 'vitest';
import { packPixels, toBase64 } from '../../src/receipt/bitmap';

// Pixels from rows of '#' (black), '.' (white), 'g' (mid grey 127), 'l' (light grey 128) and
// ' ' (fully transparent black, which lies over white paper).
function pixels(rows: string[]) {
    const width = rows[0]!.length;
    const data = new Uint8ClampedArray(width * rows.length * 4);
    rows.forEach((row, y) => {
        [...row].forEach((c, x) => {
            const p = (y * width + x) * 4;
            const v = c === '#' ? 0 : c === 'g' ? 127 : c === 'l' ? 128 : c === ' ' ? 0 : 255;
            data.set([v, v, v, c === ' ' ? 0 : 255], p);
        });
    });
    return { width, height: rows.length, data };
}

describe('packing a receipt bitmap', () => {
    const cases: { name: string; rows: string[]; bytes: number[] }[] = [
        { name: 'one black dot on the left is the top bit', rows: ['#.......'], bytes: [0x80] },
        { name: 'one black dot on the right is the low bit', rows: ['.......#'], bytes: [0x01] },
        { name: 'a row shorter than a byte is padded with zero bits', rows: ['###'], bytes: [0xe0] },
        { name: 'a row of nine dots takes two bytes', rows: ['#.......#'], bytes: [0x80, 0x80] },
        { name: 'rows follow each other from the top', rows: ['#...', '.#..'], bytes: [0x80, 0x40] },
        { name: 'transparent dots are paper, not ink', rows: ['  ##'], bytes: [0x30] },
        { name: 'the threshold: 127 prints and 128 does not', rows: ['gl'], bytes: [0x80] },
        { name: 'white prints nothing', rows: ['........'], bytes: [0x00] },
    ];
    it.each(cases)('$name', ({ rows, bytes }) => {
        const packed = packPixels(pixels(rows));
        expect(packed.widthDots).toBe(rows[0]!.length);
        expect(packed.rows).toBe(rows.length);
        expect([...packed.bytes]).toEqual(bytes);
    });

    it.each([
        [576, 2, 144],
        [384, 3, 144],
        [570, 1, 72],
        [1, 1, 1],
    ])('%i dots by %i rows make %i bytes', (width, height, length) => {
        const data = new Uint8ClampedArray(width * height * 4).fill(255);
        expect(packPixels({ width, height, data }).bytes.length).toBe(length);
    });

    it('refuses pixels of the wrong size', () => {
        expect(() => packPixels({ width: 8, height: 2, data: new Uint8ClampedArray(8 * 4) })).toThrow(RangeError);
    });
});

describe('Base64 for the print command', () => {
    it.each([
        [[], ''],
        [[0x80], 'gA=='],
        [[0xff, 0x00], '/wA='],
        [[0xfb, 0xff, 0xbf], '+/+/'],
    ])('%j is %j', (bytes, text) => {
        expect(toBase64(Uint8Array.from(bytes))).toBe(text);
    });
    it('carries a large bitmap whole', () => {
        const bytes = new Uint8Array(576 / 8 * 3000).map((_, i) => i & 0xff);
        const text = toBase64(bytes);
        expect(Buffer.from(text, 'base64').equals(Buffer.from(bytes))).toBe(true);
    });
});
