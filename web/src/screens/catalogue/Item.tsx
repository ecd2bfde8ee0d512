// One item: its form and, once it exists, its price. Opened from the item list with the item's
// id and SKU, or empty for a new item.

import { useState } from 'preact/hooks';
import { go } from '../../router';
import { useLoad } from '../../ui/load';
import { BackOfficeFrame } from '../../section/Frame';
import { ItemForm } from './ItemForm';
import { ItemPrice } from './ItemPrice';
import { loadCategories, loadItem, loadTaxClasses } from '../../store/items';
import type { Shop } from '../../section/shop';

function ItemPage(props: { shop: Shop; id: string | undefined; sku: string | undefined }) {
    const { shop, id, sku } = props;
    const [round, setRound] = useState(0);
    const reload = () => setRound((r) => r + 1);
    const lists = useLoad(
        async (signal) => {
            const [taxClasses, categories] = await Promise.all([loadTaxClasses(shop, signal), loadCategories(shop, true, signal)]);
            return { taxClasses, categories };
        },
        [],
    );
    const item = useLoad(
        (signal) => (id && sku ? loadItem(shop, id, sku, signal) : Promise.resolve(null)),
        [id, sku, round],
    );
    const problem = lists.error ?? item.error;
    if (problem) {
        return (
            <p class="error" role="alert">
                {problem}
            </p>
        );
    }
    if (!lists.data || item.loading || (id && !item.data)) return <p class="note">Loading…</p>;
    return (
        <>
            <ItemForm
                // A reloaded item is a new form: its fields show what the store now holds.
                key={`${item.data?.id ?? 'new'}-${round}`}
                shop={shop}
                item={item.data}
                taxClasses={lists.data.taxClasses}
                categories={lists.data.categories}
                onSaved={(savedId, savedSku) => {
                    if (savedId === id && savedSku === sku) reload();
                    else go('item', { id: savedId, sku: savedSku });
                }}
                onToggled={reload}
            />
            {item.data && <ItemPrice shop={shop} item={item.data} onChanged={reload} />}
        </>
    );
}

export function ItemScreen(props: { params: Record<string, string> }) {
    const { id, sku } = props.params;
    return (
        <BackOfficeFrame title={id ? `Item ${sku ?? ''}` : 'New item'} page="items">
            {(shop) => <ItemPage shop={shop} id={id} sku={sku} />}
        </BackOfficeFrame>
    );
}
