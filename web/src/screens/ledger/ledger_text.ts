// The ledger's two sides in words.

import type { Direction } from '../../store/ledger';

export const DIRECTIONS: { value: Direction; label: string }[] = [
    { value: 'expense', label: 'Expenses' },
    { value: 'income', label: 'Income' },
];

// The side as a filter of the route: expenses are the page's own start, with no parameter.
export const SIDE_CHOICES = [
    { value: '', label: 'Expenses' },
    { value: 'income', label: 'Income' },
];

// The side a page's parameter names; expenses when it names none.
export function directionOf(param: string | undefined): Direction {
    return param === 'income' ? 'income' : 'expense';
}
