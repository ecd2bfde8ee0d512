// Stock movements: a batch of goods in, transfers, adjustments and write-offs, one line an item,
// recorded by the store all together or not at all.

import { useRef, useState } from 'preact/hooks';
import { Field, SelectField } from '../../ui/Field';
import { StoreFormView, useStoreForm, type StoreForm } from '../../ui/Form';
import { MoneyInput, QuantityInput } from '../../ui/Amounts';
import { notify } from '../../ui/notices';
import { batchKind, BATCH_KINDS, batchMovements, batchProblems, BATCH_REFUSALS, type BatchLine } from './batch';
import { BackOfficeFrame } from '../../section/Frame';
import { ScanField } from '../../section/ScanField';
import { SheetLine } from '../../section/SheetLine';
import type { Shop } from '../../section/shop';
import { recordMovements } from '../../store/stock';

const KIND_CHOICES = BATCH_KINDS.map((k) => ({ value: k.value, label: k.label }));

function Line(props: { shop: Shop; line: BatchLine; form: StoreForm; change: (patch: Partial<BatchLine>) => void; remove: () => void }) {
    const { line, form, change } = props;
    const k = batchKind(line.kind);
    const amount = (field: 'qty' | 'cost') => (value: bigint | null, why: string | null) => {
        form.clear(`${field}:${line.id}`);
        change({ [field]: value, unreadable: { ...line.unreadable, [field]: why } });
    };
    return (
        <SheetLine sku={line.sku} name={line.name} refused={form.error(`sku:${line.sku}`)} onRemove={props.remove}>
            <SelectField label="Movement" value={line.kind} choices={KIND_CHOICES} onChange={(v) => change({ kind: v })} />
            <QuantityInput label="Quantity" value={line.qty} onValue={amount('qty')} error={form.error(`qty:${line.id}`)} hint={line.uom} />
            {k.cost && (
                <MoneyInput label="Unit cost" currency={props.shop.currency} value={line.cost} onValue={amount('cost')} error={form.error(`cost:${line.id}`)} />
            )}
            <Field
                label="Reason"
                value={line.reason}
                onInput={(v) => {
                    form.clear(`reason:${line.id}`);
                    change({ reason: v });
                }}
                error={form.error(`reason:${line.id}`)}
                hint={k.reason ? undefined : 'may be left empty'}
            />
        </SheetLine>
    );
}

function BatchPage(props: { shop: Shop }) {
    const { shop } = props;
    const [lines, setLines] = useState<BatchLine[]>([]);
    const next = useRef(1);
    const [reference, setReference] = useState('');
    const form = useStoreForm(BATCH_REFUSALS);
    const record = () =>
        form.submit(batchProblems(lines), async () => {
            const movements = batchMovements(lines, reference);
            const r = await recordMovements(shop, movements);
            notify(`${r.recorded} movement${r.recorded === 1 ? '' : 's'} recorded`, 'success');
            setLines([]);
            setReference('');
        });
    return (
        <>
            <ScanField
                shop={shop}
                autoFocus
                onItem={(item) => {
                    const id = next.current++;
                    setLines((now) => [
                        ...now,
                        { id, sku: item.sku, name: item.name, uom: item.uom, kind: 'goods_receipt', qty: item.qtyMilli ?? null, cost: null, reason: '', unreadable: {} },
                    ]);
                }}
            />
            <StoreFormView label="Movements" form={form} submitLabel="Record movements" onSubmit={() => void record()}>
                <Field label="Reference" value={reference} onInput={setReference} hint="a delivery note or transfer number, on every line" />
                {lines.length === 0 ? (
                    <p class="note">Scan or type the items that moved.</p>
                ) : (
                    lines.map((line) => (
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
            </StoreFormView>
        </>
    );
}

export function StockBatchScreen() {
    return (
        <BackOfficeFrame title="Stock movements" page="stock-batch">
            {(shop) => <BatchPage shop={shop} />}
        </BackOfficeFrame>
    );
}
