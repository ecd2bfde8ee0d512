// The transmission log: what actually went to the gateway (the newest 50 submissions), each with
// its documents, how many invoices its body carried, the reply or that the gateway was never
// reached; a row opens the request and the reply as they were sent (the API key is redacted by
// the store before anything is kept).

import { useState } from 'preact/hooks';
import { formatInstant } from '../../ui/dates';
import { useLoad } from '../../ui/load';
import { StoreTable } from '../../ui/StoreTable';
import type { Column } from '../../ui/VirtualTable';
import type { Shop } from '../../section/shop';
import { reportsScreen } from '../../section/ReportPage';
import { loadTransmissions } from '../../store/fiscal';
import type { Header, TransmissionListing } from '../../store/fiscal';

export function statusText(t: TransmissionListing): string {
    return t.status === null ? 'Never reached the gateway' : `HTTP ${t.status}`;
}

const COLUMNS: Column<TransmissionListing>[] = [
    { header: 'When', width: '11rem', cell: (t) => formatInstant(t.occurred_at) },
    { header: 'Documents', width: '3fr', cell: (t) => <span class="mono">{t.documents.join(', ')}</span> },
    { header: 'Invoices', width: '6rem', align: 'end', cell: (t) => String(t.invoices_in_body) },
    { header: 'Answer', width: '12rem', cell: statusText },
    { header: 'Took', width: '6rem', align: 'end', cell: (t) => `${t.duration_ms} ms` },
    { header: 'Environment', width: '8rem', cell: (t) => t.environment },
    { header: 'Case', width: '5rem', cell: (t) => t.test_case ?? '' },
];

function headersText(headers: readonly Header[]): string {
    return headers.map((h) => `${h.name}: ${h.value}`).join('\n');
}

function Exchange(props: { t: TransmissionListing }) {
    const { t } = props;
    return (
        <section class="report__section" aria-label="Transmission">
            <h2>
                {t.method} {t.url}
            </h2>
            <h3>Request</h3>
            <pre class="mono exchange">{`${headersText(t.request_headers)}\n\n${t.request_body}`}</pre>
            <h3>{statusText(t)}</h3>
            <pre class="mono exchange">{`${headersText(t.response_headers)}\n\n${t.response_body}`}</pre>
        </section>
    );
}

function TransmissionsPage(props: { shop: Shop }) {
    const loaded = useLoad((signal) => loadTransmissions(props.shop, signal), []);
    const [open, setOpen] = useState<TransmissionListing | null>(null);
    return (
        <>
            <p class="note">The newest 50 submissions to the gateway; status polls and gateway tests are not logged.</p>
            <StoreTable label="Transmissions" loaded={loaded} columns={COLUMNS} onOpen={setOpen} empty="Nothing has been sent to the gateway yet." />
            {open && <Exchange t={open} />}
        </>
    );
}

export const TransmissionsScreen = reportsScreen('Transmissions', 'fiscal-transmissions', TransmissionsPage);
