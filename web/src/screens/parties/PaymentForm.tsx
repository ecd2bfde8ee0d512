// A payment on a party's account: taken from a customer or made to a supplier, with its method
// and reference (and, for a supplier, the delivery it settles). The store answers the account as
// it stands after the payment.

import { useState } from 'preact/hooks';
import { MoneyInput } from '../../ui/Amounts';
import { Field, SelectField, type Choice } from '../../ui/Field';
import { StoreFormView, useStoreForm, type RefusalRules } from '../../ui/Form';
import { formatMoney } from '../../ui/money';
import { notify } from '../../ui/notices';
import type { Shop } from '../../section/shop';
import { PAYMENT_METHODS, type AccountStatement, type Payment } from '../../store/parties';

const METHOD_NAMES: Record<string, string> = { cash: 'Cash', card: 'Card', bank: 'Bank transfer', cheque: 'Cheque', other: 'Other' };

export function methodName(method: string): string {
    return METHOD_NAMES[method] ?? method;
}

const METHODS: Choice[] = PAYMENT_METHODS.map((m) => ({ value: m, label: methodName(m) }));

const REFUSALS: RefusalRules = [
    [/^a payment must be more than nothing$/, 'amount'],
    [/is not a payment method/, 'method'],
    [/^that purchase is not from this supplier$/, 'purchase'],
];

export interface PaymentFormProps {
    shop: Shop;
    // The form's name and its button: "Take payment", "Make payment".
    label: string;
    send: (payment: Payment) => Promise<AccountStatement>;
    // The deliveries a supplier's payment may settle; none for a customer.
    settles?: Choice[];
    onPaid: (statement: AccountStatement) => void;
}

export function PaymentForm(props: PaymentFormProps) {
    const { shop } = props;
    const [amount, setAmount] = useState<bigint | null>(null);
    const [unreadable, setUnreadable] = useState<string | null>(null);
    const [method, setMethod] = useState('cash');
    const [reference, setReference] = useState('');
    const [note, setNote] = useState('');
    const [purchase, setPurchase] = useState('');
    const form = useStoreForm(REFUSALS);
    const pay = () =>
        form.submit({ amount: unreadable ?? (amount === null ? 'enter the amount paid' : null) }, async () => {
            const body: Payment = {
                amount_minor: amount!,
                method,
                reference: reference.trim() === '' ? null : reference,
                note: note.trim() === '' ? null : note,
            };
            if (props.settles) body.purchase_id = purchase === '' ? null : purchase;
            const statement = await props.send(body);
            notify(`${methodName(method)} payment of ${formatMoney(amount!, shop.currency)} recorded`, 'success');
            setAmount(null);
            setReference('');
            setNote('');
            setPurchase('');
            props.onPaid(statement);
        });
    return (
        <StoreFormView label={props.label} form={form} submitLabel={props.label} onSubmit={() => void pay()}>
            <MoneyInput
                label="Amount"
                currency={shop.currency}
                value={amount}
                onValue={(v, why) => {
                    form.clear('amount');
                    setAmount(v);
                    setUnreadable(why);
                }}
                error={form.error('amount')}
            />
            <SelectField
                label="Method"
                value={method}
                choices={METHODS}
                onChange={form.edits('method', setMethod)}
                error={form.error('method')}
            />
            <Field label="Reference" value={reference} onInput={setReference} hint="a cheque number, a bank reference, a receipt" />
            <Field label="Note" value={note} onInput={setNote} />
            {props.settles && (
                <SelectField
                    label="Settles purchase"
                    value={purchase}
                    choices={[{ value: '', label: 'No purchase in particular' }, ...props.settles]}
                    onChange={form.edits('purchase', setPurchase)}
                    error={form.error('purchase')}
                />
            )}
        </StoreFormView>
    );
}
