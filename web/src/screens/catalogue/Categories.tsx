// Categories: the list (retired ones on demand), a new category, renaming and re-ordering one,
// retiring it or bringing it back.

import { useState } from 'preact/hooks';
import { WholeInput } from '../../ui/Amounts';
import { Button } from '../../ui/Button';
import { DangerButton } from '../../ui/DangerButton';
import { Field } from '../../ui/Field';
import { StoreFormView, useStoreForm, type RefusalRules } from '../../ui/Form';
import { act } from '../../ui/load';
import { notify } from '../../ui/notices';
import { loadCategories, retireCategory, saveCategory } from '../../store/items';
import { recordsPage, type RecordFormProps } from '../../section/RecordsPage';
import { refreshTillCatalogue } from '../../section/shop';
import type { CategoryView } from '../../store/items';

const REFUSALS: RefusalRules = [
    [/^a category needs a short code|^a category coded .* already exists$/, 'code'],
    [/^a category needs a name$/, 'name'],
];

const INT32 = 2n ** 31n;

function CategoryForm(props: RecordFormProps<CategoryView>) {
    const { shop, record: category } = props;
    const [code, setCode] = useState(category?.code ?? '');
    const [name, setName] = useState(category?.name ?? '');
    const [order, setOrder] = useState<bigint | null>(category ? BigInt(category.sort_order) : null);
    const [unreadable, setUnreadable] = useState<string | null>(null);
    const form = useStoreForm(REFUSALS);
    const done = () => {
        refreshTillCatalogue(shop);
        props.onDone();
    };
    const save = () =>
        form.submit(
            { order: unreadable ?? (order !== null && (order < -INT32 || order >= INT32) ? 'the order is too large' : null) },
            async () => {
                const body = { code, name, sort_order: Number(order ?? 0n) };
                const saved = await saveCategory(shop, category?.id ?? null, body);
                notify(`${saved.code} — ${saved.name} saved`, 'success');
                done();
            },
        );
    const toggle = async () => {
        if (!category) return;
        const ok = await act(async () => {
            const now = await retireCategory(shop, category.id);
            return now.active ? `${now.code} is back` : `${now.code} is retired`;
        });
        if (ok) done();
    };
    return (
        <StoreFormView
            label={category ? `Category ${category.code}` : 'New category'}
            form={form}
            submitLabel="Save category"
            onSubmit={() => void save()}
            actions={
                <>
                    {category &&
                        (category.active ? (
                            <DangerButton
                                question={{
                                    title: 'Retire category',
                                    message: `${category.name} leaves the lists; its ${category.items} items keep it and the till stops showing it.`,
                                    confirmLabel: 'Retire category',
                                }}
                                onConfirmed={toggle}
                            >
                                Retire category
                            </DangerButton>
                        ) : (
                            <Button onClick={() => void toggle()}>Bring category back</Button>
                        ))}
                    <Button kind="quiet" onClick={props.onCancel}>
                        Close
                    </Button>
                </>
            }
        >
            <Field
                label="Code"
                mono
                value={code}
                onInput={(v) => {
                    form.clear('code');
                    setCode(v);
                }}
                error={form.error('code')}
                autoFocus
            />
            <Field
                label="Name"
                value={name}
                onInput={(v) => {
                    form.clear('name');
                    setName(v);
                }}
                error={form.error('name')}
            />
            <WholeInput
                label="Sort order"
                allowNegative
                value={order}
                onValue={(v, why) => {
                    form.clear('order');
                    setOrder(v);
                    setUnreadable(why);
                }}
                error={form.error('order')}
                hint="lower first; equal ones by name"
            />
        </StoreFormView>
    );
}

export const CategoriesScreen = recordsPage<CategoryView>({
    title: 'Categories',
    page: 'categories',
    label: 'Categories',
    newLabel: 'New category',
    retiredLabel: 'Show retired categories',
    load: loadCategories,
    columns: () => [
        { header: 'Code', width: '10rem', cell: (c) => <span class="mono">{c.code}</span> },
        { header: 'Name', width: '2fr', cell: (c) => c.name },
        { header: 'Order', width: '6rem', align: 'end', cell: (c) => String(c.sort_order) },
        { header: 'Items', width: '6rem', align: 'end', cell: (c) => String(c.items) },
        { header: 'State', width: '8rem', cell: (c) => (c.active ? '' : <span class="tag tag--muted">Retired</span>) },
    ],
    empty: 'No categories yet.',
    Form: CategoryForm,
});
