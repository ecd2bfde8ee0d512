// Import items: a CSV file read in the page, checked by the store in a dry run that shows its
// report row by row (created, updated, repriced, refused with its text), then imported for real.
// Rows the dry run refused are left out of the real run; the store keeps a run only when it
// refuses none of what it was sent.

import { useMemo, useState } from 'preact/hooks';
import { DangerButton } from '../../ui/DangerButton';
import { failureText } from '../../ui/load';
import { notify } from '../../ui/notices';
import { Refusal } from '../../ui/StoreTable';
import { VirtualTable, type Column } from '../../ui/VirtualTable';
import { Button } from '../../ui/Button';
import { BackOfficeFrame } from '../../section/Frame';
import { COLUMNS, IMPORT_BODY_LIMIT, IMPORT_ROW_LIMIT, importBodyBytes, readItemFile, type ItemFile } from './import_file';
import { refreshTillCatalogue, type Shop } from '../../section/shop';
import { importItems, type ImportReport, type ImportRowResult, type SaveItem } from '../../store/items';

const rowCount = (n: number) => (n === 1 ? '1 row' : `${n} rows`);

type Phase = { kind: 'idle' } | { kind: 'reading'; done: number; of: number } | { kind: 'sending'; what: string };

interface Run {
    report: ImportReport;
    lines: number[]; // the file line of each row sent
    sent: number[]; // the index in the file of each row sent
}

type ReportRow = ImportRowResult & { fileLine: number };

const ACTION_TEXT: Record<ImportRowResult['action'], string> = {
    create: 'created',
    update: 'updated',
    reprice: 'repriced',
    refused: 'refused',
};

const REPORT_COLUMNS: Column<ReportRow>[] = [
    { header: 'Line', width: '5rem', align: 'end', cell: (r) => String(r.fileLine) },
    { header: 'SKU', width: '10rem', cell: (r) => <span class="mono">{r.sku}</span> },
    {
        header: 'Outcome',
        width: '8rem',
        cell: (r) => <span class={`tag${r.action === 'refused' ? ' tag--danger' : ''}`}>{ACTION_TEXT[r.action]}</span>,
    },
    { header: 'Detail', width: '3fr', cell: (r) => r.detail },
];

function readText(file: File, progress: (done: number, of: number) => void): Promise<string> {
    return new Promise((resolve, reject) => {
        const reader = new FileReader();
        reader.onprogress = (e) => progress(e.loaded, e.total || file.size);
        reader.onload = () => resolve(String(reader.result ?? ''));
        reader.onerror = () => reject(new Error(`${file.name} could not be read: ${reader.error?.message ?? 'unknown error'}`));
        reader.readAsText(file);
    });
}

function Limits() {
    return (
        <section aria-labelledby="import-limits">
            <h2 id="import-limits">What the file holds</h2>
            <ul class="backoffice__limits">
                <li>One import carries at most {IMPORT_ROW_LIMIT.toLocaleString('en')} rows.</li>
                <li>
                    The store takes at most {IMPORT_BODY_LIMIT.toLocaleString('en')} bytes (2 MB) in one request, which a large
                    file can reach before {IMPORT_ROW_LIMIT.toLocaleString('en')} rows: split a larger file into parts.
                </li>
                <li>
                    A CSV file (commas, semicolons or tabs apart) whose first line names the columns:{' '}
                    {COLUMNS.map((c, i) => (
                        <span key={c.name}>
                            {i > 0 && ', '}
                            <code>{c.name}</code> ({c.says}
                            {c.required ? '' : ', may be left empty'})
                        </span>
                    ))}
                    . A SKU the store has updates that item; a new SKU creates one.
                </li>
                <li>Nothing is kept until the file has been checked and imported.</li>
            </ul>
        </section>
    );
}

function Summary(props: { report: ImportReport }) {
    const r = props.report;
    return (
        <dl class="backoffice__summary" aria-label={r.dry_run ? 'Check summary' : 'Import summary'}>
            <dt>Created</dt>
            <dd>{r.created}</dd>
            <dt>Updated</dt>
            <dd>{r.updated}</dd>
            <dt>Repriced</dt>
            <dd>{r.repriced}</dd>
            <dt>Refused</dt>
            <dd>{r.refused}</dd>
        </dl>
    );
}

function ImportPage(props: { shop: Shop }) {
    const { shop } = props;
    const [name, setName] = useState<string | null>(null);
    const [file, setFile] = useState<ItemFile | null>(null);
    const [phase, setPhase] = useState<Phase>({ kind: 'idle' });
    const [problem, setProblem] = useState<string | null>(null);
    const [check, setCheck] = useState<Run | null>(null);
    const [done, setDone] = useState<Run | null>(null);

    const choose = async (chosen: File | undefined) => {
        setFile(null);
        setCheck(null);
        setDone(null);
        setProblem(null);
        if (!chosen) return;
        setName(chosen.name);
        setPhase({ kind: 'reading', done: 0, of: chosen.size });
        try {
            const text = await readText(chosen, (d, of) => setPhase({ kind: 'reading', done: d, of }));
            setFile(readItemFile(text, shop.currency));
        } catch (error) {
            setProblem(failureText(error));
        } finally {
            setPhase({ kind: 'idle' });
        }
    };

    const send = async (indices: number[], dryRun: boolean): Promise<Run | null> => {
        if (!file) return null;
        const rows: SaveItem[] = indices.map((i) => file.rows[i]!);
        const bytes = importBodyBytes(rows, dryRun);
        if (bytes > IMPORT_BODY_LIMIT) {
            setProblem(`these ${rows.length} rows make ${bytes.toLocaleString('en')} bytes, more than the ${IMPORT_BODY_LIMIT.toLocaleString('en')} one import can carry: split the file into parts`);
            return null;
        }
        setProblem(null);
        setPhase({ kind: 'sending', what: dryRun ? `The store is checking ${rows.length} rows…` : `The store is importing ${rows.length} rows…` });
        try {
            const report = await importItems(shop, rows, dryRun);
            return { report, lines: indices.map((i) => file.lines[i]!), sent: indices };
        } catch (error) {
            setProblem(failureText(error));
            return null;
        } finally {
            setPhase({ kind: 'idle' });
        }
    };

    const all = useMemo(() => (file ? file.rows.map((_, i) => i) : []), [file]);
    const passed = useMemo(() => (check ? check.sent.filter((_, k) => check.report.rows[k]?.action !== 'refused') : []), [check]);

    const runCheck = async () => {
        setDone(null);
        setCheck(await send(all, true));
    };
    const runImport = async () => {
        const run = await send(passed, false);
        if (!run) return;
        setDone(run);
        if (run.report.refused === 0) {
            notify(`Imported: ${run.report.created} created, ${run.report.updated} updated, ${run.report.repriced} repriced`, 'success');
            refreshTillCatalogue(shop);
        }
    };

    const shown = done ?? check;
    const reportRows = useMemo<ReportRow[]>(
        () => (shown ? shown.report.rows.map((r, k) => ({ ...r, fileLine: shown.lines[k] ?? r.line })) : []),
        [shown],
    );
    const readable = file !== null && file.problems.length === 0;
    const leftOut = check ? check.report.rows.length - passed.length : 0;

    return (
        <>
            <Limits />
            <div class="field">
                <label for="import-file">Item file</label>
                <input id="import-file" type="file" accept=".csv,text/csv,text/plain" onChange={(e) => void choose((e.currentTarget as HTMLInputElement).files?.[0])} />
            </div>
            {phase.kind !== 'idle' && (
                <div role="status">
                    <progress
                        aria-label="Import progress"
                        {...(phase.kind === 'reading' ? { value: phase.done, max: Math.max(phase.of, 1) } : {})}
                    />
                    <p class="note">{phase.kind === 'reading' ? `Reading ${name ?? 'the file'}…` : phase.what}</p>
                </div>
            )}
            <Refusal text={problem} />
            {file && (
                <p class="note">
                    {name}: {file.rows.length} item lines
                    {file.ignored.length > 0 && `; columns not read: ${file.ignored.join(', ')}`}
                </p>
            )}
            {file && file.problems.length > 0 && (
                <section aria-labelledby="import-unreadable">
                    <h2 id="import-unreadable">Lines to mend before the file can be checked</h2>
                    <ul>
                        {file.problems.map((p) => (
                            <li key={p.line}>
                                line {p.line}: {p.text}
                            </li>
                        ))}
                    </ul>
                </section>
            )}
            <div class="actions">
                <Button kind="primary" disabled={!readable || phase.kind !== 'idle'} onClick={() => void runCheck()}>
                    Check the file
                </Button>
                <DangerButton
                    kind="primary"
                    disabled={!check || passed.length === 0 || done !== null || phase.kind !== 'idle'}
                    question={{
                        title: 'Import items',
                        message:
                            leftOut > 0
                                ? `Import the ${rowCount(passed.length)} the store accepted? ${leftOut === 1 ? 'The refused row is' : `The ${leftOut} refused rows are`} left out.`
                                : `Import the ${rowCount(passed.length)}?`,
                        confirmLabel: 'Import now',
                    }}
                    onConfirmed={runImport}
                >
                    Import now
                </DangerButton>
            </div>
            {shown && (
                <section class="backoffice__section" aria-labelledby="import-report">
                    <h2 id="import-report">
                        {!shown.report.dry_run
                            ? shown.report.refused === 0
                                ? 'Imported'
                                : 'Nothing was imported: the store refused some rows'
                            : 'The store’s check — nothing is kept yet'}
                    </h2>
                    <Summary report={shown.report} />
                    <VirtualTable label="Import report" rows={reportRows} columns={REPORT_COLUMNS} height="50vh" />
                </section>
            )}
        </>
    );
}

export function ImportScreen() {
    return (
        <BackOfficeFrame title="Import items" page="import">
            {(shop) => <ImportPage shop={shop} />}
        </BackOfficeFrame>
    );
}
