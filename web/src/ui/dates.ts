// Dates in the store's terms: the store counts its days in its own time zone, whatever the clock
// of the machine showing them says. Instants come from the store as RFC 3339 texts in UTC; days
// (a promotion's dates, a price's start) are YYYY-MM-DD texts of the store's calendar.

// Every shop this store server sets up keeps its calendar in Indian/Mauritius, and no route
// answers a store's zone; the one place to change when one does.
export const STORE_TIME_ZONE = 'Indian/Mauritius';

export type Day = string; // YYYY-MM-DD

const DAY = /^(\d{4})-(\d{2})-(\d{2})$/;

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

export function isDay(text: string): boolean {
    const m = DAY.exec(text);
    if (!m) return false;
    const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
    const back = new Date(Date.UTC(y, mo - 1, d));
    return back.getUTCFullYear() === y && back.getUTCMonth() === mo - 1 && back.getUTCDate() === d;
}

// The wall clock of `zone` at an instant, as numbers.
interface Wall {
    year: number;
    month: number;
    day: number;
    hour: number;
    minute: number;
    second: number;
}

const wallFormats = new Map<string, Intl.DateTimeFormat>();

// The zone's wall clock through Intl, which is slow (a table of many rows would spend its time
// here): see wallAt for the fast way.
function intlWall(instant: number, zone: string): Wall {
    let format = wallFormats.get(zone);
    if (!format) {
        format = new Intl.DateTimeFormat('en-US', {
            timeZone: zone,
            hourCycle: 'h23',
            year: 'numeric',
            month: '2-digit',
            day: '2-digit',
            hour: '2-digit',
            minute: '2-digit',
            second: '2-digit',
        });
        wallFormats.set(zone, format);
    }
    const parts: Record<string, number> = {};
    for (const p of format.formatToParts(new Date(instant))) {
        if (p.type !== 'literal') parts[p.type] = Number(p.value);
    }
    return {
        year: parts['year']!,
        month: parts['month']!,
        day: parts['day']!,
        hour: parts['hour']!,
        minute: parts['minute']!,
        second: parts['second']!,
    };
}

function intlOffset(instant: number, zone: string): number {
    const w = intlWall(instant, zone);
    const asUtc = Date.UTC(w.year, w.month - 1, w.day, w.hour, w.minute, w.second);
    return Math.round((asUtc - Math.floor(instant / 1000) * 1000) / 60_000);
}

// Offsets by zone and quarter of an hour: a zone's offset changes at most at such a boundary,
// and a quarter whose two ends disagree is worked out each time (NaN).
const QUARTER = 15 * 60_000;
const offsets = new Map<string, Map<number, number>>();

// Minutes the zone is ahead of UTC at an instant (+240 for Mauritius).
export function zoneOffsetMinutes(instant: number, zone = STORE_TIME_ZONE): number {
    let byQuarter = offsets.get(zone);
    if (!byQuarter) offsets.set(zone, (byQuarter = new Map()));
    const quarter = Math.floor(instant / QUARTER);
    let offset = byQuarter.get(quarter);
    if (offset === undefined) {
        const first = intlOffset(quarter * QUARTER, zone);
        offset = first === intlOffset((quarter + 1) * QUARTER - 1000, zone) ? first : NaN;
        byQuarter.set(quarter, offset);
    }
    return Number.isNaN(offset) ? intlOffset(instant, zone) : offset;
}

// The first use of a zone loads its rules, which takes a while: done when the page is idle, so
// the first table of dates does not wait for it.
if (typeof requestIdleCallback === 'function') requestIdleCallback(() => zoneOffsetMinutes(Date.now()));

function wallAt(instant: number, zone: string): Wall {
    const d = new Date(instant + zoneOffsetMinutes(instant, zone) * 60_000);
    return {
        year: d.getUTCFullYear(),
        month: d.getUTCMonth() + 1,
        day: d.getUTCDate(),
        hour: d.getUTCHours(),
        minute: d.getUTCMinutes(),
        second: d.getUTCSeconds(),
    };
}

function two(n: number): string {
    return String(n).padStart(2, '0');
}

function dayOfWall(w: Wall): Day {
    return `${String(w.year).padStart(4, '0')}-${two(w.month)}-${two(w.day)}`;
}


// The store's calendar day at an instant (now by default).
export function storeDay(instant: number = Date.now(), zone = STORE_TIME_ZONE): Day {
    return dayOfWall(wallAt(instant, zone));
}

export function addDays(day: Day, days: number): Day {
    const m = DAY.exec(day);
    if (!m) throw new RangeError(`${day} is not a day`);
    const d = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]) + days));
    return `${String(d.getUTCFullYear()).padStart(4, '0')}-${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())}`;
}

function offsetText(minutes: number): string {
    const sign = minutes < 0 ? '-' : '+';
    const a = Math.abs(minutes);
    return `${sign}${two(Math.floor(a / 60))}:${two(a % 60)}`;
}

// The first instant of a store day, as RFC 3339 with the zone's offset at that instant: the form
// the store takes for a price's start ("2026-03-12T00:00:00+04:00").
export function storeDayStart(day: Day, zone = STORE_TIME_ZONE): string {
    const m = DAY.exec(day);
    if (!m || !isDay(day)) throw new RangeError(`${day} is not a day`);
    const midnightAsUtc = Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
    // The offset at local midnight; asked twice, as the first guess may sit across a change.
    let offset = zoneOffsetMinutes(midnightAsUtc, zone);
    offset = zoneOffsetMinutes(midnightAsUtc - offset * 60_000, zone);
    return `${day}T00:00:00${offsetText(offset)}`;
}

// "12 Mar 2026" of a day text; other text comes back as it is.
export function formatDay(day: Day): string {
    const m = DAY.exec(day);
    if (!m) return day;
    return `${Number(m[3])} ${MONTHS[Number(m[2]) - 1]} ${m[1]}`;
}

// "12 Mar 2026, 14:05" of an instant, on the store's clock.
export function formatInstant(iso: string, zone = STORE_TIME_ZONE): string {
    const t = Date.parse(iso);
    if (Number.isNaN(t)) return iso;
    const w = wallAt(t, zone);
    return `${formatDay(dayOfWall(w))}, ${two(w.hour)}:${two(w.minute)}`;
}

// "14:05" of an instant, on the store's clock.
export function formatTime(iso: string, zone = STORE_TIME_ZONE): string {
    const t = Date.parse(iso);
    if (Number.isNaN(t)) return iso;
    const w = wallAt(t, zone);
    return `${two(w.hour)}:${two(w.minute)}`;
}

// The store day of an instant text.
export function dayOfInstant(iso: string, zone = STORE_TIME_ZONE): Day {
    return storeDay(Date.parse(iso), zone);
}
