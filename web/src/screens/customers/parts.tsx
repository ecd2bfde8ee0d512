// The till's customer parts: finding one by name, phone or code as it is typed, and a customer's
// account (balance and credit limit) as the store has it now. The sale's account tender and the
// customers screen both use them.

import { useEffect, useState } from 'preact/hooks';
import { errorText } from '../../errors';
import { api } from '../../session/connection';
import { session } from '../../session/session';
import { customerAccount, findCustomers } from '../../store/customers';
import { type AccountStatement, type CustomerRow } from '../../store/parties';
import { Field } from '../../ui/Field';
import { formatMoney } from '../../ui/money';

const SHOWN = 8;

export function CustomerSearch(props: {
    label: string;
    onChoose: (c: CustomerRow) => void;
    refreshKey?: number;
    autoFocus?: boolean;
    inputRef?: preact.Ref<HTMLInputElement>;
    onKeyDown?: (event: KeyboardEvent) => void;
}) {
    const [text, setText] = useState('');
    const [found, setFound] = useState<CustomerRow[]>([]);
    const [error, setError] = useState<string | null>(null);
    useEffect(() => {
        const s = session.value;
        const client = api.value;
        if (!s || !client || text.trim() === '') {
            setFound([]);
            return;
        }
        let live = true;
        findCustomers(client, s.storeCode, text)
            .then((list) => live && (setFound(list.slice(0, SHOWN)), setError(null)))
            .catch((e) => live && setError(errorText(e)));
        return () => {
            live = false;
        };
    }, [text, props.refreshKey]);
    return (
        <div>
            <Field label={props.label} value={text} onInput={setText} error={error} hint="a name, a phone number or a code" autoFocus={props.autoFocus} inputRef={props.inputRef} onKeyDown={props.onKeyDown} />
            <div role="list" aria-label="Customers found">
                {found.map((c) => (
                    <button type="button" role="listitem" key={c.id} class="pick__item" onClick={() => props.onChoose(c)}>
                        {c.name} ({c.code}){c.phone ? ` · ${c.phone}` : ''}
                    </button>
                ))}
            </div>
        </div>
    );
}

export interface AccountRead {
    account: AccountStatement | null;
    error: string | null;
}

// The customer's account as the store has it now, read again for each customer (and each `look`).
export function useAccount(customerId: string | null, look = 0): AccountRead {
    const [read, setRead] = useState<AccountRead>({ account: null, error: null });
    useEffect(() => {
        const client = api.value;
        setRead({ account: null, error: null });
        if (!client || !customerId) return;
        let live = true;
        customerAccount(client, customerId)
            .then((a) => live && setRead({ account: a, error: null }))
            .catch((e) => live && setRead({ account: null, error: errorText(e) }));
        return () => {
            live = false;
        };
    }, [customerId, look]);
    return read;
}

// The customer's balance and limit; what is left to charge before the store refuses a bill.
export function AccountFigures(props: { read: AccountRead }) {
    const { account, error } = props.read;
    if (error) return <p class="error">{error}</p>;
    if (!account) return <p class="note">reading the account…</p>;
    const money = (minor: bigint) => formatMoney(minor, account.currency);
    return (
        <dl class="facts">
            <dt>Balance</dt>
            <dd aria-label="Account balance">{money(account.balance_minor)}</dd>
            <dt>Credit limit</dt>
            <dd aria-label="Credit limit">{money(account.credit_limit_minor ?? 0n)}</dd>
        </dl>
    );
}
