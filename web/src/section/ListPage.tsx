// A back-office page that shows one list the store answers, as it answers it: the page is its
// configuration (what to read, its columns, what an empty list means, the filters in the route's
// parameters that change what is read).

import type { ComponentChildren } from 'preact';
import { useMemo } from 'preact/hooks';
import { useLoad } from '../ui/load';
import { useQuery } from './query';
import { StoreTable } from '../ui/StoreTable';
import type { Column } from '../ui/VirtualTable';
import { BackOfficeFrame, type Section } from './Frame';
import type { Shop } from './shop';

export interface ListPageConfig<T> {
    title: string;
    page: string;
    label: string; // the table's accessible name
    load: (shop: Shop, signal: AbortSignal, params: Record<string, string>) => Promise<T[]>;
    // Made once per currency and per what the person may see.
    columns: (shop: Shop) => Column<T>[];
    empty: string;
    note?: ComponentChildren;
    section?: Section;
    // The route's parameters the list is read again for, and the filters that set them.
    params?: readonly string[];
    filters?: ComponentChildren;
}

function List<T>(props: { shop: Shop; config: ListPageConfig<T> }) {
    const { shop, config } = props;
    const params = useQuery();
    const own = (config.params ?? []).map((name) => params[name] ?? '');
    const loaded = useLoad((signal) => config.load(shop, signal, params), own);
    const columns = useMemo(() => config.columns(shop), [shop.currency]);
    return (
        <>
            {config.note && <p class="note">{config.note}</p>}
            {config.filters}
            <StoreTable label={config.label} loaded={loaded} columns={columns} empty={config.empty} />
        </>
    );
}

export function listPage<T>(config: ListPageConfig<T>) {
    return function ListScreen() {
        return (
            <BackOfficeFrame title={config.title} page={config.page} section={config.section}>
                {(shop) => <List shop={shop} config={config} />}
            </BackOfficeFrame>
        );
    };
}
