// The printing records of the store's tills: every print attempt (the failures alone on demand)
// with what the printer or the system said, and the printer each till last reported.

import { formatInstant } from '../../ui/dates';
import { FilterBar, QueryCheck } from '../../section/Filters';
import { flag } from '../../section/query';
import { listPage } from '../../section/ListPage';
import { REPORTS } from '../../section/report_pages';
import { loadPrinters, loadPrintLog } from '../../store/reports';
import type { PrintLogEntry, TillPrinterRow } from '../../store/printer';

const PRINT_KINDS: Record<string, string> = { receipt: 'Receipt', reprint: 'Reprint', test: 'Test page' };
const CONNECTIONS: Record<string, string> = { none: 'No printer', network: 'Network', usb: 'USB' };
const PAPER: Record<string, string> = { mm58: '58 mm', mm80: '80 mm' };

export const PrintLogScreen = listPage<PrintLogEntry>({
    title: 'Print log',
    page: 'print-log',
    section: REPORTS,
    label: 'Print log',
    params: ['failures'],
    filters: (
        <FilterBar label="Filter the print log">
            <QueryCheck name="failures" label="Failures only" />
        </FilterBar>
    ),
    load: (shop, signal, params) => loadPrintLog(shop, flag(params, 'failures'), signal),
    columns: () => [
        { header: 'When', width: '11rem', cell: (e) => formatInstant(e.occurred_at) },
        { header: 'Lane', width: '5rem', cell: (e) => <span class="mono">{e.till_code}</span> },
        { header: 'Kind', width: '7rem', cell: (e) => PRINT_KINDS[e.kind] ?? e.kind },
        { header: 'Document', width: '9rem', cell: (e) => <span class="mono">{e.document ?? ''}</span> },
        { header: 'Printer', width: '2fr', cell: (e) => e.target },
        { header: 'Result', width: '3fr', cell: (e) => (e.ok ? 'Printed' : <span class="error">{e.error}</span>) },
    ],
    empty: 'No print has been reported.',
    note: 'The newest 200 attempts of every lane; the store keeps 90 days.',
});

function printerText(row: TillPrinterRow): string {
    const p = row.printer;
    if (!p) return 'Never reported';
    const how = CONNECTIONS[p.kind] ?? p.kind;
    return p.target ? `${how}: ${p.target}` : how;
}

export const PrintersScreen = listPage<TillPrinterRow>({
    title: 'Printers',
    page: 'printers',
    section: REPORTS,
    label: 'Printers',
    load: (shop, signal) => loadPrinters(shop, signal),
    columns: () => [
        { header: 'Lane', width: '5rem', cell: (r) => <span class="mono">{r.till_code}</span> },
        { header: 'Name', width: '2fr', cell: (r) => (r.active ? r.till_name : `${r.till_name} (retired)`) },
        { header: 'Printer', width: '3fr', cell: printerText },
        { header: 'Paper', width: '6rem', cell: (r) => (r.printer ? (PAPER[r.printer.paper] ?? r.printer.paper) : '') },
        { header: 'Cuts', width: '5rem', cell: (r) => (r.printer ? (r.printer.cut ? 'Yes' : 'No') : '') },
        { header: 'Prints by itself', width: '8rem', cell: (r) => (r.printer ? (r.printer.auto_print ? 'Yes' : 'No') : '') },
        { header: 'Till version', width: '7rem', cell: (r) => r.printer?.app_version ?? '' },
        { header: 'Reported', width: '11rem', cell: (r) => (r.printer ? formatInstant(r.printer.reported_at) : '') },
    ],
    empty: 'This store has no lanes.',
    note: 'What each lane last said of its own printer; the printer settings themselves stay on each till.',
});
