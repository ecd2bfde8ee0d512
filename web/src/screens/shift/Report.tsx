// A shift's report on screen as it prints (the X report of an open shift, the Z of its close),
// with its Print button; a print that fails shows the command's text.

import { useMemo, useState } from 'preact/hooks';
import { profile } from '../../catalogue/catalogue';
import { session } from '../../session/session';
import { printShiftReport, shiftBlocks, type ShiftPrintout } from '../../shift/printout';
import { Button } from '../../ui/Button';
import { receiptText } from '../../receipt/receipt';

const SCREEN_COLUMNS = 42;

export function ShiftReportText(props: { printout: ShiftPrintout; label: string }) {
    const business = profile.value;
    const text = useMemo(
        () => (business ? receiptText(shiftBlocks(business, props.printout, SCREEN_COLUMNS), SCREEN_COLUMNS) : ''),
        [business, props.printout],
    );
    return (
        <pre class="receipt mono" aria-label={props.label}>
            {text}
        </pre>
    );
}

export function PrintReport(props: { printout: ShiftPrintout }) {
    const [busy, setBusy] = useState(false);
    const [said, setSaid] = useState<string | null>(null);
    const print = async () => {
        setBusy(true);
        try {
            const outcome = await printShiftReport(props.printout);
            setSaid(outcome.ok ? 'printed' : (outcome.error ?? 'not printed'));
        } finally {
            setBusy(false);
        }
    };
    return (
        <>
            <Button busy={busy} onClick={() => void print()}>
                Print report
            </Button>
            {said && (
                <p role="status" aria-label="Print outcome">
                    {said}
                </p>
            )}
        </>
    );
}

export function printoutOf(report: ShiftPrintout['report'], counts: ShiftPrintout['counts']): ShiftPrintout {
    return { report, counts, lane: session.value?.tillCode ?? null, printedAt: new Date().toISOString() };
}
