// The close (Z): the drawer counted by the notes and coins of the shift's currency, the total
// sent as the declared cash with the counts beside it. A currency the till has no denominations
// for is counted as one total.

import { useState } from 'preact/hooks';
import type { CurrentShift } from '../../session/open_shift';
import { countDrawer, type Counts, denominationKey, denominationLabel, denominationsOf, type Count } from '../../shift/denominations';
import { closeShift } from '../../shift/shift';
import type { ShiftReport } from '../../store/shifts';
import { MoneyInput } from '../../ui/Amounts';
import { Problem, useAction } from '../../ui/action';
import { Button } from '../../ui/Button';
import { Dialog } from '../../ui/Dialog';
import { Field } from '../../ui/Field';
import { formatMoney } from '../../ui/money';

export interface Closed {
    report: ShiftReport;
    counts: readonly Count[] | null;
}

export function CloseDialog(props: { shift: CurrentShift; open: boolean; onClose: () => void; onClosed: (c: Closed) => void }) {
    const { shift } = props;
    const list = denominationsOf(shift.currency);
    const [typed, setTyped] = useState<Counts>({});
    const [whole, setWhole] = useState<bigint | null>(null);
    const { busy, problem, setProblem, run } = useAction();
    const counted = list ? countDrawer(shift.currency, typed) : null;
    const total = counted ? (counted.ok ? counted.total_minor : null) : whole;

    const close = async () => {
        if (counted && !counted.ok) return setProblem(counted.error);
        if (total === null) return setProblem('count the drawer first');
        await run(async () => {
            const counts = counted?.ok ? counted.counts : null;
            const report = await closeShift(shift, total, counts);
            setTyped({});
            props.onClosed({ report, counts });
        });
    };
    return (
        <Dialog
            title="Close shift"
            wide
            open={props.open}
            onClose={props.onClose}
            actions={
                <>
                    <Button kind="quiet" onClick={props.onClose}>
                        Cancel
                    </Button>
                    <Button kind="danger" busy={busy} onClick={() => void close()}>
                        Count and close
                    </Button>
                </>
            }
        >
            <p>
                Shift of {shift.cashier_name}
                {shift.cashier_name.endsWith('.') ? '' : '.'} Count what is in the drawer; the store works out what should be there.
            </p>
            {list ? (
                <div class="count" role="group" aria-label="Drawer count">
                    {list.map((d) => {
                        const key = denominationKey(d);
                        return (
                            <Field
                                key={key}
                                label={denominationLabel(d, shift.currency)}
                                value={typed[key] ?? ''}
                                inputMode="numeric"
                                mono
                                onInput={(v) => setTyped({ ...typed, [key]: v })}
                            />
                        );
                    })}
                </div>
            ) : (
                <MoneyInput label="Counted total" currency={shift.currency} value={whole} onValue={setWhole} />
            )}
            <p class="count__total">
                Counted cash:{' '}
                <output aria-label="Counted cash" class="mono">
                    {total === null ? '—' : formatMoney(total, shift.currency)}
                </output>
            </p>
            <Problem text={problem} />
        </Dialog>
    );
}
