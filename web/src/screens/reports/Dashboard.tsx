// What the back office shows first: today's figures, the trend of the last days as a chart,
// today's takings by method, the newest documents, what still lacks an IRN and what runs low.
// All from one answer of the store, read again on demand.

import { useMemo } from 'preact/hooks';
import { go } from '../../router';
import { can } from '../../session/session';
import { Button } from '../../ui/Button';
import type { ChartSpec } from '../../ui/plotting';
import { Chart } from '../../ui/Chart';
import { formatDay, formatInstant } from '../../ui/dates';
import { QuerySelect } from '../../section/Filters';
import { useLoad } from '../../ui/load';
import { useQuery } from '../../section/query';
import { Refusal } from '../../ui/StoreTable';
import { VirtualTable, type Column } from '../../ui/VirtualTable';
import type { Shop } from '../../section/shop';
import { quantityText } from '../../section/stock_text';
import { methodName } from '../../receipt/receipt';
import { loadDashboard } from '../../store/reports';
import { Figures, money, reportsScreen } from '../../section/ReportPage';
import type { LowStockItem, PaymentSplit, RecentDocument, StoreDashboard } from '../../store/reports';
import { fiscalText, kindText } from '../../section/document_words';

const TREND_DAYS = [
    { value: '', label: '7 days' },
    { value: '14', label: '14 days' },
    { value: '30', label: '30 days' },
    { value: '90', label: '90 days' },
];

export function trendChart(d: StoreDashboard): ChartSpec {
    return { category: 'Day', labels: d.trend.map((t) => formatDay(t.day)), series: [{ label: 'Sales', values: d.trend.map((t) => t.sales_minor), money: true }] };
}

function tables(currency: string) {
    const split: Column<PaymentSplit>[] = [
        { header: 'Method', width: '2fr', cell: (p) => methodName(p.method) },
        { header: 'Amount', width: '1fr', align: 'end', cell: (p) => money(p.amount_minor, currency) },
    ];
    const recent: Column<RecentDocument>[] = [
        { header: 'Number', width: '9rem', cell: (d) => <span class="mono">{d.number}</span> },
        { header: 'Kind', width: '1fr', cell: (d) => kindText(d.kind) },
        { header: 'Issued', width: '11rem', cell: (d) => formatInstant(d.issued_at) },
        { header: 'Gross', width: '8rem', align: 'end', cell: (d) => money(d.gross_minor, currency) },
        { header: 'Fiscal state', width: '8rem', cell: (d) => fiscalText(d.fiscal_state) },
    ];
    const low: Column<LowStockItem>[] = [
        { header: 'SKU', width: '8rem', cell: (i) => <span class="mono">{i.sku}</span> },
        { header: 'Name', width: '2fr', cell: (i) => i.name },
        { header: 'On hand', width: '8rem', align: 'end', cell: (i) => quantityText(i.on_hand_milli, i.uom) },
    ];
    return { split, recent, low };
}

function DashboardBody(props: { dashboard: StoreDashboard }) {
    const d = props.dashboard;
    const c = d.currency;
    const cols = useMemo(() => tables(c), [c]);
    const spec = useMemo(() => trendChart(d), [d]);
    return (
        <>
            <Figures
                label="Today"
                figures={[
                    { label: "Today's sales", value: money(d.today_sales_minor, c) },
                    { label: 'Sales today', value: String(d.today_transactions) },
                    { label: 'Average sale', value: money(d.today_average_minor, c) },
                    { label: 'Refunds today', value: money(d.today_refunds_minor, c) },
                    { label: 'Not yet fiscalised', value: String(d.unfiscalised) },
                ]}
            />
            {d.unfiscalised > 0 && can('manage_store') && (
                <p class="note">
                    {d.unfiscalised === 1 ? 'One document has' : `${d.unfiscalised} documents have`} no IRN yet.{' '}
                    <Button kind="quiet" onClick={() => go('fiscal-queue')}>
                        Open the fiscal queue
                    </Button>
                </p>
            )}
            <section aria-label="Sales trend" class="report__section">
                <h2>Sales of the last {d.trend.length === 1 ? 'day' : `${d.trend.length} days`}</h2>
                <Chart label="Sales trend chart" spec={spec} currency={c} />
            </section>
            <div class="report__pair">
                <section class="report__section">
                    <h2>Paid today</h2>
                    <VirtualTable label="Payments today" rows={d.payment_split} columns={cols.split} empty="Nothing was paid today yet." />
                </section>
                <section class="report__section">
                    <h2>Low stock</h2>
                    <VirtualTable label="Low stock" rows={d.low_stock} columns={cols.low} empty="Nothing runs low." />
                </section>
            </div>
            <section class="report__section">
                <h2>Recent documents</h2>
                <VirtualTable label="Recent documents" rows={d.recent} columns={cols.recent} empty="No document yet." />
            </section>
        </>
    );
}

function DashboardPage(props: { shop: Shop }) {
    const params = useQuery();
    const days = Number(params['days'] ?? '7') || 7;
    const loaded = useLoad((signal) => loadDashboard(props.shop, days, signal), [days]);
    return (
        <>
            <div class="report__choices">
                <QuerySelect name="days" label="Trend" choices={TREND_DAYS} />
                <Button onClick={loaded.reload} busy={loaded.loading && loaded.data !== null}>
                    Refresh
                </Button>
            </div>
            <Refusal text={loaded.error} />
            {loaded.loading && !loaded.data && <p class="note">Loading…</p>}
            {loaded.data && <DashboardBody dashboard={loaded.data} />}
        </>
    );
}

export const DashboardScreen = reportsScreen('Dashboard', 'dashboard', DashboardPage);
