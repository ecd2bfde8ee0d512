// Items: the store's list searched with its own folding, by category, retired ones on demand.
// A row opens the item; "New item" opens an empty one.

import { useMemo } from 'preact/hooks';
import { go } from '../../router';
import { Button } from '../../ui/Button';
import { formatDay, dayOfInstant } from '../../ui/dates';
import { FilterBar, QueryCheck, QuerySearch, QuerySelect } from '../../section/Filters';
import { useLoad } from '../../ui/load';
import { formatMoney } from '../../ui/money';
import { flag, useQuery, useSettled } from '../../section/query';
import { StoreTable } from '../../ui/StoreTable';
import { NO_ROWS, type Column } from '../../ui/VirtualTable';
import { BackOfficeFrame } from '../../section/Frame';
import { categoryChoices } from '../../section/lookups';
import { loadCategories, loadItemRows } from '../../store/items';
import type { Shop } from '../../section/shop';
import type { ItemListing } from '../../store/items';

// The store answers at most this many items for one search.
export const ITEM_LIST_LIMIT = 500;

export function itemColumns(currency: string): Column<ItemListing>[] {
    return [
        { header: 'SKU', width: '9rem', cell: (i) => <span class="mono">{i.sku}</span> },
        {
            header: 'Name',
            width: 'minmax(12rem, 3fr)',
            cell: (i) => (
                <>
                    {i.name}
                    {!i.active && <span class="tag tag--muted"> Retired</span>}
                </>
            ),
        },
        {
            header: 'Price',
            width: '8rem',
            align: 'end',
            cell: (i) => (i.unit_price_minor === null ? '—' : formatMoney(i.unit_price_minor, currency)),
        },
        {
            header: 'Queued price',
            width: '12rem',
            // The same span and text whether or not there is a queued price: a row's element that
            // comes to show another item changes its text and class, and none is taken out or put in.
            cell: (i) => {
                const queued = i.next_price_minor !== null && i.next_price_from !== null;
                return (
                    <span class={queued ? 'tag tag--warning' : undefined}>
                        {queued ? `${formatMoney(i.next_price_minor!, currency)} from ${formatDay(dayOfInstant(i.next_price_from!))}` : ''}
                    </span>
                );
            },
        },
        { header: 'Category', width: '10rem', cell: (i) => i.category_name ?? '' },
        { header: 'Tax class', width: '7rem', cell: (i) => i.tax_class },
        { header: 'Unit', width: '6rem', cell: (i) => i.uom },
    ];
}

export function openItem(item: ItemListing): void {
    go('item', { id: item.id, sku: item.sku });
}

function ItemList(props: { shop: Shop }) {
    const { shop } = props;
    const params = useQuery();
    const q = useSettled(params['q'] ?? '');
    const category = params['category'] ?? '';
    const retired = flag(params, 'inactive');
    const items = useLoad((signal) => loadItemRows(shop, { q, category, includeRetired: retired }, signal), [q, category, retired]);
    const categories = useLoad((signal) => loadCategories(shop, true, signal), []);
    const columns = useMemo(() => itemColumns(shop.currency), [shop.currency]);
    const choices = categoryChoices(categories.data ?? [], [
        { value: '', label: 'All categories' },
        { value: 'none', label: 'No category' },
    ]);
    const rows = items.data ?? NO_ROWS;
    return (
        <>
            <FilterBar label="Find items">
                <QuerySearch label="Search items" hint="name or SKU" autoFocus />
                <QuerySelect name="category" label="Category" choices={choices} />
                <QueryCheck name="inactive" label="Show retired items" />
            </FilterBar>
            <p class="note" aria-live="polite">
                {items.loading && !items.data
                    ? 'Loading…'
                    : rows.length >= ITEM_LIST_LIMIT
                      ? `The first ${ITEM_LIST_LIMIT} items by name: narrow the search to find the others.`
                      : `${rows.length} item${rows.length === 1 ? '' : 's'}`}
            </p>
            <StoreTable label="Items" loaded={items} columns={columns} onOpen={openItem} empty="No item matches." />
        </>
    );
}

export function ItemsScreen() {
    return (
        <BackOfficeFrame
            title="Items"
            page="items"
            actions={
                <Button kind="primary" onClick={() => go('item')}>
                    New item
                </Button>
            }
        >
            {(shop) => <ItemList shop={shop} />}
        </BackOfficeFrame>
    );
}
