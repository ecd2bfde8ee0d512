// Promotions: the tenant's rules (retired ones on demand) with what each offers, on what, when,
// and whether it runs today; a new rule or a kept one opens above the list.

import { datesText, offerText, scopeText, stateText } from './promotion_draft';
import { PromotionForm } from './PromotionForm';
import { recordsPage } from '../../section/RecordsPage';
import { loadPromotions, type PromotionView } from '../../store/items';

export const PromotionsScreen = recordsPage<PromotionView>({
    title: 'Promotions',
    page: 'promotions',
    label: 'Promotions',
    newLabel: 'New promotion',
    retiredLabel: 'Show retired promotions',
    load: (shop, retired, signal) =>
        loadPromotions(shop, retired, signal),
    columns: (shop) => [
        { header: 'Code', width: '8rem', cell: (p) => <span class="mono">{p.code}</span> },
        { header: 'Name', width: '2fr', cell: (p) => p.name },
        { header: 'Offer', width: '12rem', cell: (p) => offerText(p, shop.currency) },
        { header: 'On', width: '2fr', cell: (p) => scopeText(p) },
        { header: 'When', width: '14rem', cell: (p) => datesText(p) },
        {
            header: 'State',
            width: '10rem',
            cell: (p) => <span class={`tag${p.live ? '' : p.active ? ' tag--warning' : ' tag--muted'}`}>{stateText(p)}</span>,
        },
    ],
    empty: 'No promotions.',
    Form: PromotionForm,
});
