// A customer created at the till: a code and a name, a phone, and for a VAT-registered business
// buyer its TAN and BRN (the invoice carries them). The store's refusal shows as it came.

import { useState } from 'preact/hooks';
import { api } from '../../session/connection';
import { session } from '../../session/session';
import { createCustomer, type NewCustomer } from '../../store/customers';
import { type CustomerRow } from '../../store/parties';
import { Problem, useAction } from '../../ui/action';
import { Button } from '../../ui/Button';
import { Field, SelectField } from '../../ui/Field';

const BUYER_TYPES: readonly { value: NewCustomer['buyer_type']; label: string }[] = [
    { value: 'NVTR', label: 'Not VAT registered' },
    { value: 'VATR', label: 'VAT-registered business' },
];

const blankToNull = (text: string) => (text.trim() === '' ? null : text.trim());

export function NewCustomerForm(props: { onCreated: (c: Pick<CustomerRow, 'id' | 'code' | 'name'>) => void; onCancel: () => void }) {
    const [code, setCode] = useState('');
    const [name, setName] = useState('');
    const [phone, setPhone] = useState('');
    const [buyerType, setBuyerType] = useState<NewCustomer['buyer_type']>('NVTR');
    const [tan, setTan] = useState('');
    const [brn, setBrn] = useState('');
    const { busy, problem, run } = useAction();
    const save = (event?: Event) => {
        event?.preventDefault();
        return run(async () => {
            const s = session.value;
            const client = api.value;
            if (!s || !client) throw new Error('sign in first');
            const body: NewCustomer = { code, name, buyer_type: buyerType, phone: blankToNull(phone), tan: blankToNull(tan), brn: blankToNull(brn) };
            const created = await createCustomer(client, s.storeCode, body);
            props.onCreated({ id: created.id, code: code.trim(), name: name.trim() });
        });
    };
    // A form, so that Enter in any field saves.
    return (
        <form aria-label="New customer" onSubmit={(e) => void save(e)} noValidate>
            <Field label="Code" value={code} onInput={setCode} mono autoFocus />
            <Field label="Name" value={name} onInput={setName} />
            <Field label="Phone" type="tel" value={phone} onInput={setPhone} />
            <SelectField label="Buyer type" value={buyerType} choices={BUYER_TYPES} onChange={setBuyerType} />
            {buyerType === 'VATR' && (
                <>
                    <Field label="TAN" value={tan} onInput={setTan} mono />
                    <Field label="BRN" value={brn} onInput={setBrn} mono />
                </>
            )}
            <Problem text={problem} />
            <div class="actions">
                <Button kind="quiet" onClick={props.onCancel}>
                    Cancel
                </Button>
                <Button kind="primary" busy={busy} onClick={() => void save()}>
                    Save customer
                </Button>
            </div>
            <button type="submit" hidden />
        </form>
    );
}
