// The item form: a new item with its first price, or a kept item's details; retiring and
// bringing back a kept item. The store's refusals are shown on the field they name.

import { useState } from 'preact/hooks';
import { Button } from '../../ui/Button';
import { DangerButton } from '../../ui/DangerButton';
import { CheckField, Field, SelectField, type Choice } from '../../ui/Field';
import { StoreFormView, useStoreForm } from '../../ui/Form';
import { MoneyInput, QuantityInput } from '../../ui/Amounts';
import { notify } from '../../ui/notices';
import { act } from '../../ui/load';
import { checkDraft, draftOf, itemRefusals, saveBody, type ItemDraft } from './item_draft';
import { categoryChoices } from '../../section/lookups';
import { refreshTillCatalogue, type Shop } from '../../section/shop';
import { ratePercent } from './TaxClasses';
import { type CategoryView, createItem, type ItemListing, retireItem, type TaxClassListing, UNITS, updateItem } from '../../store/items';

const CEILINGS: Choice[] = [
    { value: '', label: 'No ceiling' },
    { value: 'gazetted', label: 'Gazetted price' },
    { value: 'mrp', label: 'MRP' },
];

export function taxClassChoices(classes: readonly TaxClassListing[]): Choice[] {
    return classes.map((t) => ({
        value: t.code,
        label: `${t.code} — ${t.description || t.treatment || ''} (${t.rate_bps === null ? 'no rate today' : ratePercent(t.rate_bps)})`,
    }));
}

export interface ItemFormProps {
    shop: Shop;
    item: ItemListing | null;
    taxClasses: readonly TaxClassListing[];
    categories: readonly CategoryView[];
    onSaved: (id: string, sku: string) => void;
    onToggled: () => void;
}

export function ItemForm(props: ItemFormProps) {
    const { shop, item } = props;
    const creating = item === null;
    const [d, setD] = useState<ItemDraft>(() => draftOf(item, props.taxClasses[0]?.code ?? ''));
    const form = useStoreForm(itemRefusals(d, creating));
    const set = (field: keyof ItemDraft, value: ItemDraft[keyof ItemDraft]) => {
        form.clear(field);
        setD((now) => ({ ...now, [field]: value }));
    };
    const amount = (field: 'price' | 'ceiling' | 'reorderLevel' | 'reorderQty') => (value: bigint | null, why: string | null) => {
        form.clear(field);
        setD((now) => ({ ...now, [field]: value, unreadable: { ...now.unreadable, [field]: why } }));
    };

    const save = () =>
        form.submit(checkDraft(d, creating), async () => {
            const body = saveBody(d, item);
            if (creating) {
                const made = await createItem(shop, body);
                notify(`${made.sku} is in the catalogue`, 'success');
                refreshTillCatalogue(shop);
                props.onSaved(made.id, made.sku);
            } else {
                await updateItem(shop, item.id, body);
                notify(`${body.sku} saved`, 'success');
                refreshTillCatalogue(shop);
                props.onSaved(item.id, body.sku);
            }
        });

    const toggle = async () => {
        if (!item) return;
        const done = await act(async () => {
            const r = await retireItem(shop, item.id);
            return r.active ? `${item.sku} is back in the catalogue` : `${item.sku} is retired`;
        });
        if (!done) return;
        refreshTillCatalogue(shop);
        props.onToggled();
    };

    const categories = categoryChoices(
        props.categories.filter((c) => c.active || c.code === d.category),
        [{ value: '', label: 'No category' }],
    );
    const taxClasses = taxClassChoices(props.taxClasses);
    if (!taxClasses.some((c) => c.value === d.taxClass)) taxClasses.unshift({ value: d.taxClass, label: d.taxClass || 'Choose' });

    return (
        <StoreFormView
            label={creating ? 'New item' : `Item ${item.sku}`}
            form={form}
            submitLabel="Save item"
            onSubmit={() => void save()}
            actions={
                item &&
                (item.active ? (
                    <DangerButton
                        question={{
                            title: 'Retire item',
                            message: `${item.name} leaves the till's catalogue. Its prices, barcodes and history stay, and it can be brought back.`,
                            confirmLabel: 'Retire item',
                        }}
                        onConfirmed={toggle}
                    >
                        Retire item
                    </DangerButton>
                ) : (
                    <Button onClick={() => void toggle()}>Bring item back</Button>
                ))
            }
        >
            <Field label="SKU" mono value={d.sku} onInput={(v) => set('sku', v)} error={form.error('sku')} autoFocus={creating} />
            <Field label="Name" value={d.name} onInput={(v) => set('name', v)} error={form.error('name')} />
            <Field
                label="Barcodes"
                mono
                value={d.barcodes}
                onInput={(v) => set('barcodes', v)}
                error={form.error('barcodes')}
                hint="the codes scanned, apart by spaces"
            />
            <Field
                label="Short code"
                mono
                value={d.shortCode}
                onInput={(v) => set('shortCode', v)}
                error={form.error('shortCode')}
                hint="keyed at the till, up to 5 characters"
            />
            <SelectField label="Category" value={d.category} choices={categories} onChange={(v) => set('category', v)} error={form.error('category')} />
            <SelectField label="Tax class" value={d.taxClass} choices={taxClasses} onChange={(v) => set('taxClass', v)} error={form.error('taxClass')} />
            <SelectField
                label="Unit"
                value={d.uom}
                choices={UNITS.map((u) => ({ value: u, label: u }))}
                onChange={(v) => set('uom', v)}
                error={form.error('uom')}
            />
            {creating && (
                <MoneyInput label="Price" currency={shop.currency} value={d.price} onValue={amount('price')} error={form.error('price')} />
            )}
            <SelectField label="Ceiling" value={d.ceilingKind} choices={CEILINGS} onChange={(v) => set('ceilingKind', v)} />
            {d.ceilingKind !== '' && (
                <MoneyInput
                    label="Ceiling amount"
                    currency={shop.currency}
                    value={d.ceiling}
                    onValue={amount('ceiling')}
                    error={form.error('ceiling')}
                />
            )}
            <QuantityInput label="Reorder level" value={d.reorderLevel} onValue={amount('reorderLevel')} error={form.error('reorderLevel')} />
            <QuantityInput label="Reorder quantity" value={d.reorderQty} onValue={amount('reorderQty')} error={form.error('reorderQty')} />
            <CheckField label="Age-restricted" checked={d.ageRestricted} onChange={(v) => set('ageRestricted', v)} />
        </StoreFormView>
    );
}
