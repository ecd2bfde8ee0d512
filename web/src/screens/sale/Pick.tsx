// Goods without a code, under the scan field: the categories as tiles and the items of the one
// chosen, a search by name or SKU, and the keypad for a line's quantity, each behind its tab.

import type { ComponentChildren } from 'preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { CatalogueIndex } from '../../pricing/catalogue';
import type { CatalogueItem } from '../../pricing/feed';
import { Button } from '../../ui/Button';
import { formatMoney } from '../../ui/money';

export type Tab = 'categories' | 'search' | 'keypad';

const TABS: { id: Tab; label: string; key?: string }[] = [
    { id: 'categories', label: 'Categories' },
    { id: 'search', label: 'Search', key: 'F2' },
    { id: 'keypad', label: 'Keypad' },
];

function ItemTiles(props: { items: readonly CatalogueItem[]; currency: string; onPick: (item: CatalogueItem) => void }) {
    return (
        <div class="tiles" role="list" aria-label="Items found">
            {props.items.map((item) => (
                <button type="button" role="listitem" key={item.id} class="tile" onClick={() => props.onPick(item)}>
                    <span class="tile__name">{item.name}</span>
                    <span class="money">{formatMoney(item.unit_price_minor, props.currency)}</span>
                </button>
            ))}
        </div>
    );
}

// The tab is the screen's, so its keys can open the search (F2) and leave it (Esc); `asked`
// counts the times the search was asked for, each of which gives its field the focus.
export function Pick(props: {
    index: CatalogueIndex | null;
    currency: string;
    onPick: (item: CatalogueItem) => void;
    keypad: ComponentChildren;
    tab: Tab;
    onTab: (tab: Tab) => void;
    asked: number;
}) {
    const { tab } = props;
    const setTab = props.onTab;
    const [text, setText] = useState('');
    const [category, setCategory] = useState<string | null>(null);
    const index = props.index;
    const searchRef = useRef<HTMLInputElement>(null);
    useEffect(() => {
        if (tab === 'search') searchRef.current?.focus();
        else setText('');
    }, [tab, props.asked]);
    const categories = useMemo(() => {
        if (!index) return [];
        const seen = new Set<string>();
        for (const item of index.feed.items) if (item.category) seen.add(item.category);
        return [...seen].sort();
    }, [index]);
    const found = !index ? [] : text.trim() ? index.search(text, 24) : [];
    const inCategory = index && category ? index.inCategory(category).slice(0, 48) : [];
    const pick = (item: CatalogueItem) => {
        setText('');
        props.onPick(item);
    };
    return (
        <section class="pick" aria-label="Items without a code">
            <div class="tabs" role="tablist" aria-label="Work">
                {TABS.map((t) => (
                    <button
                        type="button"
                        role="tab"
                        key={t.id}
                        id={`sale-tab-${t.id}`}
                        class="tab"
                        aria-selected={tab === t.id}
                        aria-controls={`sale-panel-${t.id}`}
                        onClick={() => setTab(t.id)}
                    >
                        {t.label}
                        {t.key && (
                            <kbd class="button__key" aria-hidden="true">
                                {t.key}
                            </kbd>
                        )}
                    </button>
                ))}
            </div>
            <div class="pick__panel panel--scroll" role="tabpanel" id={`sale-panel-${tab}`} aria-labelledby={`sale-tab-${tab}`}>
                {tab === 'categories' &&
                    (category ? (
                        <>
                            <div class="pick__crumb">
                                <Button size="small" onClick={() => setCategory(null)}>
                                    All categories
                                </Button>
                                <h2 class="pick__title">{category}</h2>
                            </div>
                            <ItemTiles items={inCategory} currency={props.currency} onPick={pick} />
                        </>
                    ) : categories.length > 0 ? (
                        <div class="tiles" role="group" aria-label="Categories">
                            {categories.map((c) => (
                                <button type="button" key={c} class="tile tile--category" onClick={() => setCategory(c)}>
                                    <span class="tile__name">{c}</span>
                                </button>
                            ))}
                        </div>
                    ) : (
                        // A catalogue without categories: its first items, the rest by the search.
                        <ItemTiles items={index ? index.feed.items.slice(0, 48) : []} currency={props.currency} onPick={pick} />
                    ))}
                {tab === 'search' && (
                    <>
                        <div class="field">
                            <label for="sale-search">Search items</label>
                            <input
                                id="sale-search"
                                ref={searchRef}
                                type="search"
                                value={text}
                                autoComplete="off"
                                spellcheck={false}
                                onInput={(e) => setText((e.currentTarget as HTMLInputElement).value)}
                                onKeyDown={(e) => {
                                    if (e.key === 'Enter' && found[0]) {
                                        e.preventDefault();
                                        pick(found[0]);
                                    }
                                }}
                            />
                        </div>
                        <ItemTiles items={found} currency={props.currency} onPick={pick} />
                    </>
                )}
                {tab === 'keypad' && props.keypad}
            </div>
        </section>
    );
}
