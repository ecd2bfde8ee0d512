// An amount written out in English words for the receipt ("Five hundred and eighteen rupees and
// sixty-two cents"), from bigint minor units: no floating point.

const ONES = [
    'zero', 'one', 'two', 'three', 'four', 'five', 'six', 'seven', 'eight', 'nine', 'ten',
    'eleven', 'twelve', 'thirteen', 'fourteen', 'fifteen', 'sixteen', 'seventeen', 'eighteen', 'nineteen',
];
const TENS = ['', '', 'twenty', 'thirty', 'forty', 'fifty', 'sixty', 'seventy', 'eighty', 'ninety'];
const SCALES = ['', 'thousand', 'million', 'billion', 'trillion', 'quadrillion', 'quintillion'];

// The names of a currency's whole and minor units, singular and plural.
const UNITS: Record<string, [string, string, string, string]> = {
    MUR: ['rupee', 'rupees', 'cent', 'cents'],
    INR: ['rupee', 'rupees', 'paisa', 'paise'],
    EUR: ['euro', 'euros', 'cent', 'cents'],
    USD: ['dollar', 'dollars', 'cent', 'cents'],
    GBP: ['pound', 'pounds', 'penny', 'pence'],
    ZAR: ['rand', 'rand', 'cent', 'cents'],
};

function belowHundred(n: number): string {
    if (n < 20) return ONES[n]!;
    const tens = TENS[Math.floor(n / 10)]!;
    return n % 10 === 0 ? tens : `${tens}-${ONES[n % 10]}`;
}

function belowThousand(n: number): string {
    const hundreds = Math.floor(n / 100);
    const rest = n % 100;
    if (hundreds === 0) return belowHundred(rest);
    const head = `${ONES[hundreds]} hundred`;
    return rest === 0 ? head : `${head} and ${belowHundred(rest)}`;
}

// A whole number, 0 and up, in words.
export function numberInWords(value: bigint): string {
    if (value < 0n) return `minus ${numberInWords(-value)}`;
    if (value === 0n) return 'zero';
    const groups: number[] = [];
    for (let v = value; v > 0n; v /= 1000n) groups.push(Number(v % 1000n));
    const parts: string[] = [];
    for (let i = groups.length - 1; i >= 0; i--) {
        const g = groups[i]!;
        if (g === 0) continue;
        const words = belowThousand(g);
        // "one thousand and five": the last group under a hundred takes "and" after a larger one.
        const joined = i === 0 && parts.length > 0 && g < 100 ? `and ${words}` : words;
        parts.push(SCALES[i] ? `${joined} ${SCALES[i]}` : joined);
    }
    return parts.join(' ');
}

export function amountInWords(minor: bigint, currency: string, minorDigits = 2): string {
    const [one, many, minorOne, minorMany] = UNITS[currency] ?? [currency, currency, 'hundredth', 'hundredths'];
    const negative = minor < 0n;
    const magnitude = negative ? -minor : minor;
    const scale = 10n ** BigInt(minorDigits);
    const whole = magnitude / scale;
    const part = magnitude % scale;
    let text = `${numberInWords(whole)} ${whole === 1n ? one : many}`;
    if (part > 0n) text += ` and ${numberInWords(part)} ${part === 1n ? minorOne : minorMany}`;
    if (negative) text = `minus ${text}`;
    return text.charAt(0).toUpperCase() + text.slice(1);
}
