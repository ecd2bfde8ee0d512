// The period a report covers, as a person picks it: one day, this month, last month, or a range.
// It lives in the route's parameters (`period`, `day`, `from`, `to`) like any filter, and becomes
// the report's `from` and `to` in the store's calendar. Where a bound is left out the store fills
// it in its own zone (the end is its today, the start the first day of the end's month), so "this
// month" sends nothing and "last month" only its last day; the answer says what was resolved.

import type { PeriodQuery } from '../store/reports';
import { addDays, isDay, storeDay, type Day } from './dates';

export type PeriodKind = 'day' | 'month' | 'last-month' | 'range';

export const PERIOD_KINDS: readonly { value: PeriodKind; label: string }[] = [
    { value: 'day', label: 'One day' },
    { value: 'month', label: 'This month' },
    { value: 'last-month', label: 'Last month' },
    { value: 'range', label: 'A range of days' },
];

export interface Period {
    kind: PeriodKind;
    day: Day | '';
    from: Day | '';
    to: Day | '';
}

// The store's own text for a start after the end; the picker says it before asking.
export const START_AFTER_END = 'the start of the period is after its end';

export function periodOf(params: Record<string, string>): Period {
    const kind = PERIOD_KINDS.some((k) => k.value === params['period']) ? (params['period'] as PeriodKind) : 'month';
    return { kind, day: params['day'] ?? '', from: params['from'] ?? '', to: params['to'] ?? '' };
}

// The first day of a day's month.
function firstOfMonth(day: Day): Day {
    return `${day.slice(0, 8)}01`;
}

// What to ask the store for, or why the period cannot be asked for yet. `today` is the store's.
export function periodQuery(period: Period, today: Day = storeDay()): { query: PeriodQuery } | { problem: string; field: 'day' | 'from' | 'to' } {
    switch (period.kind) {
        case 'day': {
            const day = period.day || today;
            if (!isDay(day)) return { problem: 'a day is written as year-month-day', field: 'day' };
            return { query: { from: day, to: day } };
        }
        case 'month':
            return { query: {} };
        case 'last-month':
            return { query: { to: addDays(firstOfMonth(today), -1) } };
        case 'range': {
            if (period.from && !isDay(period.from)) return { problem: 'a day is written as year-month-day', field: 'from' };
            if (period.to && !isDay(period.to)) return { problem: 'a day is written as year-month-day', field: 'to' };
            const end = period.to || today;
            if (period.from && period.from > end) return { problem: START_AFTER_END, field: 'from' };
            const query: PeriodQuery = {};
            if (period.from) query.from = period.from;
            if (period.to) query.to = period.to;
            return { query };
        }
    }
}
