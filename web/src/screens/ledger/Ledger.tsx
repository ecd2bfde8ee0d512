// The cash ledger: one side's entries (expenses or income) over a period of the store's days,
// searched by description, number or reference; the totals per category over the same period
// (void entries left out); a new entry; an entry opened to read it whole and void it once, with
// the reason that stays on the record.

import { useMemo, useState } from 'preact/hooks';
import { Button } from '../../ui/Button';
import { confirmAction } from '../../ui/Dialog';
import { formatDay, formatInstant } from '../../ui/dates';
import { Field } from '../../ui/Field';
import { FilterBar, QueryDate, QuerySearch, QuerySelect } from '../../section/Filters';
import { StoreFormView, useStoreForm } from '../../ui/Form';
import { useLoad } from '../../ui/load';
import { formatMoney } from '../../ui/money';
import { notify } from '../../ui/notices';
import { useQuery, useSettled } from '../../section/query';
import { Refusal, StoreTable } from '../../ui/StoreTable';
import type { Column } from '../../ui/VirtualTable';
import { BackOfficeFrame } from '../../section/Frame';
import type { Shop } from '../../section/shop';
import { methodName } from '../parties/PaymentForm';
import { EntryForm } from './EntryForm';
import { directionOf, SIDE_CHOICES } from './ledger_text';
import { type LedgerListing, type LedgerSummaryLine, loadLedger, loadLedgerSummary, voidLedgerEntry } from '../../store/ledger';

function entryColumns(currency: string): Column<LedgerListing>[] {
    const money = (minor: bigint) => formatMoney(minor, currency);
    return [
        { header: 'Number', width: '10rem', cell: (e) => <span class="mono">{e.number}</span> },
        { header: 'Date', width: '8rem', cell: (e) => formatDay(e.entry_date) },
        { header: 'Category', width: '2fr', cell: (e) => e.category },
        { header: 'Description', width: '2fr', cell: (e) => e.description },
        { header: 'Reference', width: '8rem', cell: (e) => e.reference ?? '' },
        { header: 'Party', width: '2fr', cell: (e) => e.party ?? '' },
        { header: 'Method', width: '7rem', cell: (e) => methodName(e.method) },
        { header: 'Net', width: '8rem', align: 'end', cell: (e) => money(e.net_minor) },
        { header: 'Tax', width: '7rem', align: 'end', cell: (e) => money(e.tax_minor) },
        { header: 'Gross', width: '8rem', align: 'end', cell: (e) => money(e.gross_minor) },
        { header: 'State', width: '5rem', cell: (e) => (e.voided_at ? <span class="tag tag--muted">Void</span> : '') },
    ];
}

function summaryColumns(currency: string): Column<LedgerSummaryLine>[] {
    const money = (minor: bigint) => formatMoney(minor, currency);
    return [
        { header: 'Category', width: '3fr', cell: (l) => l.category },
        { header: 'Entries', width: '6rem', align: 'end', cell: (l) => String(l.entries) },
        { header: 'Net', width: '9rem', align: 'end', cell: (l) => money(l.net_minor) },
        { header: 'Tax', width: '9rem', align: 'end', cell: (l) => money(l.tax_minor) },
        { header: 'Gross', width: '9rem', align: 'end', cell: (l) => money(l.gross_minor) },
    ];
}

function VoidForm(props: { shop: Shop; entry: LedgerListing; onVoided: () => void }) {
    const { shop, entry } = props;
    const [reason, setReason] = useState('');
    const form = useStoreForm([[/^voiding an entry needs a reason/, 'reason']]);
    const voidIt = () =>
        form.submit({}, async () => {
            // Without a reason the store refuses, in its words, and nothing needs confirming.
            const sure = reason.trim() === '' || await confirmAction({
                title: 'Void entry',
                message: `${entry.number} stops counting in the ledger's totals and stays listed as void. A void cannot be undone.`,
                confirmLabel: 'Void entry',
                danger: true,
            });
            if (!sure) return;
            await voidLedgerEntry(shop, entry.id, reason);
            notify(`${entry.number} is void`, 'success');
            props.onVoided();
        });
    return (
        <StoreFormView
            label={`Void ${entry.number}`}
            form={form}
            submitLabel="Void entry"
            onSubmit={() => void voidIt()}
        >
            <Field
                label="Reason"
                value={reason}
                onInput={form.edits('reason', setReason)}
                error={form.error('reason')}
                hint="it stays on the record with the entry; a void cannot be undone"
            />
        </StoreFormView>
    );
}

function EntryPanel(props: { shop: Shop; entry: LedgerListing; onVoided: () => void; onClose: () => void }) {
    const { entry } = props;
    const money = (minor: bigint) => `${entry.currency} ${formatMoney(minor, entry.currency)}`;
    return (
        <section class="form" aria-label={`Entry ${entry.number}`}>
            <h2 class="mono">{entry.number}</h2>
            <dl class="backoffice__summary">
                <dt>Date</dt>
                <dd>{formatDay(entry.entry_date)}</dd>
                <dt>Category</dt>
                <dd>{entry.category}</dd>
                <dt>Gross</dt>
                <dd>{money(entry.gross_minor)}</dd>
                <dt>Net</dt>
                <dd>{money(entry.net_minor)}</dd>
                <dt>Tax</dt>
                <dd>{money(entry.tax_minor)}</dd>
                <dt>Method</dt>
                <dd>{methodName(entry.method)}</dd>
                {entry.party && (
                    <>
                        <dt>Party</dt>
                        <dd>{entry.party}</dd>
                    </>
                )}
            </dl>
            {entry.description && <p>{entry.description}</p>}
            {entry.voided_at ? (
                <p class="note" role="status">
                    Void since {formatInstant(entry.voided_at)}: {entry.voided_reason}
                </p>
            ) : (
                <VoidForm shop={props.shop} entry={entry} onVoided={props.onVoided} />
            )}
            <Button kind="quiet" onClick={props.onClose}>
                Close
            </Button>
        </section>
    );
}

function LedgerPage(props: { shop: Shop; creating: boolean; setCreating: (on: boolean) => void }) {
    const { shop } = props;
    const params = useQuery();
    const direction = directionOf(params['direction']);
    const from = params['from'] ?? '';
    const to = params['to'] ?? '';
    const search = useSettled(params['q'] ?? '');
    const [round, setRound] = useState(0);
    const [open, setOpen] = useState<LedgerListing | null>(null);
    const period = { direction, from: from || undefined, to: to || undefined };
    const entries = useLoad(
        (signal) => loadLedger(shop, period, search, signal),
        [direction, from, to, search, round],
    );
    const summary = useLoad(
        (signal) => loadLedgerSummary(shop, period, signal),
        [direction, from, to, round],
    );
    const currency = summary.data?.currency ?? shop.currency;
    const cols = useMemo(() => entryColumns(currency), [currency]);
    const sums = useMemo(() => summaryColumns(currency), [currency]);
    const changed = () => {
        setOpen(null);
        props.setCreating(false);
        setRound((r) => r + 1);
    };
    const s = summary.data;
    const money = (minor: bigint) => `${currency} ${formatMoney(minor, currency)}`;
    return (
        <>
            {props.creating && <EntryForm shop={shop} direction={direction} onDone={changed} onCancel={() => props.setCreating(false)} />}
            {open && <EntryPanel key={open.id} shop={shop} entry={open} onVoided={changed} onClose={() => setOpen(null)} />}
            <FilterBar label="Find entries">
                <QuerySelect name="direction" label="Side" choices={SIDE_CHOICES} />
                <QueryDate name="from" label="From" />
                <QueryDate name="to" label="To" />
                <QuerySearch label="Search entries" hint="description, number or reference" />
            </FilterBar>
            <section class="backoffice__section" aria-labelledby="ledger-summary-title">
                <h2 id="ledger-summary-title">Summary</h2>
                <Refusal text={summary.error} />
                {s && (
                    <>
                        <p class="note">
                            {direction === 'expense' ? 'Expenses' : 'Income'} from {formatDay(s.from)} to {formatDay(s.to)}, void entries left out.
                        </p>
                        <dl class="backoffice__summary">
                            <dt>Net</dt>
                            <dd aria-label="Net total">{money(s.net_minor)}</dd>
                            <dt>Tax</dt>
                            <dd aria-label="Tax total">{money(s.tax_minor)}</dd>
                            <dt>Gross</dt>
                            <dd aria-label="Gross total">{money(s.gross_minor)}</dd>
                        </dl>
                        <StoreTable label="Summary" loaded={summary} rows={s.lines} columns={sums} empty="No entries in this period." />
                    </>
                )}
            </section>
            <p class="note">The newest 400 entries the search finds; open one to read it whole or void it.</p>
            <StoreTable label="Ledger entries" loaded={entries} columns={cols} onOpen={setOpen} empty="No entries in this period." />
        </>
    );
}

export function LedgerScreen() {
    const [creating, setCreating] = useState(false);
    return (
        <BackOfficeFrame
            title="Cash ledger"
            page="ledger"
            actions={
                <Button kind="primary" onClick={() => setCreating(true)}>
                    New entry
                </Button>
            }
        >
            {(shop) => <LedgerPage shop={shop} creating={creating} setCreating={setCreating} />}
        </BackOfficeFrame>
    );
}
