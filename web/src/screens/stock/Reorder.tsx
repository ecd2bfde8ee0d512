// Reorder: the items below their own reorder level, what to order, and from whom at what cost
// they came last (the cost to those who may see cost).

import { can } from '../../session/session';
import { formatMoney } from '../../ui/money';
import type { Column } from '../../ui/VirtualTable';
import { listPage } from '../../section/ListPage';
import { quantityText } from '../../section/stock_text';
import { loadReorder, type ReorderSuggestion } from '../../store/stock';

export const ReorderScreen = listPage<ReorderSuggestion>({
    title: 'Reorder',
    page: 'reorder',
    label: 'Reorder suggestions',
    load: (shop, signal) => loadReorder(shop, signal),
    columns: (shop) => {
        const out: Column<ReorderSuggestion>[] = [
            { header: 'SKU', width: '9rem', cell: (r) => <span class="mono">{r.sku}</span> },
            { header: 'Name', width: '2fr', cell: (r) => r.name },
            { header: 'On hand', width: '9rem', align: 'end', cell: (r) => quantityText(r.on_hand_milli, r.uom) },
            { header: 'Reorder level', width: '9rem', align: 'end', cell: (r) => quantityText(r.reorder_level_milli, r.uom) },
            { header: 'Order', width: '9rem', align: 'end', cell: (r) => quantityText(r.suggest_milli, r.uom) },
            { header: 'Last supplier', width: '2fr', cell: (r) => r.supplier_name ?? '' },
        ];
        if (can('view_cost')) {
            out.push({
                header: 'Last cost',
                width: '8rem',
                align: 'end',
                cell: (r) => (r.last_cost_minor === null ? '' : formatMoney(r.last_cost_minor, shop.currency)),
            });
        }
        return out;
    },
    empty: 'No item is below its reorder level.',
});
