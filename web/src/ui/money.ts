// Amounts as bigint minor units and quantities as bigint thousandths, to and from text, with
// no floating point anywhere: the digits are split and joined as text.

export const INT64_MIN = -(2n ** 63n);
export const INT64_MAX = 2n ** 63n - 1n;

// Minor digits of the currencies the store knows; ISO 4217 gives each of them two.
const MINOR_DIGITS: Record<string, number> = { INR: 2, MUR: 2, EUR: 2, USD: 2, GBP: 2, ZAR: 2 };

export function minorDigits(currency: string): number {
    return MINOR_DIGITS[currency] ?? 2;
}

export class MoneyError extends Error {
    override name = 'MoneyError';
}

// The store keeps amounts in signed 64 bits; a result outside that is an error, not a wrap.
export function checked(value: bigint): bigint {
    if (value < INT64_MIN || value > INT64_MAX) throw new MoneyError('monetary overflow');
    return value;
}

function group(digits: string): string {
    let out = '';
    for (let i = 0; i < digits.length; i++) {
        if (i && (digits.length - i) % 3 === 0) out += ',';
        out += digits[i];
    }
    return out;
}

// 123450n with 2 digits -> "1,234.50"; -5n -> "-0.05". `grouping: false` leaves out the commas.
export function formatDecimal(value: bigint, digits: number, grouping = true): string {
    const negative = value < 0n;
    const text = (negative ? -value : value).toString().padStart(digits + 1, '0');
    const whole = text.slice(0, text.length - digits);
    const fraction = text.slice(text.length - digits);
    const shown = grouping ? group(whole) : whole;
    return (negative ? '-' : '') + shown + (digits > 0 ? '.' + fraction : '');
}

export function formatMoney(minor: bigint, currency: string, grouping = true): string {
    return formatDecimal(minor, minorDigits(currency), grouping);
}

// Quantities: thousandths, shown with as few decimals as they need ("2", "1.234", "0.5").
export function formatQuantity(milli: bigint): string {
    const text = formatDecimal(milli, 3, false);
    return text.replace(/\.?0+$/, '');
}

export type Parsed = { ok: true; value: bigint } | { ok: false; error: string };

// Text typed by a person into a count of the smallest unit: "12", "12.5", "1,234.50", "-3".
// Commas between digit groups are allowed; more decimals than the unit has are refused, never
// rounded.
export function parseDecimal(text: string, digits: number): Parsed {
    const trimmed = text.trim();
    if (trimmed === '') return { ok: false, error: 'enter an amount' };
    const m = /^(-?)((?:\d{1,3}(?:,\d{3})+)|\d+)?(?:\.(\d*))?$/.exec(trimmed);
    if (!m || (m[2] === undefined && (m[3] === undefined || m[3] === ''))) {
        return { ok: false, error: `${trimmed} is not a number` };
    }
    const whole = (m[2] ?? '0').replace(/,/g, '');
    const fraction = m[3] ?? '';
    if (fraction.length > digits) {
        return {
            ok: false,
            error: digits === 0 ? `${trimmed} must be a whole number` : `${trimmed} has more than ${digits} decimals`,
        };
    }
    const magnitude = BigInt(whole + fraction.padEnd(digits, '0'));
    const value = m[1] === '-' ? -magnitude : magnitude;
    if (value < INT64_MIN || value > INT64_MAX) return { ok: false, error: `${trimmed} is too large` };
    return { ok: true, value };
}

export function parseMoney(text: string, currency: string): Parsed {
    return parseDecimal(text, minorDigits(currency));
}

export function parseQuantity(text: string): Parsed {
    return parseDecimal(text, 3);
}
