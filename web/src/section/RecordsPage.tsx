// A back-office page of records the shop keeps: the list (retired ones on demand, searched by the
// store when the page has a search), and above it the form of a new record or of the one opened
// from the list. Saving or retiring reads the list again. The page is its configuration: what to
// read, the columns, the form.

import type { FunctionComponent } from 'preact';
import { useMemo, useState } from 'preact/hooks';
import { Button } from '../ui/Button';
import { FilterBar, QueryCheck, QuerySearch } from './Filters';
import { useLoad } from '../ui/load';
import { flag, useQuery, useSettled } from './query';
import { StoreTable } from '../ui/StoreTable';
import type { Column } from '../ui/VirtualTable';
import { BackOfficeFrame } from './Frame';
import type { Shop } from './shop';

export interface RecordFormProps<T> {
    shop: Shop;
    record: T | null;
    onDone: () => void;
    onCancel: () => void;
}

export interface RecordsPageConfig<T extends { id: string }> {
    title: string;
    page: string;
    label: string; // the table's accessible name
    newLabel: string;
    retiredLabel: string;
    // `search` is the search typed (settled), "" without one.
    load: (shop: Shop, includeRetired: boolean, signal: AbortSignal, search: string) => Promise<T[]>;
    // A search the store answers, kept in the route's `q`.
    search?: { label: string; hint?: string };
    columns: (shop: Shop) => Column<T>[];
    empty: string;
    Form: FunctionComponent<RecordFormProps<T>>;
    // What the page shows below its list (a table the records refer to).
    below?: FunctionComponent<{ shop: Shop }>;
}

type Open<T> = T | 'new' | null;

function Records<T extends { id: string }>(props: { shop: Shop; config: RecordsPageConfig<T>; open: Open<T>; setOpen: (o: Open<T>) => void }) {
    const { shop, config, open, setOpen } = props;
    const params = useQuery();
    const retired = flag(params, 'inactive');
    const search = useSettled(config.search ? (params['q'] ?? '') : '');
    const [round, setRound] = useState(0);
    const loaded = useLoad((signal) => config.load(shop, retired, signal, search), [retired, search, round]);
    const columns = useMemo(() => config.columns(shop), [shop.currency]);
    const Form = config.Form;
    return (
        <>
            {open && (
                <Form
                    key={open === 'new' ? 'new' : open.id}
                    shop={shop}
                    record={open === 'new' ? null : open}
                    onDone={() => {
                        setOpen(null);
                        setRound((r) => r + 1);
                    }}
                    onCancel={() => setOpen(null)}
                />
            )}
            <FilterBar label={`Find ${config.label.toLowerCase()}`}>
                {config.search && <QuerySearch label={config.search.label} hint={config.search.hint} />}
                <QueryCheck name="inactive" label={config.retiredLabel} />
            </FilterBar>
            <StoreTable label={config.label} loaded={loaded} columns={columns} onOpen={setOpen} empty={config.empty} />
            {config.below && <config.below shop={shop} />}
        </>
    );
}

export function recordsPage<T extends { id: string }>(config: RecordsPageConfig<T>) {
    return function RecordsScreen() {
        const [open, setOpen] = useState<Open<T>>(null);
        return (
            <BackOfficeFrame
                title={config.title}
                page={config.page}
                actions={
                    <Button kind="primary" onClick={() => setOpen('new')}>
                        {config.newLabel}
                    </Button>
                }
            >
                {(shop) => <Records shop={shop} config={config} open={open} setOpen={setOpen} />}
            </BackOfficeFrame>
        );
    };
}
