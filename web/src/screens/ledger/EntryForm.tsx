// A new entry of the cash ledger: an expense or an income, its category of that side, the day
// the money moved, the amount before tax and the tax, how it was paid, the other side's
// reference and the party it involved (a supplier for an expense, a customer for an income).

import { useState } from 'preact/hooks';
import { session } from '../../session/session';
import { MoneyInput } from '../../ui/Amounts';
import { Button } from '../../ui/Button';
import { storeDay } from '../../ui/dates';
import { Field, SelectField } from '../../ui/Field';
import { StoreFormView, useStoreForm, type RefusalRules } from '../../ui/Form';
import { useLoad } from '../../ui/load';
import { checked, formatMoney } from '../../ui/money';
import { notify } from '../../ui/notices';
import type { Shop } from '../../section/shop';
import { methodName } from '../parties/PaymentForm';
import { PAYMENT_METHODS } from '../../store/parties';
import { DIRECTIONS } from './ledger_text';
import { type Direction, loadLedgerCategories, recordLedgerEntry, type SaveEntry } from '../../store/ledger';
import { listSuppliers } from '../../store/suppliers';
import { listCustomers } from '../../store/customers';

const REFUSALS: RefusalRules = [
    [/^direction must be /, 'direction'],
    [/^an amount cannot be negative|^an entry needs an amount$/, 'net'],
    [/^category '.*' not found$|^that category is for /, 'category'],
];

const METHODS = PAYMENT_METHODS.map((m) => ({ value: m, label: methodName(m) }));

interface Party {
    id: string;
    name: string;
    code: string;
}

function loadParties(shop: Shop, direction: Direction, signal: AbortSignal): Promise<Party[]> {
    return direction === 'expense' ? listSuppliers(shop, false, '', signal) : listCustomers(shop, false, '', signal);
}

export function EntryForm(props: { shop: Shop; direction: Direction; onDone: () => void; onCancel: () => void }) {
    const { shop } = props;
    const [direction, setDirection] = useState<Direction>(props.direction);
    const [category, setCategory] = useState('');
    const [day, setDay] = useState(storeDay());
    const [net, setNet] = useState<bigint | null>(null);
    const [tax, setTax] = useState<bigint | null>(null);
    const [unreadable, setUnreadable] = useState<Record<string, string | null>>({});
    const [method, setMethod] = useState('cash');
    const [reference, setReference] = useState('');
    const [description, setDescription] = useState('');
    const [party, setParty] = useState('');
    const categories = useLoad(
        (signal) => loadLedgerCategories(shop, direction, signal),
        [direction],
    );
    const parties = useLoad((signal) => loadParties(shop, direction, signal), [direction]);
    const form = useStoreForm(REFUSALS);
    const amount = (field: 'net' | 'tax', set: (v: bigint | null) => void) => (value: bigint | null, why: string | null) => {
        form.clear(field);
        set(value);
        setUnreadable((now) => ({ ...now, [field]: why }));
    };
    let gross: bigint | null = null;
    try {
        gross = net === null ? null : checked(net + (tax ?? 0n));
    } catch {
        gross = null;
    }
    const save = () =>
        form.submit(
            {
                category: category === '' ? 'choose the category' : null,
                day: day === '' ? 'give the day the money moved' : null,
                net: unreadable['net'] ?? (net === null ? 'enter the amount before tax' : gross === null ? 'the entry comes to more than the store can hold' : null),
                tax: unreadable['tax'] ?? null,
            },
            async () => {
                const body: SaveEntry = {
                    category_id: category,
                    direction,
                    entry_date: day,
                    net_minor: net!,
                    tax_minor: tax ?? 0n,
                    method,
                    reference: reference.trim() === '' ? null : reference,
                    description,
                    supplier_id: direction === 'expense' && party !== '' ? party : null,
                    customer_id: direction === 'income' && party !== '' ? party : null,
                    actor: session.value?.user.displayName ?? 'back office',
                };
                const made = await recordLedgerEntry(shop, body);
                notify(`${made.number} recorded: ${formatMoney(gross!, shop.currency)}`, 'success');
                props.onDone();
            },
        );
    const categoryChoices = [{ value: '', label: 'Choose' }, ...(categories.data ?? []).map((c) => ({ value: c.id, label: c.name }))];
    const partyChoices = [
        { value: '', label: direction === 'expense' ? 'No supplier' : 'No customer' },
        ...(parties.data ?? []).map((p) => ({ value: p.id, label: `${p.name} (${p.code})` })),
    ];
    return (
        <StoreFormView
            label="New entry"
            form={form}
            submitLabel="Save entry"
            onSubmit={() => void save()}
            actions={
                <Button kind="quiet" onClick={props.onCancel}>
                    Close
                </Button>
            }
        >
            <SelectField
                label="Direction"
                value={direction}
                choices={DIRECTIONS}
                onChange={(v) => {
                    form.clear('direction');
                    setDirection(v as Direction);
                    setCategory('');
                    setParty('');
                }}
                error={form.error('direction')}
            />
            <SelectField
                label="Category"
                value={category}
                choices={categoryChoices}
                onChange={form.edits('category', setCategory)}
                error={form.error('category') ?? categories.error}
            />
            <Field
                label="Date"
                type="date"
                value={day}
                onInput={form.edits('day', setDay)}
                error={form.error('day')}
                hint="the day the money moved"
            />
            <MoneyInput label="Net amount" currency={shop.currency} value={net} onValue={amount('net', setNet)} error={form.error('net')} hint="before tax" />
            <MoneyInput label="Tax" currency={shop.currency} value={tax} onValue={amount('tax', setTax)} error={form.error('tax')} hint="the VAT on it, if any" />
            <p class="field__hint" aria-label="Gross amount">
                Gross {gross === null ? '' : formatMoney(gross, shop.currency)}
            </p>
            <SelectField label="Method" value={method} choices={METHODS} onChange={setMethod} />
            <Field label="Reference" value={reference} onInput={setReference} hint="the other side's invoice or receipt number" />
            <Field label="Description" value={description} onInput={setDescription} />
            <SelectField
                label={direction === 'expense' ? 'Supplier' : 'Customer'}
                value={party}
                choices={partyChoices}
                onChange={setParty}
                error={parties.error}
            />
        </StoreFormView>
    );
}
