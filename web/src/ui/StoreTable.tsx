// A table of what the store answered: its failure above the table, "Loading…" until the first
// answer, then the rows (or the page's own rows made from them, filtered or ordered).

import type { RowList } from '../store/rows';
import type { Loaded } from './load';
import { NO_ROWS, VirtualTable, type VirtualTableProps } from './VirtualTable';

export function Refusal(props: { text: string | null | undefined }) {
    return props.text ? (
        <p class="error" role="alert">
            {props.text}
        </p>
    ) : null;
}

export type StoreTableProps<T> = Omit<VirtualTableProps<T>, 'rows' | 'empty'> & {
    loaded: Pick<Loaded<unknown>, 'data' | 'error' | 'loading'>;
    // Rows made from the answer; when left out, the answer is the rows.
    rows?: RowList<T> | undefined;
    // What an empty answer means.
    empty: string;
};

export function StoreTable<T>(props: StoreTableProps<T>) {
    const { loaded, rows, empty, ...table } = props;
    // A long answer read in slices (store/rows.ts) may turn out cut after its first rows.
    const late = (rows ?? loaded.data) as { problem?: { value: string | null } } | null;
    return (
        <>
            <Refusal text={loaded.error ?? late?.problem?.value} />
            <VirtualTable {...table} rows={rows ?? (loaded.data as RowList<T> | null) ?? NO_ROWS} empty={loaded.loading && !loaded.data ? 'Loading…' : empty} />
        </>
    );
}
