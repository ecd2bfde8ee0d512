// Suppliers: the list searched by name or code, retired ones on demand; a new supplier or a kept
// one in the form above the list, with its registrations and payment terms; the account from the
// form, where a payment to the supplier may name the delivery it settles.

import { useState } from 'preact/hooks';
import { WholeInput } from '../../ui/Amounts';
import { formatInstant } from '../../ui/dates';
import { Field } from '../../ui/Field';
import { StoreFormView, useStoreForm, type RefusalRules } from '../../ui/Form';
import { formatMoney } from '../../ui/money';
import { notify } from '../../ui/notices';
import { recordsPage, type RecordFormProps } from '../../section/RecordsPage';
import { loadPurchases } from '../../store/purchases';
import { accountScreen } from './Account';
import { blankToNull, PartyActions, RetiredTag } from './party';
import type { SaveSupplier, SupplierRow } from '../../store/parties';
import { listSuppliers, paySupplierAccount, saveSupplier, supplierStatement } from '../../store/suppliers';

const INT32_MAX = 2n ** 31n - 1n;

interface Draft {
    code: string;
    name: string;
    brn: string;
    tan: string;
    phone: string;
    email: string;
    address: string;
    terms: bigint | null;
}

function draftOf(s: SupplierRow | null): Draft {
    return {
        code: s?.code ?? '',
        name: s?.name ?? '',
        brn: s?.brn ?? '',
        tan: s?.tan ?? '',
        phone: s?.phone ?? '',
        email: s?.email ?? '',
        address: s?.address ?? '',
        terms: BigInt(s?.payment_terms_days ?? 0),
    };
}

function supplierBody(d: Draft): SaveSupplier {
    return {
        code: d.code,
        name: d.name,
        brn: blankToNull(d.brn),
        tan: blankToNull(d.tan),
        phone: blankToNull(d.phone),
        email: blankToNull(d.email),
        address: d.address,
        payment_terms_days: Number(d.terms ?? 0n),
    };
}

// The store's one text for a blank code or name goes on whichever of the two is blank.
function refusals(d: Draft): RefusalRules {
    return [
        [/^a supplier needs a code and a name$/, () => (d.code.trim() === '' ? 'code' : 'name')],
        [/^a supplier with the code .* already exists$|^another supplier already has that code$/, 'code'],
    ];
}

function SupplierForm(props: RecordFormProps<SupplierRow>) {
    const { shop, record: supplier } = props;
    const [d, setD] = useState<Draft>(() => draftOf(supplier));
    const [unreadable, setUnreadable] = useState<string | null>(null);
    const form = useStoreForm(refusals(d));
    const set = (field: keyof Draft) => (value: string) => {
        form.clear(field);
        setD((now) => ({ ...now, [field]: value }));
    };
    const save = () =>
        form.submit({ terms: unreadable ?? (d.terms !== null && d.terms > INT32_MAX ? 'that is too many days' : null) }, async () => {
            const body = supplierBody(d);
            await saveSupplier(shop, supplier?.id ?? null, body);
            notify(`${body.name.trim()} saved`, 'success');
            props.onDone();
        });
    return (
        <StoreFormView
            label={supplier ? `Supplier ${supplier.code}` : 'New supplier'}
            form={form}
            submitLabel="Save supplier"
            onSubmit={() => void save()}
            actions={<PartyActions shop={shop} party={supplier} kind="supplier" keeps="Its purchases, returns and payments" onDone={props.onDone} onCancel={props.onCancel} />}
        >
            <Field label="Code" mono value={d.code} onInput={set('code')} error={form.error('code')} autoFocus={!supplier} />
            <Field label="Name" value={d.name} onInput={set('name')} error={form.error('name')} />
            <Field label="BRN" mono value={d.brn} onInput={set('brn')} hint="business registration number" />
            <Field label="TAN" mono value={d.tan} onInput={set('tan')} hint="the supplier's VAT number, for input tax" />
            <Field label="Phone" type="tel" value={d.phone} onInput={set('phone')} />
            <Field label="Email" type="email" value={d.email} onInput={set('email')} />
            <Field label="Address" value={d.address} onInput={set('address')} />
            <WholeInput
                label="Payment terms (days)"
                value={d.terms}
                onValue={(v, why) => {
                    form.clear('terms');
                    setD((now) => ({ ...now, terms: v }));
                    setUnreadable(why);
                }}
                error={form.error('terms')}
                hint="from invoice to payment; 0 is on delivery"
            />
        </StoreFormView>
    );
}

export const SuppliersScreen = recordsPage<SupplierRow>({
    title: 'Suppliers',
    page: 'suppliers',
    label: 'Suppliers',
    newLabel: 'New supplier',
    retiredLabel: 'Show retired suppliers',
    search: { label: 'Search suppliers', hint: 'name or code' },
    load: (shop, retired, signal, search) =>
        listSuppliers(shop, retired, search, signal),
    columns: (shop) => [
        { header: 'Code', width: '8rem', cell: (s) => <span class="mono">{s.code}</span> },
        { header: 'Name', width: '2fr', cell: (s) => s.name },
        { header: 'Phone', width: '9rem', cell: (s) => s.phone ?? '' },
        { header: 'Terms', width: '6rem', align: 'end', cell: (s) => `${s.payment_terms_days} d` },
        { header: 'Purchases', width: '7rem', align: 'end', cell: (s) => String(s.purchases) },
        { header: 'Bought', width: '9rem', align: 'end', cell: (s) => formatMoney(s.bought_minor, shop.currency) },
        { header: 'Last delivery', width: '11rem', cell: (s) => (s.last_delivery ? formatInstant(s.last_delivery) : '') },
        { header: 'State', width: '6rem', cell: (s) => <RetiredTag active={s.active} /> },
    ],
    empty: 'No suppliers found.',
    Form: SupplierForm,
});

export const SupplierAccountScreen = accountScreen({
    page: 'suppliers',
    owes: 'owed to the supplier',
    payLabel: 'Make payment',
    statement: (shop, id, signal) => supplierStatement(shop, id, signal),
    pay: (shop, id, payment) => paySupplierAccount(shop, id, payment),
    // The store lists its newest deliveries; the ones of this supplier are offered.
    settles: async (shop, id, signal) => {
        const received = await loadPurchases(shop, { status: 'received' }, signal);
        return received
            .filter((p) => p.supplier_id === id)
            .map((p) => ({ value: p.id, label: `${p.number}${p.supplier_ref ? ` (${p.supplier_ref})` : ''} — ${formatMoney(p.gross_minor, p.currency)}` }));
    },
});
