// How the settings screens write sizes and instants: whole numbers only, the till's own clock.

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

const two = (n: number) => String(n).padStart(2, '0');

// An RFC 3339 instant as the till's local date and time, "2025-01-31 21:30:05"; text that is
// no instant comes back as it is.
export function localTime(instant: string | null | undefined): string {
    if (!instant) return '';
    const d = new Date(instant);
    if (Number.isNaN(d.getTime())) return instant;
    return (
        `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ` +
        `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`
    );
}

export { failureText } from '../../ui/load';
