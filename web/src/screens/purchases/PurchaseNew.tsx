// A new purchase, kept by the store as a draft: the supplier, the supplier's own reference, the
// lines (found by SKU, barcode or name) with quantity, unit cost and tax, and the totals the
// store will keep. Saved, it opens as the purchase it became.

import { useRef, useState } from 'preact/hooks';
import { go } from '../../router';
import { MoneyInput, QuantityInput } from '../../ui/Amounts';
import { Field, SelectField } from '../../ui/Field';
import { StoreFormView, useStoreForm, type StoreForm } from '../../ui/Form';
import { useLoad } from '../../ui/load';
import { formatMoney } from '../../ui/money';
import { notify } from '../../ui/notices';
import { Refusal } from '../../ui/StoreTable';
import { BackOfficeFrame } from '../../section/Frame';
import type { Shop } from '../../section/shop';
import { draftProblems, draftTotals, lineTaxable, purchaseBody, purchaseRefusals, type LineDraft, type PurchaseDraft } from './draft';
import { ScanField } from '../../section/ScanField';
import { SheetLine } from '../../section/SheetLine';
import { listSuppliers } from '../../store/suppliers';
import { createPurchase } from '../../store/purchases';

function Line(props: { shop: Shop; line: LineDraft; form: StoreForm; change: (patch: Partial<LineDraft>) => void; remove: () => void }) {
    const { shop, line, form, change } = props;
    const amount = (field: 'qty' | 'cost' | 'tax') => (value: bigint | null, why: string | null) => {
        form.clear(`${field}:${line.id}`);
        change({ [field]: value, unreadable: { ...line.unreadable, [field]: why } });
    };
    const taxable = line.qty !== null && line.cost !== null ? lineTaxable(line.qty, line.cost) : null;
    return (
        <SheetLine sku={line.sku} name={line.name} refused={form.error(`sku:${line.sku}`)} onRemove={props.remove}>
            <QuantityInput label="Quantity" value={line.qty} onValue={amount('qty')} error={form.error(`qty:${line.id}`)} hint={line.uom} />
            <MoneyInput label="Unit cost" currency={shop.currency} value={line.cost} onValue={amount('cost')} error={form.error(`cost:${line.id}`)} />
            <MoneyInput label="Tax" currency={shop.currency} value={line.tax} onValue={amount('tax')} error={form.error(`tax:${line.id}`)} hint="as the supplier charged it" />
            <p class="sheet__amount" aria-label={`Amount of ${line.sku}`}>
                {taxable === null ? '' : formatMoney(taxable + (line.tax ?? 0n), shop.currency)}
            </p>
        </SheetLine>
    );
}

function NewPurchase(props: { shop: Shop }) {
    const { shop } = props;
    const suppliers = useLoad((signal) => listSuppliers(shop, false, '', signal), []);
    const [d, setD] = useState<PurchaseDraft>({ supplierId: '', supplierRef: '', notes: '', lines: [] });
    const next = useRef(1);
    const form = useStoreForm(purchaseRefusals(d.lines));
    const setLines = (change: (lines: LineDraft[]) => LineDraft[]) => setD((now) => ({ ...now, lines: change(now.lines) }));
    const save = () =>
        form.submit(draftProblems(d), async () => {
            const made = await createPurchase(shop, purchaseBody(d));
            notify(`Purchase ${made.number} kept as a draft`, 'success');
            go('purchase', { id: made.id });
        });
    const totals = draftTotals(d.lines);
    const money = (minor: bigint) => formatMoney(minor, shop.currency);
    const choices = [{ value: '', label: 'Choose the supplier' }, ...(suppliers.data ?? []).map((s) => ({ value: s.id, label: `${s.name} (${s.code})` }))];
    return (
        <>
            <Refusal text={suppliers.error} />
            <ScanField
                shop={shop}
                label="Find an item"
                hint="a SKU, a barcode or part of the name, then Enter"
                byName
                onItem={(item) => {
                    const id = next.current++;
                    setLines((now) => [...now, { id, sku: item.sku, name: item.name, uom: item.uom, qty: item.qtyMilli ?? null, cost: null, tax: null, unreadable: {} }]);
                }}
            />
            <StoreFormView label="New purchase" form={form} submitLabel="Save purchase" onSubmit={() => void save()}>
                <SelectField
                    label="Supplier"
                    value={d.supplierId}
                    choices={choices}
                    onChange={(v) => {
                        form.clear('supplier');
                        setD((now) => ({ ...now, supplierId: v }));
                    }}
                    error={form.error('supplier')}
                />
                <Field
                    label="Supplier's reference"
                    value={d.supplierRef}
                    onInput={(v) => setD((now) => ({ ...now, supplierRef: v }))}
                    hint="the supplier's invoice or delivery note number"
                />
                <Field label="Notes" value={d.notes} onInput={(v) => setD((now) => ({ ...now, notes: v }))} />
                <div class="sheet__review">
                    {d.lines.length === 0 ? (
                        <p class="note">Find the items that were bought.</p>
                    ) : (
                        d.lines.map((line) => (
                            <Line
                                key={line.id}
                                shop={shop}
                                line={line}
                                form={form}
                                change={(patch) => setLines((now) => now.map((l) => (l.id === line.id ? { ...l, ...patch } : l)))}
                                remove={() => setLines((now) => now.filter((l) => l.id !== line.id))}
                            />
                        ))
                    )}
                    <dl class="backoffice__summary" aria-label="Totals">
                        <dt>Before tax</dt>
                        <dd>{money(totals.taxable)}</dd>
                        <dt>Tax</dt>
                        <dd>{money(totals.tax)}</dd>
                        <dt>Total</dt>
                        <dd aria-label="Total">{money(totals.gross)}</dd>
                    </dl>
                </div>
            </StoreFormView>
        </>
    );
}

export function PurchaseNewScreen() {
    return (
        <BackOfficeFrame title="New purchase" page="purchases">
            {(shop) => <NewPurchase shop={shop} />}
        </BackOfficeFrame>
    );
}
