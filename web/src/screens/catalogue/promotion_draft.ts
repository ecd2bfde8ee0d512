// The promotion form's content: from the store's rule into fields, the body it takes, what a
// rule offers and on what, in words, and where the store's refusals go.

import { formatDay } from '../../ui/dates';
import type { Choice } from '../../ui/Field';
import type { RefusalRules } from '../../ui/Form';
import { formatDecimal, formatMoney } from '../../ui/money';
import type { PromotionView, SavePromotion } from '../../store/items';

export const KINDS: Choice[] = [
    { value: 'percent_off', label: 'Percentage off' },
    { value: 'amount_off', label: 'Amount off each unit' },
    { value: 'multibuy', label: 'Buy N, pay for M' },
];

export const SCOPES: Choice[] = [
    { value: 'all', label: 'Everything' },
    { value: 'category', label: 'One category' },
    { value: 'item', label: 'One item' },
];

export interface PromotionDraft {
    code: string;
    name: string;
    kind: string;
    scope: string;
    sku: string;
    category: string;
    percent: bigint | null; // basis points
    amount: bigint | null;
    buy: bigint | null;
    pay: bigint | null;
    startsOn: string;
    endsOn: string;
    unreadable: Record<string, string | null>;
}

const big = (n: number | null) => (n === null ? null : BigInt(n));

export function promotionDraftOf(p: PromotionView | null): PromotionDraft {
    return {
        code: p?.code ?? '',
        name: p?.name ?? '',
        kind: p?.kind ?? 'percent_off',
        scope: p?.scope ?? 'all',
        sku: p?.sku ?? '',
        category: p?.category_code ?? '',
        percent: big(p?.percent_bps ?? null),
        amount: p?.amount_minor ?? null,
        buy: big(p?.buy_qty ?? null),
        pay: big(p?.pay_qty ?? null),
        startsOn: p?.starts_on ?? '',
        endsOn: p?.ends_on ?? '',
        unreadable: {},
    };
}

const INT32 = 2n ** 31n;
const small = (n: bigint | null) => (n === null ? null : Number(n));

// The form's own checks: what it could not read, and counts the store keeps in 32 bits.
export function checkPromotion(d: PromotionDraft): Record<string, string | null> {
    const problems: Record<string, string | null> = { ...d.unreadable };
    for (const field of ['percent', 'buy', 'pay'] as const) {
        const n = d[field];
        if (!problems[field] && n !== null && (n >= INT32 || n < -INT32)) problems[field] = 'that is too large';
    }
    return problems;
}

// The body of a save: only the members of the chosen kind and scope, so a rule switched from one
// kind to another keeps nothing of the first.
export function promotionBody(d: PromotionDraft, active: boolean): SavePromotion {
    return {
        code: d.code,
        name: d.name,
        kind: d.kind,
        scope: d.scope,
        sku: d.scope === 'item' ? d.sku : null,
        category_code: d.scope === 'category' ? d.category : null,
        percent_bps: d.kind === 'percent_off' ? small(d.percent) : null,
        amount_minor: d.kind === 'amount_off' ? d.amount : null,
        buy_qty: d.kind === 'multibuy' ? small(d.buy) : null,
        pay_qty: d.kind === 'multibuy' ? small(d.pay) : null,
        starts_on: d.startsOn === '' ? null : d.startsOn,
        ends_on: d.endsOn === '' ? null : d.endsOn,
        active,
    };
}

export function offerText(p: PromotionView, currency: string): string {
    switch (p.kind) {
        case 'percent_off':
            return p.percent_bps === null ? 'percentage off' : `${formatDecimal(BigInt(p.percent_bps), 2).replace(/\.?0+$/, '')}% off`;
        case 'amount_off':
            return p.amount_minor === null ? 'amount off' : `${formatMoney(p.amount_minor, currency)} off each`;
        case 'multibuy':
            return `buy ${p.buy_qty ?? '?'}, pay for ${p.pay_qty ?? '?'}`;
        default:
            return p.kind;
    }
}

export function scopeText(p: PromotionView): string {
    switch (p.scope) {
        case 'all':
            return 'everything';
        case 'category':
            return `${p.category_code ?? ''}${p.category_name ? ` — ${p.category_name}` : ''}`;
        case 'item':
            return `${p.sku ?? ''}${p.item_name ? ` — ${p.item_name}` : ''}`;
        default:
            return p.scope;
    }
}

export function datesText(p: PromotionView): string {
    if (p.starts_on && p.ends_on) return p.starts_on === p.ends_on ? `on ${formatDay(p.starts_on)}` : `${formatDay(p.starts_on)} to ${formatDay(p.ends_on)}`;
    if (p.starts_on) return `from ${formatDay(p.starts_on)}`;
    if (p.ends_on) return `until ${formatDay(p.ends_on)}`;
    return 'always';
}

export function stateText(p: PromotionView): string {
    return !p.active ? 'retired' : p.live ? 'running today' : 'not running today';
}

export const PROMOTION_REFUSALS: RefusalRules = [
    [/^the code is 2 to 12 letters or digits$|^code .* is already in use$/, 'code'],
    [/^the promotion needs a name/, 'name'],
    [/^'.*' is not a promotion kind$/, 'kind'],
    [/^a percentage off is between/, 'percent'],
    [/^an amount off must be more than nothing$/, 'amount'],
    [/^a multibuy is buy N pay for M/, 'buy'],
    [/^a multibuy is for one item|^'.*' is not a scope$/, 'scope'],
    [/^choose the item$|^item '.*' not found$|^a multibuy needs an item sold by the piece/, 'sku'],
    [/^choose the category$|^category '.*' not found$/, 'category'],
    [/^the promotion ends before it starts$/, 'endsOn'],
];
