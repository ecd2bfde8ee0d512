// Cash moved through the drawer of the person's own shift: paid in, paid out, safe drop, each
// with its amount and (out of the drawer) its reason. The store's refusal shows as it came.

import { useState } from 'preact/hooks';
import { MOVEMENT_NAMES, moveCash } from '../../shift/shift';
import type { MovementKind } from '../../store/shifts';
import { MoneyInput } from '../../ui/Amounts';
import { Problem, useAction } from '../../ui/action';
import { Button } from '../../ui/Button';
import { Dialog } from '../../ui/Dialog';
import { Field } from '../../ui/Field';
import { notify } from '../../ui/notices';

export function MovementDialog(props: { kind: MovementKind | null; currency: string; onClose: () => void }) {
    const [amount, setAmount] = useState<bigint | null>(null);
    const [reason, setReason] = useState('');
    const { busy, problem, setProblem, run } = useAction();
    const kind = props.kind;
    const close = () => {
        setAmount(null);
        setReason('');
        setProblem(null);
        props.onClose();
    };
    const record = async () => {
        if (!kind) return;
        if (amount === null || amount <= 0n) return setProblem('type the amount moved');
        const why = reason.trim();
        if (kind !== 'paid_in' && why === '') return setProblem(`${MOVEMENT_NAMES[kind].toLowerCase()} needs a reason`);
        await run(async () => {
            if (await moveCash(kind, amount, why === '' ? null : why)) {
                notify(`${MOVEMENT_NAMES[kind]} recorded`, 'info');
                close();
            }
        });
    };
    return (
        <Dialog
            title={kind ? MOVEMENT_NAMES[kind] : ''}
            open={kind !== null}
            onClose={close}
            actions={
                <>
                    <Button kind="quiet" onClick={close}>
                        Cancel
                    </Button>
                    <Button kind="primary" busy={busy} onClick={() => void record()}>
                        Record
                    </Button>
                </>
            }
        >
            <MoneyInput label="Amount" currency={props.currency} value={amount} onValue={setAmount} autoFocus />
            <Field label="Reason" value={reason} onInput={setReason} required={kind !== 'paid_in'} />
            <Problem text={problem} />
        </Dialog>
    );
}
