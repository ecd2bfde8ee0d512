// The lane's shift: open one with the float in the drawer; on one's own shift move cash, read
// the X report, close it with the drawer counted; on someone else's, close it or sign out. After
// the close the reconciliation is shown and printed, and the cashier signs out.

import { useEffect, useState } from 'preact/hooks';
import { errorText } from '../../errors';
import { go } from '../../router';
import { can, session, signOut } from '../../session/session';
import { currency } from '../../catalogue/catalogue';
import { fetchOpenShift } from '../../shift/shift';
import { laneShift } from '../../session/lane_shift';
import { openShiftWithFloat, readReport } from '../../shift/shift';
import { printShiftReport, varianceWord, type ShiftPrintout } from '../../shift/printout';
import { isFullReconciliation, type MovementKind } from '../../store/shifts';
import { MoneyInput } from '../../ui/Amounts';
import { Problem, useAction } from '../../ui/action';
import { Button } from '../../ui/Button';
import { TillScreen } from '../../section/TillScreen';
import { Dialog } from '../../ui/Dialog';
import { formatMoney } from '../../ui/money';
import { CloseDialog, type Closed } from './Close';
import { MovementDialog } from './Movement';
import { PrintReport, printoutOf, ShiftReportText } from './Report';
import { formatInstant } from '../../ui/dates';

// The float first, then the work: a Sell that found no shift open comes back to the sale.
function OpenForm(props: { then: string | undefined }) {
    const [float, setFloat] = useState<bigint | null>(null);
    const { busy, problem, setProblem, run } = useAction();
    const cur = currency.value ?? 'MUR';
    if (!can('run_shift')) return <p class="note">No shift is open on this lane, and this account may not open one.</p>;
    const open = async () => {
        if (float === null) return setProblem('type the float in the drawer (0 for none)');
        await run(async () => {
            await openShiftWithFloat(float);
            if (props.then === 'sale') go('sale');
        });
    };
    return (
        <section aria-label="Open a shift">
            <p>No shift is open on this lane.</p>
            <MoneyInput
                label="Opening float"
                currency={cur}
                value={float}
                onValue={setFloat}
                autoFocus
                onKeyDown={(e) => {
                    if (e.key !== 'Enter') return;
                    e.preventDefault();
                    void open();
                }}
            />
            <Button kind="primary" busy={busy} onClick={() => void open()}>
                Open shift
            </Button>
            <Problem text={problem} />
        </section>
    );
}

function Reconciled({ closed }: { closed: ShiftPrintout }) {
    const r = closed.report.reconciliation;
    const cur = closed.report.currency;
    const [leaving, setLeaving] = useState(false);
    return (
        <section aria-label="Reconciliation">
            {isFullReconciliation(r) && (
                <dl class="facts">
                    <dt>Expected cash</dt>
                    <dd aria-label="Expected cash">{formatMoney(r.expected_minor, cur)}</dd>
                    <dt>Counted cash</dt>
                    <dd aria-label="Declared cash">{formatMoney(r.declared_minor, cur)}</dd>
                    <dt>Variance</dt>
                    <dd aria-label="Variance">
                        {formatMoney(r.variance_minor, cur)} ({varianceWord(r.variance_minor)})
                    </dd>
                </dl>
            )}
            <ShiftReportText printout={closed} label="Z report" />
            <div class="actions">
                <PrintReport printout={closed} />
                <Button
                    kind="primary"
                    busy={leaving}
                    onClick={() => {
                        setLeaving(true);
                        void signOut().finally(() => setLeaving(false));
                    }}
                >
                    Sign out
                </Button>
            </div>
        </section>
    );
}

export function ShiftScreen({ params }: { params: Record<string, string> }) {
    const s = session.value;
    const [moving, setMoving] = useState<MovementKind | null>(null);
    const [closing, setClosing] = useState(false);
    const [closed, setClosed] = useState<ShiftPrintout | null>(null);
    const [xReport, setXReport] = useState<ShiftPrintout | null>(null);
    const [problem, setProblem] = useState<string | null>(null);
    useEffect(() => {
        if (!session.value) return go('sign-in');
        // The lane as the store has it now: another till may have opened or closed its shift.
        fetchOpenShift().catch(() => null);
    }, []);
    if (!s) return null;
    const lane = laneShift.value;

    const onClosed = (c: Closed) => {
        setClosing(false);
        const printout = printoutOf(c.report, c.counts);
        setClosed(printout);
        // The close is printed as it is shown; a print that fails leaves Print report to try again.
        void printShiftReport(printout);
    };
    const showX = async () => {
        if (lane.state === 'none') return;
        setProblem(null);
        try {
            setXReport(printoutOf(await readReport(lane.shift.shift_id), null));
        } catch (error) {
            setProblem(errorText(error));
        }
    };

    return (
        <TillScreen name="shift" title="Shift" aside={`${s.user.displayName} · lane ${s.tillCode ?? '—'}`} noMenu={closed !== null}>
            {closed ? (
                <Reconciled closed={closed} />
            ) : lane.state === 'none' ? (
                <OpenForm then={params['then']} />
            ) : (
                <section aria-label="Lane shift">
                    <p aria-label="Shift open">
                        Open since {formatInstant(lane.shift.opened_at)}, {lane.shift.cashier_name}; float{' '}
                        {formatMoney(lane.shift.opening_float_minor, lane.shift.currency)}
                    </p>
                    {lane.state === 'other' && (
                        <p class="note" role="status">
                            This shift is {lane.shift.cashier_name}'s: close it or sign out.
                        </p>
                    )}
                    <div class="actions">
                        {lane.state === 'mine' && (
                            <>
                                <Button onClick={() => setMoving('paid_in')}>Paid in</Button>
                                <Button onClick={() => setMoving('paid_out')}>Paid out</Button>
                                <Button onClick={() => setMoving('safe_drop')}>Safe drop</Button>
                                <Button onClick={() => void showX()}>X report</Button>
                            </>
                        )}
                        <Button kind="danger" onClick={() => setClosing(true)}>
                            Close shift
                        </Button>
                        {lane.state === 'other' && (
                            <Button kind="quiet" onClick={() => void signOut()}>
                                Sign out
                            </Button>
                        )}
                    </div>
                    <Problem text={problem} />
                    <MovementDialog kind={moving} currency={lane.shift.currency} onClose={() => setMoving(null)} />
                    <CloseDialog shift={lane.shift} open={closing} onClose={() => setClosing(false)} onClosed={onClosed} />
                </section>
            )}
            <Dialog title="X report" open={xReport !== null} onClose={() => setXReport(null)} actions={xReport && <PrintReport printout={xReport} />}>
                {xReport && <ShiftReportText printout={xReport} label="Shift report" />}
                <Button kind="quiet" onClick={() => setXReport(null)}>
                    Done
                </Button>
            </Dialog>
        </TillScreen>
    );
}
