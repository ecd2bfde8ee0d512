// Every lane of the store as it stands: who has it open, since when and with what float, what it
// took since then, and how many of its documents still lack an IRN; retired lanes too.

import { formatInstant } from '../../ui/dates';
import { listPage } from '../../section/ListPage';
import { REPORTS } from '../../section/report_pages';
import { loadLanes } from '../../store/reports';
import { money } from '../../section/ReportPage';
import type { LaneStatus } from '../../store/reports';

export const LanesOverviewScreen = listPage<LaneStatus>({
    title: 'Lanes overview',
    page: 'lanes-overview',
    section: REPORTS,
    label: 'Lanes overview',
    load: (shop, signal) => loadLanes(shop, signal),
    columns: (shop) => [
        { header: 'Lane', width: '5rem', cell: (l) => <span class="mono">{l.till_code}</span> },
        { header: 'Name', width: '2fr', cell: (l) => l.name },
        { header: 'Open by', width: '2fr', cell: (l) => l.cashier ?? 'No shift open' },
        { header: 'Since', width: '11rem', cell: (l) => (l.opened_at ? formatInstant(l.opened_at) : '') },
        { header: 'Float', width: '8rem', align: 'end', cell: (l) => (l.opening_float_minor === null ? '' : money(l.opening_float_minor, shop.currency)) },
        { header: 'Takings', width: '8rem', align: 'end', cell: (l) => money(l.takings_minor, shop.currency) },
        { header: 'Bills', width: '5rem', align: 'end', cell: (l) => String(l.bills) },
        { header: 'Without IRN', width: '7rem', align: 'end', cell: (l) => String(l.unfiscalised) },
    ],
    empty: 'This store has no lanes.',
    note: 'Takings count the tax invoices and bills of supply issued since the open shift began.',
});
