// One item's movements in the store, newest first, each with its change and the balance after it.

import { useMemo } from 'preact/hooks';
import { can } from '../../session/session';
import { formatInstant } from '../../ui/dates';
import { useLoad } from '../../ui/load';
import { formatMoney } from '../../ui/money';
import { StoreTable } from '../../ui/StoreTable';
import type { Column } from '../../ui/VirtualTable';
import { BackOfficeFrame } from '../../section/Frame';
import type { Shop } from '../../section/shop';
import { deltaText, kindText, quantityText } from '../../section/stock_text';
import { type ItemMovement, itemMovements } from '../../store/stock';

// The store answers at most this many of an item's movements, the newest.
const HISTORY_LIMIT = 2000;

function columns(currency: string, cost: boolean): Column<ItemMovement>[] {
    const out: Column<ItemMovement>[] = [
        { header: 'When', width: '11rem', cell: (m) => formatInstant(m.occurred_at) },
        { header: 'Movement', width: '12rem', cell: (m) => kindText(m.kind) },
        { header: 'Change', width: '7rem', align: 'end', cell: (m) => deltaText(m.delta_milli) },
        { header: 'Balance', width: '10rem', align: 'end', cell: (m) => quantityText(m.balance_milli, m.uom) },
        { header: 'Reference', width: '9rem', cell: (m) => m.reference ?? '' },
        { header: 'Reason', width: '2fr', cell: (m) => m.reason ?? '' },
        { header: 'By', width: '9rem', cell: (m) => m.actor ?? '' },
    ];
    if (cost) out.push({ header: 'Unit cost', width: '8rem', align: 'end', cell: (m) => (m.unit_cost_minor === null ? '' : formatMoney(m.unit_cost_minor, currency)) });
    return out;
}

function History(props: { shop: Shop; sku: string }) {
    const { shop, sku } = props;
    const history = useLoad(
        (signal) =>
            itemMovements(shop, sku, HISTORY_LIMIT, signal),
        [sku],
    );
    const cost = can('view_cost');
    const cols = useMemo(() => columns(shop.currency, cost), [shop.currency, cost]);
    const h = history.data;
    return (
        <>
            {h && (
                <dl class="backoffice__summary">
                    <dt>Item</dt>
                    <dd>{h.name}</dd>
                    <dt>On hand</dt>
                    <dd aria-label="On hand">{quantityText(h.on_hand_milli, h.uom)}</dd>
                </dl>
            )}
            <StoreTable label="Movements" loaded={history} rows={h?.movements} columns={cols} empty="This item has not moved in this store." />
        </>
    );
}

export function StockItemScreen(props: { params: Record<string, string> }) {
    const sku = props.params['sku'] ?? '';
    return (
        <BackOfficeFrame title={`Stock of ${sku}`} page="stock">
            {(shop) => <History shop={shop} sku={sku} />}
        </BackOfficeFrame>
    );
}
