// The fiscal queue: the store's documents still without an IRN (waiting, refused with a reason,
// held by the MRA), catch-up with what became of each document, recording an IRN by hand for one
// document, and the export of what the store holds of named documents.

import { useMemo, useState } from 'preact/hooks';
import { Button } from '../../ui/Button';
import { formatInstant } from '../../ui/dates';
import { FilterBar, QuerySelect } from '../../section/Filters';
import { useLoad, useRun } from '../../ui/load';
import { useQuery } from '../../section/query';
import { Refusal, StoreTable } from '../../ui/StoreTable';
import { NO_ROWS, VirtualTable, type Column } from '../../ui/VirtualTable';
import type { Shop } from '../../section/shop';
import { loadDocuments } from '../../store/reports';
import { Figures, money, reportsScreen } from '../../section/ReportPage';
import type { DocumentListing } from '../../store/documents';
import { fiscalText, kindText } from '../../section/document_words';
import { PayloadExportForm, RecordIrnForm } from './QueueForms';
import { queueCounts, queueRows, QUEUE_VIEWS } from './queue_rows';
import { catchUp } from '../../store/fiscal';
import type { CatchUpDocument } from '../../store/fiscal';

// The documents list answers at most this many, newest first.
const NEWEST = 500;

function documentColumns(currency: string): Column<DocumentListing>[] {
    return [
        { header: 'Number', width: '9rem', cell: (d) => <span class="mono">{d.number}</span> },
        { header: 'Kind', width: '8rem', cell: (d) => kindText(d.kind) },
        { header: 'Issued', width: '11rem', cell: (d) => formatInstant(d.issued_at) },
        { header: 'Gross', width: '8rem', align: 'end', cell: (d) => money(d.gross_minor, currency) },
        { header: 'Fiscal state', width: '9rem', cell: (d) => fiscalText(d.fiscal_state, d.held_by_authority) },
        { header: 'IRN', width: '12rem', cell: (d) => <span class="mono">{d.authority_ref ?? ''}</span> },
        { header: 'Reason', width: '3fr', cell: (d) => d.failure_reason ?? '' },
    ];
}

const OUTCOME_COLUMNS: Column<CatchUpDocument>[] = [
    { header: 'Number', width: '9rem', cell: (d) => <span class="mono">{d.number}</span> },
    { header: 'Kind', width: '8rem', cell: (d) => kindText(d.kind) },
    { header: 'Now', width: '8rem', cell: (d) => fiscalText(d.state) },
    { header: 'IRN', width: '12rem', cell: (d) => <span class="mono">{d.authority_ref ?? ''}</span> },
    { header: 'Reason', width: '3fr', cell: (d) => d.failure_reason ?? '' },
];

function CatchUp(props: { shop: Shop; onDone: () => void }) {
    // Whatever came of it, the list is read again: a catch-up cut short may still have written.
    const run = useRun(() => catchUp(props.shop), props.onDone);
    const result = run.result;
    return (
        <section class="report__section" aria-label="Catch-up">
            <Button kind="primary" onClick={() => void run.start()} busy={run.busy}>
                Catch up now
            </Button>
            {run.busy && <p class="note">Every waiting document goes to the gateway and its verdict is awaited: this can take a while.</p>}
            <Refusal text={run.problem} />
            {result && (
                <>
                    <Figures
                        label="Catch-up result"
                        figures={[
                            { label: 'Waiting when it began', value: String(result.pending) },
                            { label: 'Fiscalised now', value: String(result.fiscalised) },
                            { label: 'Sent as one batch', value: result.batched ? 'Yes' : 'No' },
                        ]}
                    />
                    <VirtualTable label="Catch-up outcome" rows={result.documents} columns={OUTCOME_COLUMNS} empty="Nothing was waiting." />
                </>
            )}
        </section>
    );
}

function QueuePage(props: { shop: Shop }) {
    const { shop } = props;
    const view = useQuery()['show'] ?? '';
    const [round, setRound] = useState(0);
    const [chosen, setChosen] = useState('');
    const loaded = useLoad((signal) => loadDocuments(shop, { limit: NEWEST }, signal), [round]);
    const rows = useMemo(() => (loaded.data ? queueRows(loaded.data, view) : NO_ROWS), [loaded.data, view]);
    const counts = useMemo(() => queueCounts(loaded.data ?? NO_ROWS), [loaded.data]);
    const cols = useMemo(() => documentColumns(shop.currency), [shop.currency]);
    const again = () => setRound((r) => r + 1);
    return (
        <>
            <Figures
                label="Fiscal queue"
                figures={[
                    { label: 'Waiting', value: String(counts.waiting) },
                    { label: 'With a refusal or error', value: String(counts.withReason) },
                    { label: 'Held by the MRA', value: String(counts.held) },
                ]}
            />
            <p class="note">Of the newest {NEWEST} documents. Held documents are left out of catch-up: record their IRN from the portal.</p>
            <CatchUp shop={shop} onDone={again} />
            <FilterBar label="Choose documents">
                <QuerySelect name="show" label="Show" choices={QUEUE_VIEWS} />
            </FilterBar>
            <StoreTable label="Documents" loaded={loaded} rows={rows} columns={cols} onOpen={(d) => setChosen(d.number)}
                empty={view === 'all' ? 'The store has no documents yet.' : 'Every document carries its IRN.'} />
            <div class="report__pair">
                <RecordIrnForm shop={shop} number={chosen} onRecorded={again} />
                <PayloadExportForm shop={shop} />
            </div>
        </>
    );
}

export const FiscalQueueScreen = reportsScreen('Fiscal queue', 'fiscal-queue', QueuePage);
