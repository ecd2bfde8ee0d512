// Taking payment: cash with quick amounts and the change, a card with an optional reference and
// its last digits only, an amount on account for a customer, or several of them. Nothing is sent
// until the tenders cover what is payable.

import { useEffect, useState } from 'preact/hooks';
import type { TenderMethod } from '../../pricing/bill';
import { api, session } from '../../session';
import { path, StoreError } from '../../store/api';
import { type Customer, type TenderDraft, completeSale, settle } from '../../sale/checkout';
import { Button } from '../../ui/Button';
import { Dialog } from '../../ui/Dialog';
import { Field } from '../../ui/Field';
import { MoneyInput } from '../../ui/Amounts';
import { formatMoney, minorDigits } from '../../ui/money';
import { methodName } from '../../ui/receipt';

// The amount due and a few round sums above it, as a cashier is handed notes.
export function quickAmounts(due: bigint, currency: string): bigint[] {
    if (due <= 0n) return [];
    const unit = 10n ** BigInt(minorDigits(currency));
    const out = [due];
    for (const step of [50n, 100n, 500n, 1000n]) {
        const s = step * unit;
        const up = ((due + s - 1n) / s) * s;
        if (!out.includes(up)) out.push(up);
    }
    return out.slice(0, 5);
}

function CustomerPick(props: { chosen: Customer | null; onChoose: (c: Customer | null) => void }) {
    const [text, setText] = useState('');
    const [found, setFound] = useState<Customer[]>([]);
    const [error, setError] = useState<string | null>(null);
    useEffect(() => {
        const s = session.value;
        const client = api.value;
        if (!s || !client || text.trim() === '') {
            setFound([]);
            return;
        }
        let live = true;
        client
            .get<Customer[]>(path`/v1/stores/${s.storeCode}/customers`, { query: { q: text.trim() } })
            .then((list) => live && (setFound(list.slice(0, 8)), setError(null)))
            .catch((e) => live && setError(e instanceof StoreError ? e.message : String(e)));
        return () => {
            live = false;
        };
    }, [text]);
    if (props.chosen) {
        return (
            <p aria-label="Customer chosen">
                {props.chosen.name} ({props.chosen.code}){' '}
                <Button kind="quiet" onClick={() => props.onChoose(null)}>
                    Another customer
                </Button>
            </p>
        );
    }
    return (
        <div>
            <Field label="Customer" value={text} onInput={setText} error={error} hint="a name or a code" />
            <div role="list" aria-label="Customers found">
                {found.map((c) => (
                    <button type="button" role="listitem" key={c.id} class="pick__item" onClick={() => props.onChoose(c)}>
                        {c.name} ({c.code})
                    </button>
                ))}
            </div>
        </div>
    );
}

export function TenderDialog(props: { open: boolean; currency: string; onClose: () => void; onDone: () => void }) {
    const { currency } = props;
    const [added, setAdded] = useState<TenderDraft[]>([]);
    const [method, setMethod] = useState<TenderMethod>('cash');
    const [amount, setAmount] = useState<bigint | null>(null);
    const [reference, setReference] = useState('');
    const [lastDigits, setLastDigits] = useState('');
    const [customer, setCustomer] = useState<Customer | null>(null);
    const [error, setError] = useState<string | null>(null);
    const [busy, setBusy] = useState(false);
    const money = (m: bigint) => formatMoney(m, currency);

    const before = props.open ? settle(added) : null;
    const due = before ? before.short_by_minor : 0n;
    useEffect(() => {
        if (!props.open) {
            setAdded([]);
            setMethod('cash');
            setAmount(null);
            setError(null);
        }
    }, [props.open]);
    const choose = (m: TenderMethod) => {
        setMethod(m);
        setAmount(m === 'cash' ? null : due);
        setError(null);
    };
    const current = (): TenderDraft | null => {
        if (amount === null || amount <= 0n) return null;
        const d: TenderDraft = { method, offered_minor: amount };
        if (method === 'card') {
            d.reference = reference;
            d.lastDigits = lastDigits;
        }
        if (method === 'account' && customer) d.customer = customer;
        return d;
    };
    const draft = current();
    const all = draft ? [...added, draft] : added;
    const settled = props.open ? settle(all) : null;
    const covered = settled !== null && settled.short_by_minor === 0n && all.length > 0;

    const addAnother = () => {
        if (!draft) return;
        setAdded(all);
        setAmount(null);
        setReference('');
        setLastDigits('');
    };
    const complete = async () => {
        setBusy(true);
        setError(null);
        try {
            await completeSale(all);
            props.onDone();
        } catch (e) {
            setError(e instanceof Error ? e.message : String(e));
        } finally {
            setBusy(false);
        }
    };

    return (
        <Dialog
            title="Pay"
            open={props.open}
            onClose={props.onClose}
            actions={
                <>
                    <Button onClick={props.onClose}>Back to the basket</Button>
                    <Button onClick={addAnother} disabled={!draft || covered}>
                        Add another tender
                    </Button>
                    <Button kind="primary" busy={busy} disabled={!covered} onClick={() => void complete()}>
                        Complete sale
                    </Button>
                </>
            }
        >
            <dl class="facts">
                <dt>To pay</dt>
                <dd class="money" aria-label="To pay">
                    {settled ? money(settled.payable_minor) : ''}
                </dd>
                <dt>Still due</dt>
                <dd class="money" aria-label="Still due">
                    {settled ? money(settled.short_by_minor) : ''}
                </dd>
                <dt>Change</dt>
                <dd class="money sale__change" aria-label="Change">
                    {settled ? money(settled.change_minor) : ''}
                </dd>
            </dl>
            {added.length > 0 && (
                <ul aria-label="Tenders">
                    {added.map((t, i) => (
                        <li key={i}>
                            {methodName(t.method)} {money(t.offered_minor)}
                        </li>
                    ))}
                </ul>
            )}
            <div class="tender__methods" role="group" aria-label="Method">
                {(['cash', 'card', 'account'] as const).map((m) => (
                    <Button key={m} kind={m === method ? 'primary' : 'secondary'} onClick={() => choose(m)}>
                        {methodName(m)}
                    </Button>
                ))}
            </div>
            {method === 'cash' && (
                <>
                    <MoneyInput label="Amount handed over" currency={currency} value={amount} onValue={setAmount} autoFocus />
                    <div class="tender__quick" role="group" aria-label="Quick amounts">
                        {quickAmounts(due, currency).map((q) => (
                            <Button key={String(q)} kind="quiet" onClick={() => setAmount(q)}>
                                {money(q)}
                            </Button>
                        ))}
                    </div>
                </>
            )}
            {method === 'card' && (
                <>
                    <MoneyInput label="Amount charged" currency={currency} value={amount} onValue={setAmount} />
                    <Field label="Card reference" value={reference} onInput={setReference} hint="optional" />
                    <Field
                        label="Last digits"
                        value={lastDigits}
                        onInput={(v) => setLastDigits(v.replace(/\D/g, '').slice(0, 4))}
                        inputMode="numeric"
                        maxLength={4}
                        hint="the last four digits only"
                    />
                </>
            )}
            {method === 'account' && (
                <>
                    <CustomerPick chosen={customer} onChoose={setCustomer} />
                    <MoneyInput label="Amount on account" currency={currency} value={amount} onValue={setAmount} />
                </>
            )}
            {error && (
                <p class="error" role="alert">
                    {error}
                </p>
            )}
        </Dialog>
    );
}
