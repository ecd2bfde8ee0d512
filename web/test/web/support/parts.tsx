// The shared back-office parts on their own in a real page, for the browser tests of what only a
// real browser does: layout and scrolling, typing into fields, a form's refusals.

import { render } from 'preact';
import { useState } from 'preact/hooks';
import { StoreError } from '../../../src/store/api';
import { JsonRows } from '../../../src/store/rows';
import { MoneyInput, PercentInput, QuantityInput } from '../../../src/ui/Amounts';
import { Field } from '../../../src/ui/Field';
import { StoreFormView, useStoreForm, type RefusalRules } from '../../../src/ui/Form';
import { StoreTable } from '../../../src/ui/StoreTable';
import { VirtualTable, type Column } from '../../../src/ui/VirtualTable';

interface Row {
    n: number;
    name: string;
}

const COLUMNS: Column<Row>[] = [
    { header: 'Number', width: '8rem', cell: (r) => String(r.n) },
    { header: 'Name', cell: (r) => r.name },
];

const seen = (window as unknown as { seen: Record<string, unknown> }).seen = {} as Record<string, unknown>;

// The parts alone in the page: the till's own screens are taken out, so none of them takes the
// focus from a field being typed into.
function place(): HTMLElement {
    document.getElementById('app')?.remove();
    document.getElementById('parts')?.remove();
    const el = document.createElement('div');
    el.id = 'parts';
    document.body.prepend(el);
    return el;
}

function table(count: number, name: string, into: HTMLElement): void {
    const rows = Array.from({ length: count }, (_, n) => ({ n, name: `${name} ${n}` }));
    render(<VirtualTable label="Rows" rows={rows} columns={COLUMNS} height="400px" onOpen={(r) => (seen['opened'] = r.n)} />, into);
}

export function mountTable(count: number): void {
    table(count, 'Row', place());
}

// Other rows in the same table, as another search gives.
export function renameRows(count: number, name: string): void {
    table(count, name, document.getElementById('parts')!);
}

// A long answer as the store sends one, shown while the rest of it is still arriving: a piece
// every few milliseconds.
export function mountAnswer(count: number, cut: boolean): void {
    const text = `[${Array.from({ length: count }, (_, n) => `{"n":${n},"name":"Row ${n}"}`).join(',')}${cut ? ',{"n":' : ']'}`;
    const bytes = new TextEncoder().encode(text);
    const rows = new JsonRows<Row>();
    let at = 0;
    const more = () => {
        rows.append(bytes.subarray(at, at + 16384));
        at += 16384;
        if (at < bytes.length) setTimeout(more, 5);
        else rows.end();
    };
    more();
    render(<StoreTable label="Rows" loaded={{ data: rows, error: null, loading: false }} columns={COLUMNS} height="400px" empty="none" />, place());
}

function Inputs() {
    const [money, setMoney] = useState<bigint | null>(null);
    const [qty, setQty] = useState<bigint | null>(1500n);
    const [bps, setBps] = useState<bigint | null>(null);
    seen['values'] = { money: money?.toString() ?? null, qty: qty?.toString() ?? null, bps: bps?.toString() ?? null };
    return (
        <>
            <MoneyInput label="Price" currency="MUR" value={money} onValue={setMoney} />
            <QuantityInput label="Counted quantity" value={qty} onValue={setQty} />
            <PercentInput label="Percent off" value={bps} onValue={setBps} />
            <button type="button" onClick={() => setQty(2000n)}>
                Two
            </button>
        </>
    );
}

export function mountInputs(): void {
    render(<Inputs />, place());
}

const RULES: RefusalRules = [[/^an item needs a SKU$/, 'sku']];

function RefusingForm(props: { answer: string }) {
    const form = useStoreForm(RULES);
    const [sku, setSku] = useState('');
    const [name, setName] = useState('');
    return (
        <StoreFormView
            label="Refusing form"
            form={form}
            submitLabel="Save"
            onSubmit={() =>
                void form.submit({ name: name === '' ? 'enter a name' : null }, async () => {
                    throw new StoreError('store', props.answer, 400, 'bad_request');
                })
            }
        >
            <Field label="SKU" value={sku} onInput={(v) => (form.clear('sku'), setSku(v))} error={form.error('sku')} />
            <Field label="Name" value={name} onInput={setName} error={form.error('name')} />
        </StoreFormView>
    );
}

export function mountForm(answer: string): void {
    render(<RefusingForm answer={answer} />, place());
}
