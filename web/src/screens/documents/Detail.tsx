// One document of the list, whole: as the receipt draws it (with the authority's QR code once
// acknowledged), "Fiscalise now" while the authority has not acknowledged it, and "Reprint".

import { useEffect, useRef, useState } from 'preact/hooks';
import { fetchDocument, reprintNumber } from '../../sale/reprint';
import { fiscalise } from '../../sale/fiscal';
import { fiscalWords } from '../../sale/followup';
import { drawForPrinter, type DrawnReceipt } from '../../sale/printing';
import { Problem, useAction } from '../../ui/action';
import { Button } from '../../ui/Button';

export function DocumentDetail(props: { number: string; fiscalState: string | null; onChanged: () => void }) {
    const [drawn, setDrawn] = useState<DrawnReceipt | null>(null);
    const [said, setSaid] = useState<string | null>(null);
    const [version, setVersion] = useState(0);
    const { busy, problem, run } = useAction();
    const holder = useRef<HTMLDivElement>(null);
    useEffect(() => {
        let live = true;
        setDrawn(null);
        void run(async () => {
            const next = await drawForPrinter(await fetchDocument(props.number));
            if (live) setDrawn(next);
        });
        return () => {
            live = false;
        };
    }, [props.number, version]);
    useEffect(() => {
        const box = holder.current;
        if (!box) return;
        box.replaceChildren(...(drawn ? [drawn.canvas] : []));
    }, [drawn]);

    const fiscaliseNow = () =>
        run(async () => {
            setSaid(fiscalWords(await fiscalise(props.number)));
            setVersion(version + 1);
            props.onChanged();
        });
    const reprint = () =>
        run(async () => {
            const printed = await reprintNumber(props.number);
            setSaid(printed.ok ? 'reprinted' : (printed.error ?? 'not printed'));
        });
    return (
        <section class="document" aria-label={`Document ${props.number}`}>
            <div class="actions">
                {props.fiscalState !== 'acked' && (
                    <Button busy={busy} onClick={() => void fiscaliseNow()}>
                        Fiscalise now
                    </Button>
                )}
                <Button busy={busy} onClick={() => void reprint()}>
                    Reprint
                </Button>
            </div>
            {said && (
                <p role="status" aria-label="Document outcome">
                    {said}
                </p>
            )}
            <Problem text={problem} />
            {drawn && (
                <pre class="receipt" aria-label="Document">
                    {drawn.text}
                </pre>
            )}
            <div class="document__drawn" ref={holder} role="img" aria-label="Document as printed" />
        </section>
    );
}
