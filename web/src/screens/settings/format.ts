// How the settings screens write sizes and instants: whole numbers only, the store's clock.

import { formatInstant } from '../../ui/dates';

const UNITS = ['kB', 'MB', 'GB', 'TB'];

// 1234567 -> "1.2 MB" (powers of 1000, one decimal, cut rather than rounded: a size is never
// shown larger than it is).
export function byteSize(bytes: number | bigint): string {
    const n = BigInt(bytes);
    if (n < 1000n) return `${n} bytes`;
    let unit = 0;
    let scale = 1000n;
    while (unit < UNITS.length - 1 && n >= scale * 1000n) {
        scale *= 1000n;
        unit++;
    }
    const tenths = (n * 10n) / scale;
    return `${tenths / 10n}.${tenths % 10n} ${UNITS[unit]}`;
}

// An RFC 3339 instant as every screen writes one, on the store's clock; text that is no instant
// comes back as it is.
export function localTime(instant: string | null | undefined): string {
    return instant ? formatInstant(instant) : '';
}

export { failureText } from '../../ui/load';
