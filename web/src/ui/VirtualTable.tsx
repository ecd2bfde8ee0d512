// A table that puts in the page only the rows in view (and a few either side), so a list of
// tens of thousands scrolls as lightly as one of ten. Rows have one fixed height; the scroller
// holds a spacer of the whole height and each row in view is placed on it at its own place.
//
// Keyboard: the table takes focus; arrows, Page Up/Down, Home and End move the current row,
// Enter opens it. A click opens the row clicked.

import '../styles/parts.css';
import type { ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { RowList } from '../store/rows';
import { uniqueId } from './ids';

export interface Column<T> {
    header: string;
    cell: (row: T) => ComponentChildren;
    // A CSS grid track ("8rem", "2fr"); 1fr when left out.
    width?: string;
    align?: 'start' | 'end';
}

export interface VirtualTableProps<T> {
    label: string;
    // Another array means other rows (the view goes back to the top): keep the same array while
    // the rows are the same.
    rows: RowList<T>;
    columns: readonly Column<T>[];
    onOpen?: (row: T) => void;
    rowHeight?: number;
    // The most the scroller takes (a CSS length); a short list takes only what its rows need.
    height?: string;
    empty?: string;
    overscan?: number;
}

export const ROW_HEIGHT = 40;

// No rows, always the same array (a new empty array each render would start the view again).
export const NO_ROWS: readonly never[] = Object.freeze([]);

// Which element shows each row in the page: the element's key for each row of [first, end).
export interface RowKeys {
    first: number;
    end: number;
    keys: readonly number[];
    next: number; // the key a new element is given
}

export const NO_KEYS: RowKeys = { first: 0, end: 0, keys: [], next: 0 };

// The keys for the rows [first, end) after `before`. A row still in view keeps its element, so
// that it is neither laid out nor painted again, and the rows that come in get new ones: the
// elements stay in the rows' order without any being moved, which would lay it out afresh. A
// window that shares no row with the one before (a jump, a flick of a screen or more) takes the
// elements that were there in their order: their text and offset change, but none is made,
// styled and put in, nor taken out and left for the collector.
export function rowKeys(before: RowKeys, first: number, end: number): RowKeys {
    const keys: number[] = [];
    let next = before.next;
    const shares = first < before.end && before.first < end;
    for (let i = first; i < end; i++) {
        const kept = shares ? (i >= before.first && i < before.end ? i - before.first : -1) : i - first;
        keys.push(kept >= 0 && kept < before.keys.length ? before.keys[kept]! : next++);
    }
    return { first, end, keys, next };
}

// The rows to put in the page for a scroll position: [first, end).
export function visibleRange(
    scrollTop: number,
    viewport: number,
    rowHeight: number,
    count: number,
    overscan: number,
): [number, number] {
    const first = Math.min(count, Math.max(0, Math.floor(scrollTop / rowHeight) - overscan));
    const end = Math.min(count, Math.ceil((scrollTop + viewport) / rowHeight) + overscan);
    return [first, Math.max(first, end)];
}

// Once the page has nothing else to do; a page without idle callbacks waits a little.
function whenIdle(run: () => void): number {
    return typeof requestIdleCallback === 'function' ? requestIdleCallback(run) : window.setTimeout(run, 50);
}

function cancelIdle(id: number): void {
    if (typeof cancelIdleCallback === 'function') cancelIdleCallback(id);
    else clearTimeout(id);
}

export function VirtualTable<T>(props: VirtualTableProps<T>) {
    const rowHeight = props.rowHeight ?? ROW_HEIGHT;
    // Two rows either side cover a scroll step the compositor takes before the rows follow; each
    // more is a row laid out for nothing on every jump.
    const spread = props.overscan ?? 2;
    const scroller = useRef<HTMLDivElement>(null);
    const [scrollTop, setScrollTop] = useState(0);
    // Until the scroller is measured, a screenful of a tall window.
    const [viewport, setViewport] = useState(900);
    const [current, setCurrent] = useState(-1);
    const id = useMemo(() => uniqueId('table'), []);
    const count = props.rows.length;

    useLayoutEffect(() => {
        const el = scroller.current;
        if (!el) return;
        setViewport(el.clientHeight || 900);
        if (typeof ResizeObserver === 'undefined') return;
        const watch = new ResizeObserver(() => setViewport(el.clientHeight));
        watch.observe(el);
        return () => watch.disconnect();
    }, []);

    // New rows (another search) start at the top, before they are drawn: an effect after the paint
    // drew a frame of them at the old offset, and on a busy machine took back a scroll made meanwhile.
    useLayoutEffect(() => {
        setCurrent(-1);
        if (scroller.current) scroller.current.scrollTop = 0;
        setScrollTop(0);
    }, [props.rows]);

    // After a jump (a scroll that leaves none of the rows in view in the page) only the rows in
    // view are put in at once, and the rows either side of them once the page is idle: the frame
    // of a jump lays out one screen of rows, and a scroll that goes on without a pause lays out
    // none that it passes by.
    const [near, setNear] = useState(true);
    const idle = useRef<number | null>(null);
    useEffect(() => () => void (idle.current !== null && cancelIdle(idle.current)), []);
    const overscan = near ? spread : 0;
    const [first, end] = visibleRange(scrollTop, viewport, rowHeight, count, overscan);
    const shown = useRef(NO_KEYS);
    if (shown.current.first !== first || shown.current.end !== end) shown.current = rowKeys(shown.current, first, end);
    const keys = shown.current.keys;
    const template = props.columns.map((c) => c.width ?? '1fr').join(' ');

    // A scroll renders again only when it changes the rows shown: most scroll events move the
    // list by less than a row.
    const onScroll = (event: Event) => {
        const top = (event.currentTarget as HTMLDivElement).scrollTop;
        // The rows in view at `top`, without the rows either side: none of them in the page is a jump.
        const [viewFirst, viewEnd] = visibleRange(top, viewport, rowHeight, count, 0);
        if (spread > 0 && (viewEnd <= first || viewFirst >= end)) {
            setNear(false);
            setScrollTop(top);
            if (idle.current === null) {
                idle.current = whenIdle(() => {
                    idle.current = null;
                    setNear(true);
                });
            }
            return;
        }
        setScrollTop((before) => {
            const [a, b] = visibleRange(before, viewport, rowHeight, count, overscan);
            const [c, d] = visibleRange(top, viewport, rowHeight, count, overscan);
            return a === c && b === d ? before : top;
        });
    };

    // The cells of the rows in the window, made as a row comes in (amounts formatted, dates worked
    // out) and kept while it stays; other columns are other cells. A row that leaves lets its
    // cells go: kept for every row ever shown, they outlived the collector's young generation and
    // each of its passes copied the cells of every row a flick or a jump had brought in.
    const made = useRef<{ columns: readonly Column<T>[]; first: number; rows: (T | undefined)[]; cells: ComponentChildren[][] }>({
        columns: props.columns,
        first: 0,
        rows: [],
        cells: [],
    });
    const kept = made.current;
    const windowRows: (T | undefined)[] = [];
    const windowCells: ComponentChildren[][] = [];
    for (let i = first; i < end; i++) {
        const row = props.rows.at(i);
        const was = i - kept.first;
        let cells =
            kept.columns === props.columns && was >= 0 && was < kept.rows.length && kept.rows[was] === row
                ? kept.cells[was]
                : undefined;
        if (!cells) {
            cells = props.columns.map((c, j) => (
                <div key={j} role="cell" class={c.align === 'end' ? 'vtable__cell vtable__cell--end' : 'vtable__cell'}>
                    {c.cell(row!)}
                </div>
            ));
        }
        windowRows.push(row);
        windowCells.push(cells);
    }
    made.current = { columns: props.columns, first, rows: windowRows, cells: windowCells };

    const moveTo = (index: number) => {
        const el = scroller.current;
        if (count === 0 || !el) return;
        const next = Math.max(0, Math.min(count - 1, index));
        setCurrent(next);
        const top = next * rowHeight;
        if (top < el.scrollTop) el.scrollTop = top;
        else if (top + rowHeight > el.scrollTop + el.clientHeight) el.scrollTop = top + rowHeight - el.clientHeight;
    };
    const page = Math.max(1, Math.floor(viewport / rowHeight) - 1);
    const onKeyDown = (event: KeyboardEvent) => {
        const moves: Record<string, number> = {
            ArrowDown: current + 1,
            ArrowUp: current - 1,
            PageDown: current + page,
            PageUp: current - page,
            Home: 0,
            End: count - 1,
        };
        const to = moves[event.key];
        if (to !== undefined) {
            event.preventDefault();
            moveTo(to);
        } else if (event.key === 'Enter' && current >= 0 && current < count && props.onOpen) {
            event.preventDefault();
            props.onOpen(props.rows.at(current)!);
        }
    };

    // A scroll lays out only the rows it brings in (see rowKeys), and a row's cells are made once
    // for as long as it stays in view.
    const rows: ComponentChildren[] = [];
    const opens = props.onOpen ? ' vtable__row--opens' : '';
    for (let i = first; i < end; i++) {
        rows.push(
            <div
                key={keys[i - first]}
                id={`${id}-row-${i}`}
                role="row"
                aria-rowindex={i + 2}
                aria-current={i === current ? true : undefined}
                class={`vtable__row${i === current ? ' vtable__row--current' : ''}${opens}`}
                style={{ top: `${i * rowHeight}px` }}
            >
                {windowCells[i - first]}
            </div>,
        );
    }
    // One listener for every row: the row clicked is found by its place in the list.
    const onClick = (event: MouseEvent) => {
        const row = (event.target as Element).closest?.('.vtable__spacer > [role="row"]');
        if (!row || !props.onOpen) return;
        const index = Number(row.getAttribute('aria-rowindex')) - 2;
        const clicked = index >= 0 && index < count ? props.rows.at(index) : undefined;
        if (clicked === undefined) return;
        setCurrent(index);
        props.onOpen(clicked);
    };

    return (
        <div
            class="vtable"
            role="table"
            aria-label={props.label}
            aria-rowcount={count + 1}
            style={{ '--vtable-columns': template }}
        >
            <div role="rowgroup" class="vtable__head">
                <div role="row" aria-rowindex={1} class="vtable__row vtable__row--head">
                    {props.columns.map((c, j) => (
                        <div
                            key={j}
                            role="columnheader"
                            class={`vtable__cell${c.align === 'end' ? ' vtable__cell--end' : ''}`}
                        >
                            {c.header}
                        </div>
                    ))}
                </div>
            </div>
            <div
                ref={scroller}
                role="rowgroup"
                class="vtable__body"
                tabIndex={0}
                style={{ height: `min(${props.height ?? '60vh'}, ${Math.max(count, 2) * rowHeight}px)` }}
                aria-activedescendant={current >= first && current < end ? `${id}-row-${current}` : undefined}
                onScroll={onScroll}
                onKeyDown={onKeyDown}
                onClick={props.onOpen ? onClick : undefined}
            >
                {count === 0 ? (
                    // A table holds rows only: the text that says there are none is one, of one cell.
                    <div role="row" class="vtable__empty">
                        <span role="cell">{props.empty ?? 'Nothing to show.'}</span>
                    </div>
                ) : (
                    <div class="vtable__spacer" style={{ height: `${count * rowHeight}px`, '--vtable-row': `${rowHeight}px` }}>
                        {rows}
                    </div>
                )}
            </div>
        </div>
    );
}
