// Taking payment: cash with quick amounts and the change, a card with an optional reference and
// its last digits only, an amount on account for a customer, or several of them. Nothing is sent
// until the tenders cover what is payable.

import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { SettledBill, TenderMethod } from '../../pricing/bill';
import { type Customer, type TenderDraft, completeSale, settle } from '../../sale/checkout';
import { type Tendering, addTyped, allTenders, chooseMethod, freshTendering, removeTender, typedTender } from '../../sale/tendering';
import { PricingError } from '../../pricing/engine';
import { Button } from '../../ui/Button';
import { Dialog } from '../../ui/Dialog';
import { Field } from '../../ui/Field';
import { Figure, MoneyInput } from '../../ui/Amounts';
import { checked, formatMoney, minorDigits } from '../../ui/money';
import { type AccountRead, AccountFigures, CustomerSearch, useAccount } from '../customers/parts';
import { NewCustomerForm } from '../customers/New';
import { methodName } from '../../receipt/receipt';
import { can } from '../../session/session';
import { creditWarning } from '../../sale/credit';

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
function AccountStanding(props: { read: AccountRead }) {
    const standing = props.read.account;
    if (!standing) return null;
    const money = (m: bigint) => formatMoney(m, standing.currency);
    const limit = standing.credit_limit_minor ?? 0n;
    const owed = standing.balance_minor < 0n ? `in credit ${money(-standing.balance_minor)}` : `owes ${money(standing.balance_minor)}`;
    const left = limit === 0n ? 'no credit allowed' : `${money(checked(limit - standing.balance_minor))} left of ${money(limit)}`;
    return <span aria-label="Account standing">{`${owed}, ${left}`}</span>;
}

// The customer of the amount on account: found, or made here with the till's customer form (a
// new one has no credit until the back office gives it some).
function CustomerPick(props: {
    chosen: Customer | null;
    read: AccountRead;
    onChoose: (c: Customer | null) => void;
    creating: boolean;
    setCreating: (creating: boolean) => void;
    searchRef: preact.Ref<HTMLInputElement>;
    onSearchKey: (event: KeyboardEvent) => void;
}) {
    const { creating, setCreating } = props;
    if (props.chosen) {
        return (
            <div>
                <p aria-label="Customer chosen">
                    {props.chosen.name} ({props.chosen.code}) <AccountStanding read={props.read} />{' '}
                    <Button kind="quiet" onClick={() => props.onChoose(null)}>
                        Another customer
                    </Button>
                </p>
                <AccountFigures read={props.read} />
            </div>
        );
    }
    if (creating) {
        return (
            <div class="tender__new-customer">
                <NewCustomerForm
                    onCancel={() => setCreating(false)}
                    onCreated={(c) => {
                        setCreating(false);
                        props.onChoose({ id: c.id, code: c.code, name: c.name });
                    }}
                />
            </div>
        );
    }
    return (
        <div class="tender__customer">
            <CustomerSearch
                label="Customer"
                autoFocus
                inputRef={props.searchRef}
                onKeyDown={props.onSearchKey}
                onChoose={(c) => props.onChoose({ id: c.id, code: c.code, name: c.name })}
            />
            {can('sell') && <Button onClick={() => setCreating(true)}>New customer</Button>}
        </div>
    );
}

const METHODS = ['cash', 'card', 'account'] as const;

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

// A fresh payment at every Pay: the dialog's draft is made anew each time it closes.
export function TenderDialog(props: { open: boolean; currency: string; onClose: () => void; onDone: () => void }) {
    const [round, setRound] = useState(0);
    useEffect(() => {
        if (!props.open) setRound((r) => r + 1);
    }, [props.open]);
    return <Payment key={round} {...props} />;
}

function Payment(props: { open: boolean; currency: string; onClose: () => void; onDone: () => void }) {
    const { currency } = props;
    const [t, setT] = useState<Tendering>(freshTendering);
    const [error, setError] = useState<string | null>(null);
    const [busy, setBusy] = useState(false);
    const [creating, setCreating] = useState(false);
    const amountRef = useRef<HTMLInputElement>(null);
    const searchRef = useRef<HTMLInputElement>(null);
    const money = (m: bigint) => formatMoney(m, currency);

    const dueAfter = (added: readonly TenderDraft[]) => trySettle(added).settled?.short_by_minor ?? 0n;
    const due = props.open ? dueAfter(t.added) : 0n;
    const all = allTenders(t, due);
    const typed = typedTender(t, due);
    const { settled, refusal } = props.open ? trySettle(all) : { settled: null, refusal: null };
    const covered = settled !== null && settled.short_by_minor === 0n && all.length > 0;
    // The customer on account and what this bill puts there, against the account last read.
    const customer = all.find((d) => d.method === 'account' && d.customer)?.customer ?? (t.method === 'account' ? t.customer : null);
    const account = useAccount(customer?.id ?? null);
    const onAccount = all.filter((d) => d.method === 'account').reduce((sum, d) => sum + d.offered_minor, 0n);
    const standing = account.account;
    const warning =
        customer && standing
            ? creditWarning(customer.name, standing.balance_minor, standing.credit_limit_minor ?? 0n, onAccount, standing.currency)
            : null;

    // The amount field of the method chosen takes the focus, the amount in it selected, before the
    // next key. On account, the customer comes first: the search (or the new customer's form) has
    // the focus until one is chosen, then the amount takes it.
    useLayoutEffect(() => {
        if (!props.open) return;
        if (t.method === 'account' && creating) return;
        if (t.method === 'account' && !t.customer) {
            searchRef.current?.focus();
            return;
        }
        const field = amountRef.current;
        field?.focus();
        field?.select();
    }, [props.open, t.method, t.added.length, t.customer?.id, creating]);

    const amountIs = (amount: bigint | null, problem: string | null) => setT((now) => ({ ...now, amount, amountProblem: problem }));
    const choose = (m: TenderMethod) => {
        setT(chooseMethod(t, m, due));
        setError(null);
    };
    const addAnother = () => setT(addTyped(t, due, dueAfter));
    // A part paid by card or on account: it joins the list and the rest is cash, the field holding
    // what is still due, so the next Enter is the exact cash.
    const restInCash = () => {
        const next = addTyped(t, due, dueAfter);
        setT(chooseMethod(next, 'cash', dueAfter(next.added)));
        setError(null);
    };
    const complete = async () => {
        if (busy) return;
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
    // Keys in the amount: ↑ and ↓ choose the method, + adds another tender, and Enter completes
    // once the tenders cover the sale (an empty cash field being the exact sum). Short of that,
    // Enter on a part by card or on account takes it and leaves the rest to cash; on cash it says
    // what is still to pay.
    // The arrows choose the method from the customer's search too, so that going through the
    // methods does not stop at the account's.
    const onMethodKey = (e: KeyboardEvent): boolean => {
        if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return false;
        e.preventDefault();
        const at = METHODS.indexOf(t.method as (typeof METHODS)[number]);
        const step = e.key === 'ArrowDown' ? 1 : METHODS.length - 1;
        choose(METHODS[(at + step) % METHODS.length]!);
        return true;
    };
    const onAmountKey = (e: KeyboardEvent) => {
        if (onMethodKey(e)) return;
        if (e.key === '+') {
            e.preventDefault();
            if (typed && !covered) addAnother();
            return;
        }
        if (e.key !== 'Enter') return;
        e.preventDefault();
        if (covered) void complete();
        else if (t.amountProblem) setError(t.amountProblem);
        else if (typed && t.method !== 'cash' && !refusal) restInCash();
        else if (settled) setError(`${money(settled.short_by_minor)} is still to pay`);
    };

    // The method's amount: the focus on it, Enter to complete.
    const amountField = (label: string, problem: string | null, hint?: string) => (
        <MoneyInput
            label={label}
            currency={currency}
            value={t.amount}
            onValue={amountIs}
            error={problem}
            hint={hint}
            inputRef={amountRef}
            onKeyDown={onAmountKey}
            autoFocus
        />
    );

    return (
        <Dialog
            title="Pay"
            open={props.open}
            onClose={props.onClose}
            wide
            actions={
                <>
                    <Button onClick={props.onClose}>Back to the basket</Button>
                    <Button onClick={addAnother} disabled={!typed || covered} keyHint="+">
                        Add another tender
                    </Button>
                    <Button kind="primary" size="large" busy={busy} disabled={!covered} onClick={() => void complete()}>
                        Complete sale
                    </Button>
                </>
            }
        >
            <div class="tender">
                <dl class="tender__figures">
                    <Figure term="To pay">{settled ? money(settled.payable_minor) : ''}</Figure>
                    <Figure term="Still due">{settled ? money(settled.short_by_minor) : ''}</Figure>
                    <Figure term="Change" class="tender__change">
                        {settled ? money(settled.change_minor) : ''}
                    </Figure>
                </dl>
                {t.added.length > 0 && (
                    <ul class="tender__added" aria-label="Tenders">
                        {t.added.map((d, i) => (
                            <li key={i}>
                                <span>
                                    {methodName(d.method)} <span class="money">{money(d.offered_minor)}</span>
                                </span>
                                <Button size="small" kind="quiet" label={`Remove tender ${i + 1}: ${methodName(d.method)} ${money(d.offered_minor)}`} onClick={() => setT(removeTender(t, i))}>
                                    Remove
                                </Button>
                            </li>
                        ))}
                    </ul>
                )}
                <div class="tender__methods" role="group" aria-label="Method">
                    {METHODS.map((m) => (
                        <Button key={m} kind={m === t.method ? 'primary' : 'secondary'} pressed={m === t.method} onClick={() => choose(m)}>
                            {methodName(m)}
                        </Button>
                    ))}
                    <span class="note">↑ ↓ in the amount</span>
                </div>
                {t.method === 'cash' && (
                    <>
                        {amountField('Amount handed over', null, 'Enter on an empty field: the exact sum')}
                        <div class="tender__quick" role="group" aria-label="Quick amounts">
                            {quickAmounts(due, currency).map((q) => (
                                <Button key={String(q)} onClick={() => amountIs(q, null)}>
                                    {money(q)}
                                </Button>
                            ))}
                        </div>
                    </>
                )}
                {t.method === 'card' && (
                    <div class="tender__fields">
                        {amountField('Amount charged', refusal)}
                        <Field label="Card reference" value={t.reference} onInput={(v) => setT({ ...t, reference: v })} hint="optional" />
                        <Field
                            label="Last digits"
                            value={t.lastDigits}
                            onInput={(v) => setT({ ...t, lastDigits: v.replace(/\D/g, '').slice(0, 4) })}
                            inputMode="numeric"
                            maxLength={4}
                            hint="the last four digits only"
                        />
                    </div>
                )}
                {t.method === 'account' && (
                    <>
                        <CustomerPick
                            chosen={t.customer}
                            read={account}
                            onChoose={(c) => setT({ ...t, customer: c })}
                            creating={creating}
                            setCreating={setCreating}
                            searchRef={searchRef}
                            onSearchKey={(e) => void onMethodKey(e)}
                        />
                        {/* Out of the way while the customer is being made: the form is what is asked. */}
                        {!creating && amountField('Amount on account', refusal)}
                    </>
                )}
                {warning && (
                    <p class="notice-line notice-line--warning" role="alert" aria-label="Credit warning">
                        {warning}
                    </p>
                )}
                {error && (
                    <p class="error" role="alert">
                        {error}
                    </p>
                )}
            </div>
        </Dialog>
    );
}
