// Customers: the list searched as the store searches it (name, code, phone), retired ones on
// demand; a new customer or a kept one in the form above the list, with what the revenue
// authority's invoice asks of a buyer and the credit limit; the account from the form.

import { useState } from 'preact/hooks';
import { MoneyInput } from '../../ui/Amounts';
import { formatInstant } from '../../ui/dates';
import { Field, SelectField } from '../../ui/Field';
import { StoreFormView, useStoreForm, type RefusalRules } from '../../ui/Form';
import { formatMoney } from '../../ui/money';
import { notify } from '../../ui/notices';
import { recordsPage, type RecordFormProps } from '../../section/RecordsPage';
import type { Shop } from '../../section/shop';
import { accountScreen } from './Account';
import { blankToNull, PartyActions, RetiredTag } from './party';
import type { CustomerRow, SaveCustomer } from '../../store/parties';
import { customerStatement, listCustomers, payCustomerAccount, saveCustomer } from '../../store/customers';

const REFUSALS: RefusalRules = [
    [/^a customer needs a name$/, 'name'],
    [/^a customer needs a code$|^a customer with the code .* already exists$|^another customer already has that code$/, 'code'],
    [/^a VAT-registered customer must have a TAN/, 'tan'],
    [/^buyer type must be /, 'buyerType'],
];

const BUYER_TYPES = [
    { value: 'NVTR', label: 'Not VAT registered' },
    { value: 'VATR', label: 'VAT registered' },
];

interface Draft {
    code: string;
    name: string;
    buyerType: string;
    tan: string;
    brn: string;
    nic: string;
    phone: string;
    email: string;
    address: string;
    limit: bigint | null;
}

function draftOf(c: CustomerRow | null): Draft {
    return {
        code: c?.code ?? '',
        name: c?.name ?? '',
        buyerType: c?.buyer_type ?? 'NVTR',
        tan: c?.tan ?? '',
        brn: c?.brn ?? '',
        nic: c?.nic ?? '',
        phone: c?.phone ?? '',
        email: c?.email ?? '',
        address: c?.address ?? '',
        limit: c ? c.credit_limit_minor : 0n,
    };
}

function customerBody(d: Draft): SaveCustomer {
    return {
        code: d.code,
        name: d.name,
        buyer_type: d.buyerType,
        tan: blankToNull(d.tan),
        brn: blankToNull(d.brn),
        nic: blankToNull(d.nic),
        phone: blankToNull(d.phone),
        email: blankToNull(d.email),
        address: d.address,
        credit_limit_minor: d.limit ?? 0n,
    };
}

function CustomerForm(props: RecordFormProps<CustomerRow>) {
    const { shop, record: customer } = props;
    const [d, setD] = useState<Draft>(() => draftOf(customer));
    const [unreadable, setUnreadable] = useState<string | null>(null);
    const form = useStoreForm(REFUSALS);
    const set = (field: keyof Draft) => (value: string) => {
        form.clear(field);
        setD((now) => ({ ...now, [field]: value }));
    };
    const save = () =>
        form.submit({ limit: unreadable }, async () => {
            const body = customerBody(d);
            await saveCustomer(shop, customer?.id ?? null, body);
            notify(`${body.name.trim()} saved`, 'success');
            props.onDone();
        });
    return (
        <StoreFormView
            label={customer ? `Customer ${customer.code}` : 'New customer'}
            form={form}
            submitLabel="Save customer"
            onSubmit={() => void save()}
            actions={<PartyActions shop={shop} party={customer} kind="customer" keeps="The account, its bills and payments" onDone={props.onDone} onCancel={props.onCancel} />}
        >
            <Field label="Code" mono value={d.code} onInput={set('code')} error={form.error('code')} autoFocus={!customer} />
            <Field label="Name" value={d.name} onInput={set('name')} error={form.error('name')} />
            <SelectField label="Buyer type" value={d.buyerType} choices={BUYER_TYPES} onChange={set('buyerType')} error={form.error('buyerType')} />
            <Field
                label="TAN"
                mono
                value={d.tan}
                onInput={set('tan')}
                error={form.error('tan')}
                hint={d.buyerType === 'VATR' ? 'the VAT number: the invoice carries it' : 'the VAT number, if any'}
            />
            <Field label="BRN" mono value={d.brn} onInput={set('brn')} hint="business registration number" />
            <Field label="NIC" mono value={d.nic} onInput={set('nic')} hint="identity card number of a person" />
            <Field label="Phone" type="tel" value={d.phone} onInput={set('phone')} />
            <Field label="Email" type="email" value={d.email} onInput={set('email')} />
            <Field label="Address" value={d.address} onInput={set('address')} />
            <MoneyInput
                label="Credit limit"
                currency={shop.currency}
                value={d.limit}
                onValue={(v, why) => {
                    form.clear('limit');
                    setD((now) => ({ ...now, limit: v }));
                    setUnreadable(why);
                }}
                error={form.error('limit')}
                hint="what the customer may owe at once; 0 is cash only"
            />
        </StoreFormView>
    );
}

export const CustomersScreen = recordsPage<CustomerRow>({
    title: 'Customers',
    page: 'customers',
    label: 'Customers',
    newLabel: 'New customer',
    retiredLabel: 'Show retired customers',
    search: { label: 'Search customers', hint: 'name, code or phone' },
    load: (shop, retired, signal, search) =>
        listCustomers(shop, retired, search, signal),
    columns: (shop) => [
        { header: 'Code', width: '8rem', cell: (c) => <span class="mono">{c.code}</span> },
        { header: 'Name', width: '2fr', cell: (c) => c.name },
        { header: 'Buyer', width: '6rem', cell: (c) => c.buyer_type },
        { header: 'Phone', width: '9rem', cell: (c) => c.phone ?? '' },
        { header: 'Credit limit', width: '9rem', align: 'end', cell: (c) => formatMoney(c.credit_limit_minor, shop.currency) },
        { header: 'Bills', width: '5rem', align: 'end', cell: (c) => String(c.bills) },
        { header: 'Spent', width: '9rem', align: 'end', cell: (c) => formatMoney(c.spent_minor, shop.currency) },
        { header: 'Last seen', width: '11rem', cell: (c) => (c.last_seen ? formatInstant(c.last_seen) : '') },
        { header: 'State', width: '6rem', cell: (c) => <RetiredTag active={c.active} /> },
    ],
    empty: 'No customers found.',
    Form: CustomerForm,
});

export const CustomerAccountScreen = accountScreen({
    page: 'customers',
    owes: 'owed to the shop',
    payLabel: 'Take payment',
    statement: (shop: Shop, id, signal) => customerStatement(shop, id, signal),
    pay: (shop, id, payment) => payCustomerAccount(shop, id, payment),
});
