// Taking payment: cash with quick amounts and the change, a card with an optional reference and
// its last digits only, an amount on account for a customer, or several of them. Nothing is sent
// until the tenders cover what is payable.

import { useEffect, useState } from 'preact/hooks';
import type { SettledBill, TenderMethod } from '../../pricing/bill';
import { api } from '../../session/connection';
import { path, StoreError } from '../../store/api';
import { type Customer, type TenderDraft, completeSale, settle } from '../../sale/checkout';
import { PricingError } from '../../pricing/engine';
import { Button } from '../../ui/Button';
import { Dialog } from '../../ui/Dialog';
import { Field } from '../../ui/Field';
import { MoneyInput } from '../../ui/Amounts';
import { checked, formatMoney, minorDigits } from '../../ui/money';
import { AccountFigures, CustomerSearch } from '../customers/parts';
import type { AccountStatement } from '../../store/parties';
import { methodName } from '../../receipt/receipt';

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

// What the chosen customer owes now and what the limit leaves, as the store keeps the account:
// the cashier sees it before the store checks the sale against it.
function AccountStanding(props: { customer: Customer }) {
    const [standing, setStanding] = useState<AccountStatement | null>(null);
    const [error, setError] = useState<string | null>(null);
    useEffect(() => {
        const client = api.value;
        if (!client) return;
        let live = true;
        client
            .get<AccountStatement>(path`/v1/customers/${props.customer.id}/account`)
            .then((a) => live && (setStanding(a), setError(null)))
            .catch((e) => live && setError(e instanceof StoreError ? e.message : String(e)));
        return () => {
            live = false;
        };
    }, [props.customer.id]);
    if (error) return <span class="error">{error}</span>;
    if (!standing) return null;
    const money = (m: bigint) => formatMoney(m, standing.currency);
    const limit = standing.credit_limit_minor ?? 0n;
    const owed = standing.balance_minor < 0n ? `in credit ${money(-standing.balance_minor)}` : `owes ${money(standing.balance_minor)}`;
    const left = limit === 0n ? 'no credit allowed' : `${money(checked(limit - standing.balance_minor))} left of ${money(limit)}`;
    return <span aria-label="Account standing">{`${owed}, ${left}`}</span>;
}

function CustomerPick(props: { chosen: Customer | null; onChoose: (c: Customer | null) => void }) {
    if (props.chosen) {
        return (
            <div>
                <p aria-label="Customer chosen">
                    {props.chosen.name} ({props.chosen.code}) <AccountStanding customer={props.chosen} />{' '}
                    <Button kind="quiet" onClick={() => props.onChoose(null)}>
                        Another customer
                    </Button>
                </p>
                <AccountFigures customerId={props.chosen.id} />
            </div>
        );
    }
    return <CustomerSearch label="Customer" onChoose={(c) => props.onChoose({ id: c.id, code: c.code, name: c.name })} />;
}

// Only cash may be more than is due (its change is handed back): a card or account amount past it
// is the engine's refusal, said under the amount. The basket also empties under the open dialog
// once a sale is recorded, which leaves every tender over what is due until the dialog closes.
const OVER_DUE = 'only cash can be more than is still due';

function trySettle(drafts: readonly TenderDraft[]): { settled: SettledBill | null; refusal: string | null } {
    try {
        return { settled: settle(drafts), refusal: null };
    } catch (error) {
        if (error instanceof PricingError) return { settled: null, refusal: error.status === 'over_tendered' ? OVER_DUE : error.message };
        throw error;
    }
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

    const before = props.open ? trySettle(added).settled : null;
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
    const { settled, refusal } = props.open ? trySettle(all) : { settled: null, refusal: null };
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
                    <MoneyInput label="Amount charged" currency={currency} value={amount} onValue={setAmount} error={refusal} />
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
                    <MoneyInput label="Amount on account" currency={currency} value={amount} onValue={setAmount} error={refusal} />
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
