// Goods without a code: a search by name or SKU, and a grid of the items of a category.

import { useMemo, useState } from 'preact/hooks';
import type { CatalogueIndex } from '../../pricing/catalogue';
import type { CatalogueItem } from '../../pricing/feed';
import { formatMoney } from '../../ui/money';

export function Pick(props: { index: CatalogueIndex | null; currency: string; onPick: (item: CatalogueItem) => void }) {
    const [text, setText] = useState('');
    const [category, setCategory] = useState<string | null>(null);
    const index = props.index;
    const categories = useMemo(() => {
        if (!index) return [];
        const seen = new Set<string>();
        for (const item of index.feed.items) if (item.category) seen.add(item.category);
        return [...seen].sort();
    }, [index]);
    const found = !index ? [] : text.trim() ? index.search(text, 24) : category ? index.inCategory(category).slice(0, 48) : [];
    const pick = (item: CatalogueItem) => {
        setText('');
        props.onPick(item);
    };
    return (
        <section class="pick" aria-label="Items without a code">
            <div class="field">
                <label for="sale-search">Search items</label>
                <input
                    id="sale-search"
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
            {categories.length > 0 && (
                <div class="pick__categories" role="group" aria-label="Categories">
                    {categories.map((c) => (
                        <button
                            type="button"
                            key={c}
                            class={`button button--${c === category ? 'primary' : 'quiet'}`}
                            aria-pressed={c === category}
                            onClick={() => setCategory(c === category ? null : c)}
                        >
                            {c}
                        </button>
                    ))}
                </div>
            )}
            <div class="pick__grid" role="list" aria-label="Items found">
                {found.map((item) => (
                    <button type="button" role="listitem" key={item.id} class="pick__item" onClick={() => pick(item)}>
                        <span>{item.name}</span>
                        <span class="money">{formatMoney(item.unit_price_minor, props.currency)}</span>
                    </button>
                ))}
            </div>
        </section>
    );
}
