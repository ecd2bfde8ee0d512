// Stock: what is on hand of every item that has moved in the store, by name or lowest first on
// demand, searched as the store folds names; a row opens the item's movements. Cost and value
// are shown to those who may see cost.

import { useMemo } from 'preact/hooks';
import { foldForSearch } from '../../pricing/fold';
import { go } from '../../router';
import { can } from '../../session/session';
import { formatInstant } from '../../ui/dates';
import { FilterBar, QueryCheck, QuerySearch } from '../../section/Filters';
import { useLoad } from '../../ui/load';
import { formatMoney } from '../../ui/money';
import { flag, useQuery } from '../../section/query';
import { StoreTable } from '../../ui/StoreTable';
import { NO_ROWS, type Column } from '../../ui/VirtualTable';
import { BackOfficeFrame } from '../../section/Frame';
import { loadStock } from '../../store/stock';
import type { Shop } from '../../section/shop';
import { quantityText } from '../../section/stock_text';
import type { StockPosition } from '../../store/stock';

// The positions a search and the order ask for. The store sends them lowest first; by name is
// the same order of bytes the store sorts names in.
export function shownPositions(all: readonly StockPosition[], search: string, lowFirst: boolean): readonly StockPosition[] {
    const needle = foldForSearch(search.trim());
    const found = needle === '' ? [...all] : all.filter((p) => foldForSearch(p.name).includes(needle) || foldForSearch(p.sku).includes(needle));
    if (!lowFirst) found.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : a.sku < b.sku ? -1 : 1));
    return found;
}

function columns(currency: string, cost: boolean): Column<StockPosition>[] {
    const out: Column<StockPosition>[] = [
        { header: 'SKU', width: '9rem', cell: (p) => <span class="mono">{p.sku}</span> },
        { header: 'Name', width: '3fr', cell: (p) => p.name },
        {
            header: 'On hand',
            width: '10rem',
            align: 'end',
            cell: (p) => <span class={p.on_hand_milli < 0n ? 'money--negative' : undefined}>{quantityText(p.on_hand_milli, p.uom)}</span>,
        },
    ];
    if (cost) {
        out.push(
            { header: 'Average cost', width: '9rem', align: 'end', cell: (p) => formatMoney(p.average_cost_minor, currency) },
            { header: 'Value', width: '9rem', align: 'end', cell: (p) => formatMoney(p.value_minor, currency) },
        );
    }
    out.push({ header: 'Last movement', width: '11rem', cell: (p) => formatInstant(p.last_movement_at) });
    return out;
}

function StockList(props: { shop: Shop }) {
    const { shop } = props;
    const params = useQuery();
    const search = params['q'] ?? '';
    const low = flag(params, 'low');
    const stock = useLoad((signal) => loadStock(shop, signal), []);
    const rows = useMemo(() => (stock.data ? shownPositions(stock.data, search, low) : NO_ROWS), [stock.data, search, low]);
    const cost = can('view_cost');
    const cols = useMemo(() => columns(shop.currency, cost), [shop.currency, cost]);
    return (
        <>
            <FilterBar label="Find stock">
                <QuerySearch label="Search stock" hint="name or SKU" autoFocus />
                <QueryCheck name="low" label="Low stock first" />
            </FilterBar>
            <StoreTable
                label="Stock positions"
                loaded={stock}
                rows={rows}
                columns={cols}
               
                onOpen={(p) => go('stock-item', { sku: p.sku })}
                empty="No item has moved in this store yet."
            />
        </>
    );
}

export function StockScreen() {
    return (
        <BackOfficeFrame title="Stock" page="stock">
            {(shop) => <StockList shop={shop} />}
        </BackOfficeFrame>
    );
}
