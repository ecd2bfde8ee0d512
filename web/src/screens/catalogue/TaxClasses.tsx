// Tax classes: what the store holds, with the rate in force on today's date. Read only: rates
// are dated versions the store keeps, not settings of this screen.

import { listPage } from '../../section/ListPage';
import { loadTaxClasses } from '../../store/items';
import type { TaxClassListing } from '../../store/items';

export function ratePercent(bps: number): string {
    const whole = Math.trunc(bps / 100);
    const rest = bps % 100;
    return rest === 0 ? `${whole}%` : `${whole}.${String(rest).padStart(2, '0').replace(/0$/, '')}%`;
}

export const TaxClassesScreen = listPage<TaxClassListing>({
    title: 'Tax classes',
    page: 'tax-classes',
    label: 'Tax classes',
    load: loadTaxClasses,
    columns: () => [
        { header: 'Code', width: '10rem', cell: (t) => <span class="mono">{t.code}</span> },
        { header: 'Description', width: '2fr', cell: (t) => t.description },
        { header: 'Rate today', width: '8rem', align: 'end', cell: (t) => (t.rate_bps === null ? 'none in force' : ratePercent(t.rate_bps)) },
        { header: 'Treatment', width: '10rem', cell: (t) => (t.treatment ?? '').replace(/_/g, ' ') },
    ],
    empty: 'The store has no tax classes.',
});
