// The receipt preview: an example sale drawn under the profile being edited by the code that
// draws every printed receipt (receipt.ts lays it out, receipt_canvas.ts draws it), at the width
// of this till's paper, redrawn as the profile changes. The picture's text is the receipt's.

import { useEffect, useRef, useState } from 'preact/hooks';
import { currentPrinter, renderReceipt } from '../../sale/printing';
import { session } from '../../session/session';
import type { BusinessProfile } from '../../store/bootstrap';
import { PAPER_DOTS } from '../../store/commands';
import { storeDay } from '../../ui/dates';
import { failureText } from '../../ui/load';
import type { ReceiptData } from '../../receipt/receipt';

// A sale of two lines, one standard-rated and one zero-rated, paid in cash with change: every
// block a receipt can print has something to show.
export function exampleSale(profile: BusinessProfile, currency: string, cashier: string | null, till: string | null, issuedAt: string): ReceiptData {
    const year = storeDay(Date.parse(issuedAt)).slice(2, 4);
    const lane = till ?? '01';
    return {
        kind: 'tax_invoice',
        number: `${profile.invoice_prefix}${lane}-${year}-${'1'.padStart(profile.invoice_digits, '0')}`,
        issuedAt,
        cashier,
        till: lane,
        currency,
        lines: [
            { description: 'Example item, standard rate', qty_milli: 2000n, uom: 'each', unit_price_minor: 4500n, discount_minor: 0n, gross_minor: 9000n, promotion: null, tag: 'S' },
            { description: 'Example item, zero rate', qty_milli: 1000n, uom: 'each', unit_price_minor: 3800n, discount_minor: 0n, gross_minor: 3800n, promotion: null, tag: 'Z' },
        ],
        taxes: [
            { tag: 'S', label: 'VAT 15%', taxable_minor: 7826n, amount_minor: 1174n },
            { tag: 'Z', label: 'VAT 0%', taxable_minor: 3800n, amount_minor: 0n },
        ],
        taxable_minor: 11626n,
        tax_minor: 1174n,
        gross_minor: 12800n,
        round_off_minor: 0n,
        payable_minor: 12800n,
        tenders: [{ method: 'cash', amount_minor: 12800n, tendered_minor: 20000n }],
        change_minor: 7200n,
        customer: null,
        reverses: null,
        authorityRef: null,
        qrPayload: null,
        warning: null,
        reprint: false,
    };
}

interface Drawn {
    url: string;
    text: string;
    widthDots: number;
}

export function ReceiptPreview(props: { profile: BusinessProfile; currency: string }) {
    const [drawn, setDrawn] = useState<Drawn | null>(null);
    const [problem, setProblem] = useState<string | null>(null);
    // Only the latest profile's drawing is shown: an older one finishing late is dropped.
    const round = useRef(0);
    useEffect(() => {
        const mine = ++round.current;
        const s = session.value;
        const data = exampleSale(props.profile, props.currency, s?.user.displayName ?? null, s?.tillCode ?? null, new Date().toISOString());
        (async () => {
            const settings = await currentPrinter();
            const receipt = await renderReceipt(props.profile, data, PAPER_DOTS[settings?.paper ?? 'mm80']);
            if (mine !== round.current) return;
            setDrawn({ url: receipt.canvas.toDataURL('image/png'), text: receipt.text, widthDots: receipt.widthDots });
            setProblem(null);
        })().catch((error: unknown) => mine === round.current && setProblem(failureText(error)));
    }, [props.profile, props.currency]);
    return (
        <figure class="receipt-preview" aria-label="Receipt preview">
            {problem && (
                <p class="error" role="alert">
                    {problem}
                </p>
            )}
            {drawn ? <img src={drawn.url} alt={drawn.text} width={drawn.widthDots / 2} data-dots={drawn.widthDots} /> : <p class="note">Drawing…</p>}
            <figcaption class="note">An example sale, as this till prints it on {drawn?.widthDots === 384 ? '58' : '80'} mm paper.</figcaption>
        </figure>
    );
}
