// A drawn receipt as the printer takes it: one bit per dot, a set bit prints, rows from the
// top, each row ceil(width / 8) bytes with the leftmost dot in the most significant bit, then
// Base64 for the print command.

export interface PackedBitmap {
    widthDots: number;
    rows: number;
    bytes: Uint8Array;
}

export interface Pixels {
    width: number;
    height: number;
    data: Uint8ClampedArray | Uint8Array; // RGBA, 4 bytes a pixel, as a canvas gives them
}

// A dot prints when its brightness, laid over white paper, is below the threshold (0..255).
export const DEFAULT_THRESHOLD = 128;

export function packPixels(pixels: Pixels, threshold = DEFAULT_THRESHOLD): PackedBitmap {
    const { width, height, data } = pixels;
    if (data.length !== width * height * 4) {
        throw new RangeError(`${width}x${height} pixels need ${width * height * 4} bytes, not ${data.length}`);
    }
    const stride = (width + 7) >> 3;
    const bytes = new Uint8Array(stride * height);
    // Integer luma (ITU-R BT.601 weights in thousandths) against 1000 x threshold, so the result
    // never depends on floating point.
    const limit = threshold * 1000 * 255;
    for (let y = 0; y < height; y++) {
        for (let x = 0; x < width; x++) {
            const p = (y * width + x) * 4;
            const a = data[p + 3]!;
            const luma = 299 * data[p]! + 587 * data[p + 1]! + 114 * data[p + 2]!;
            // Over white: luma * a + 1000 * 255 * (255 - a), all scaled by 255.
            const seen = luma * a + 255000 * (255 - a);
            if (seen < limit) bytes[y * stride + (x >> 3)]! |= 0x80 >> (x & 7);
        }
    }
    return { widthDots: width, rows: height, bytes };
}

export function toBase64(bytes: Uint8Array): string {
    let binary = '';
    const CHUNK = 0x8000;
    for (let i = 0; i < bytes.length; i += CHUNK) {
        binary += String.fromCharCode(...bytes.subarray(i, i + CHUNK));
    }
    return btoa(binary);
}

export function packCanvas(
    canvas: HTMLCanvasElement | OffscreenCanvas,
    threshold = DEFAULT_THRESHOLD,
): { widthDots: number; rows: number; bits: string } {
    const context = canvas.getContext('2d') as CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null;
    if (!context) throw new Error('the receipt canvas has no 2D context');
    const image = context.getImageData(0, 0, canvas.width, canvas.height);
    const packed = packPixels(image, threshold);
    return { widthDots: packed.widthDots, rows: packed.rows, bits: toBase64(packed.bytes) };
}
