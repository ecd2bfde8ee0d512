// Returns: the bill's number scanned or typed, its lines with what is left to return, the
// quantities coming back and their disposition, the refund worked out by the engine's share rule,
// and "Refund", which issues the credit note through the outbox.

import { useEffect, useMemo, useState } from 'preact/hooks';
import { errorText } from '../../errors';
import { type CreditNoteDraft, draftCreditNote, leftToReturn, outsideWindow, RETURN_WINDOW_DAYS, type RefundMethod, type ReturnChoice } from '../../returns/credit';
import { issueRefund, lastRefund, waitingReturns } from '../../returns/refund';
import { go } from '../../router';
import { api } from '../../session/connection';
import { bootstrap } from '../../catalogue/catalogue';
import { session } from '../../session/session';
import { outbox } from '../../sale/queue';
import { engine, loadEngine } from '../../sale/state';
import { billDetail, returnableBill, type BillDetail, type ReturnableBill } from '../../store/documents';
import { Problem } from '../../ui/action';
import { Button } from '../../ui/Button';
import { TillScreen } from '../../section/TillScreen';
import { Field, SelectField } from '../../ui/Field';
import { formatMoney, parseQuantity } from '../../ui/money';
import { ReturnLines, type LineChoice } from './Lines';
import { formatInstant } from '../../ui/dates';

const METHODS: readonly { value: RefundMethod; label: string }[] = [
    { value: 'cash', label: 'Cash' },
    { value: 'card', label: 'Card' },
];

interface Found {
    bill: ReturnableBill;
    detail: BillDetail;
}

function choicesOf(typed: Readonly<Record<number, LineChoice>>): ReturnChoice[] | string {
    const out: ReturnChoice[] = [];
    for (const [lineNo, c] of Object.entries(typed)) {
        if (c.qty.trim() === '') continue;
        const q = parseQuantity(c.qty);
        if (!q.ok) return q.error;
        if (q.value < 0n) return 'a return quantity cannot be negative';
        out.push({ line_no: Number(lineNo), qty_milli: q.value, disposition: c.disposition });
    }
    return out;
}

// Credit notes still on their way (this run's or an earlier one's): the outbox sends them again.
function WaitingCredits() {
    const waiting = outbox.state.value.entries.filter((e) => e.kind === 'credit_note').length;
    if (waiting === 0) return null;
    return (
        <p class="note" role="status">
            Credit notes waiting to be sent: <strong aria-label="Credit notes waiting to be sent">{waiting}</strong>
        </p>
    );
}

function LastRefundLine() {
    const r = lastRefund.value;
    if (!r) return null;
    if (r.refused) return <Problem text={r.refused} label="Refund refused" />;
    return (
        <p role="status">
            Credit note for {r.reverses}, {formatMoney(r.payable_minor, r.currency)} refunded:{' '}
            <span aria-label="Credit note number">{r.number ?? 'waiting to be sent'}</span>
            {r.fiscal && <span aria-label="Credit note fiscal state"> · {r.fiscal}</span>}
        </p>
    );
}

export function ReturnsScreen() {
    const s = session.value;
    const [number, setNumber] = useState('');
    const [found, setFound] = useState<Found | null>(null);
    const [typed, setTyped] = useState<Record<number, LineChoice>>({});
    const [method, setMethod] = useState<RefundMethod>('cash');
    const [problem, setProblem] = useState<string | null>(null);
    const [busy, setBusy] = useState(false);
    useEffect(() => {
        if (!session.value) return go('sign-in');
        void loadEngine();
    }, []);
    const waiting = found ? waitingReturns(found.bill.number, outbox.state.value.entries) : new Map<number, bigint>();
    const e = engine.value;
    const unit = bootstrap.value?.feed.catalogue.store.cash_rounding_unit ?? 1n;
    const preview = useMemo((): { draft: CreditNoteDraft } | { error: string } | null => {
        if (!found || !e) return null;
        const choices = choicesOf(typed);
        if (typeof choices === 'string') return { error: choices };
        if (choices.every((c) => c.qty_milli === 0n)) return null;
        try {
            const discounts = new Map(found.detail.lines.map((l) => [l.line_no, l.discount_minor] as const));
            return { draft: draftCreditNote(e, { bill: found.bill, discounts, waiting, choices, method, cashRoundingUnit: unit }) };
        } catch (error) {
            return { error: errorText(error) };
        }
    }, [found, e, typed, method, waiting]);
    if (!s) return null;

    const look = async () => {
        const client = api.value;
        const wanted = number.trim();
        if (!client || wanted === '') return;
        setBusy(true);
        setProblem(null);
        setFound(null);
        setTyped({});
        try {
            const [bill, detail] = await Promise.all([returnableBill(client, wanted), billDetail(client, wanted)]);
            setFound({ bill, detail });
        } catch (error) {
            setProblem(errorText(error));
        } finally {
            setBusy(false);
        }
    };
    const refund = async () => {
        if (!found) return;
        const choices = choicesOf(typed);
        if (typeof choices === 'string') return setProblem(choices);
        setBusy(true);
        setProblem(null);
        try {
            if (await issueRefund(found.bill, found.detail, choices, method)) {
                setFound(null);
                setTyped({});
                setNumber('');
            }
        } catch (error) {
            setProblem(errorText(error));
        } finally {
            setBusy(false);
        }
    };

    return (
        <TillScreen name="returns" title="Returns">
            <Field
                label="Bill number"
                value={number}
                onInput={setNumber}
                mono
                autoFocus
                onKeyDown={(ev) => {
                    if (ev.key === 'Enter') {
                        ev.preventDefault();
                        void look();
                    }
                }}
            />
            <Button busy={busy && !found} onClick={() => void look()}>
                Find bill
            </Button>
            <LastRefundLine />
            <WaitingCredits />
            {found && (
                <section aria-label="Bill to take back">
                    <p>
                        {found.bill.number}, {formatInstant(found.bill.issued_at)}
                        {found.detail.customer ? `, ${found.detail.customer.name}` : ''}
                    </p>
                    {outsideWindow(found.bill.issued_at) && (
                        <p class="note" role="status">
                            This bill is older than {RETURN_WINDOW_DAYS} days: a refund needs the right to refund outside the return window.
                        </p>
                    )}
                    {found.bill.fully_returned && <p class="note">Everything on this bill has been returned.</p>}
                    <ReturnLines
                        lines={found.bill.lines}
                        currency={found.bill.currency}
                        left={(line) => leftToReturn(line, waiting)}
                        choices={typed}
                        onChoice={(lineNo, choice) => setTyped({ ...typed, [lineNo]: choice })}
                    />
                    <SelectField label="Refund by" value={method} choices={METHODS} onChange={setMethod} />
                    <p>
                        To refund:{' '}
                        <output aria-label="Refund total" class="mono">
                            {preview && 'draft' in preview ? formatMoney(preview.draft.payable_minor, found.bill.currency) : '—'}
                        </output>
                    </p>
                    <Problem text={preview && 'error' in preview ? preview.error : null} />
                    <Button kind="primary" busy={busy} disabled={!preview || !('draft' in preview)} onClick={() => void refund()}>
                        Refund
                    </Button>
                </section>
            )}
            <Problem text={problem} />
        </TillScreen>
    );
}
