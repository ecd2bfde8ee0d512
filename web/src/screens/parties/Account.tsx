// A party's account: what is owed (and, for a customer, the credit limit and what is left of
// it), the statement over a period of the store's days, and a payment on the account. Customers
// and suppliers are the same page with their own words and routes.

import type { ComponentChildren } from 'preact';
import { useMemo } from 'preact/hooks';
import { go } from '../../router';
import { Button } from '../../ui/Button';
import { formatInstant } from '../../ui/dates';
import type { Choice } from '../../ui/Field';
import { FilterBar, QueryDate } from '../../section/Filters';
import { useLoad } from '../../ui/load';
import { checked, formatMoney } from '../../ui/money';
import { useQuery } from '../../section/query';
import { Refusal, StoreTable } from '../../ui/StoreTable';
import type { Column } from '../../ui/VirtualTable';
import { BackOfficeFrame } from '../../section/Frame';
import type { Shop } from '../../section/shop';
import { methodName, PaymentForm } from './PaymentForm';
import { entryKindText, statementOver, type StatementLine } from './statement';
import type { AccountStatement, Payment } from '../../store/parties';

export interface AccountConfig {
    // The list the account belongs to (its page in the back office) and its screen.
    page: string;
    // What the balance means: "owes the shop", "the shop owes".
    owes: string;
    payLabel: string;
    statement: (shop: Shop, id: string, signal?: AbortSignal) => Promise<AccountStatement>;
    pay: (shop: Shop, id: string, payment: Payment) => Promise<AccountStatement>;
    // The deliveries a payment may settle (suppliers).
    settles?: (shop: Shop, id: string, signal: AbortSignal) => Promise<Choice[]>;
}

function columns(currency: string): Column<StatementLine>[] {
    const money = (minor: bigint) => formatMoney(minor, currency);
    return [
        { header: 'When', width: '11rem', cell: (l) => formatInstant(l.entry.at) },
        { header: 'Entry', width: '9rem', cell: (l) => entryKindText(l.entry.kind) },
        { header: 'Reference', width: '2fr', cell: (l) => <span class="mono">{l.entry.reference}</span> },
        { header: 'Method', width: '8rem', cell: (l) => (l.entry.method ? methodName(l.entry.method) : '') },
        { header: 'Note', width: '2fr', cell: (l) => l.entry.note ?? '' },
        { header: 'By', width: '9rem', cell: (l) => l.entry.actor ?? '' },
        { header: 'Amount', width: '9rem', align: 'end', cell: (l) => money(l.entry.amount_minor) },
        { header: 'Balance', width: '9rem', align: 'end', cell: (l) => money(l.balance_minor) },
    ];
}

function Figure(props: { label: string; children: ComponentChildren }) {
    return (
        <>
            <dt>{props.label}</dt>
            <dd aria-label={props.label}>{props.children}</dd>
        </>
    );
}

function AccountPage(props: { shop: Shop; id: string; config: AccountConfig }) {
    const { shop, id, config } = props;
    const params = useQuery();
    const from = params['from'] ?? '';
    const to = params['to'] ?? '';
    const account = useLoad((signal) => config.statement(shop, id, signal), [id]);
    const settles = useLoad((signal) => (config.settles ? config.settles(shop, id, signal) : Promise.resolve(null)), [id]);
    const cols = useMemo(() => columns(account.data?.currency ?? shop.currency), [account.data?.currency, shop.currency]);
    const period = useMemo(() => (account.data ? statementOver(account.data.entries, from, to) : null), [account.data, from, to]);
    const a = account.data;
    if (!a || !period) {
        return account.error ? <Refusal text={account.error} /> : <p class="note">Loading…</p>;
    }
    const money = (minor: bigint) => `${a.currency} ${formatMoney(minor, a.currency)}`;
    const limit = a.credit_limit_minor;
    return (
        <>
            <h2>{a.name}</h2>
            <dl class="backoffice__summary">
                <Figure label="Balance">
                    {money(a.balance_minor)} <span class="note">({a.balance_minor < 0n ? 'in credit' : config.owes})</span>
                </Figure>
                {limit !== undefined && <Figure label="Credit limit">{limit === 0n ? 'none: cash only' : money(limit)}</Figure>}
                {limit !== undefined && <Figure label="Left on account">{money(checked(limit - a.balance_minor))}</Figure>}
            </dl>
            <section class="backoffice__section" aria-labelledby="statement-title">
                <h2 id="statement-title">Statement</h2>
                <FilterBar label="Statement period">
                    <QueryDate name="from" label="From" />
                    <QueryDate name="to" label="To" />
                </FilterBar>
                <dl class="backoffice__summary">
                    <Figure label="Balance at the start">{money(period.opening_minor)}</Figure>
                    <Figure label="Charged">{money(period.charged_minor)}</Figure>
                    <Figure label="Credited">{money(period.credited_minor)}</Figure>
                    <Figure label="Paid">{money(period.paid_minor)}</Figure>
                    <Figure label="Balance at the end">{money(period.closing_minor)}</Figure>
                </dl>
                <StoreTable label="Statement" loaded={account} rows={period.lines} columns={cols} empty="Nothing on the account in this period." />
            </section>
            <section class="backoffice__section">
                <PaymentForm
                    shop={shop}
                    label={config.payLabel}
                    settles={config.settles ? (settles.data ?? []) : undefined}
                    send={(payment) => config.pay(shop, id, payment)}
                    onPaid={() => account.reload()}
                />
            </section>
        </>
    );
}

export function accountScreen(config: AccountConfig) {
    return function AccountScreen(props: { params: Record<string, string> }) {
        const id = props.params['id'];
        return (
            <BackOfficeFrame
                title="Account"
                page={config.page}
                actions={
                    <Button kind="quiet" onClick={() => go(config.page)}>
                        Back to the list
                    </Button>
                }
            >
                {(shop) => (id ? <AccountPage shop={shop} id={id} config={config} /> : <p class="note">No account chosen.</p>)}
            </BackOfficeFrame>
        );
    };
}
