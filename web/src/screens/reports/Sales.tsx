// Sales over a period, grouped by day, hour, cashier, till or category: the store's rows as a
// table and, beside it, a chart of the same rows' gross; the totals the store added up.

import { useMemo } from 'preact/hooks';
import type { ChartSpec } from '../../ui/plotting';
import { QuerySelect } from '../../section/Filters';
import type { Column } from '../../ui/VirtualTable';
import { loadSales } from '../../store/reports';
import { answered, Figures, money, reportPage, TableAndChart } from '../../section/ReportPage';
import type { SalesReport, SalesRow } from '../../store/reports';

export const GROUPINGS = [
    { value: '', label: 'Day' },
    { value: 'hour', label: 'Hour of the day' },
    { value: 'cashier', label: 'Cashier' },
    { value: 'till', label: 'Till' },
    { value: 'category', label: 'Category' },
];

const HEADS: Record<string, string> = { day: 'Day', hour: 'Hour', cashier: 'Cashier', till: 'Till', category: 'Category' };

export function salesChart(report: SalesReport): ChartSpec {
    return { category: HEADS[report.by] ?? 'Group', labels: report.rows.map((r) => r.label), series: [{ label: 'Gross', values: report.rows.map((r) => r.gross_minor), money: true }] };
}

function columns(report: SalesReport): Column<SalesRow>[] {
    const c = report.currency;
    return [
        { header: HEADS[report.by] ?? 'Group', width: '1.5fr', cell: (r) => r.label },
        { header: 'Bills', width: '5rem', align: 'end', cell: (r) => String(r.bills) },
        { header: 'Refunds', width: '5rem', align: 'end', cell: (r) => String(r.refunds) },
        { header: 'Taxable', width: '1fr', align: 'end', cell: (r) => money(r.taxable_minor, c) },
        { header: 'Tax', width: '1fr', align: 'end', cell: (r) => money(r.tax_minor, c) },
        { header: 'Gross', width: '1fr', align: 'end', cell: (r) => money(r.gross_minor, c) },
    ];
}

function SalesBody(props: { report: SalesReport }) {
    const { report } = props;
    const cols = useMemo(() => columns(report), [report]);
    const spec = useMemo(() => salesChart(report), [report]);
    const c = report.currency;
    return (
        <>
            <Figures
                label="Sales totals"
                figures={[
                    { label: 'Bills', value: String(report.bills) },
                    { label: 'Refunds', value: String(report.refunds) },
                    { label: 'Taxable', value: money(report.taxable_minor, c) },
                    { label: 'Tax', value: money(report.tax_minor, c) },
                    { label: 'Gross', value: money(report.gross_minor, c) },
                ]}
            />
            <TableAndChart label="Sales" rows={report.rows} columns={cols} empty="Nothing was sold in this period." chart="Sales chart" spec={spec} currency={c} />
        </>
    );
}

export const SalesScreen = reportPage<SalesReport>({
    title: 'Sales report',
    page: 'report-sales',
    params: ['by'],
    load: (shop, period, params, signal) => loadSales(shop, period, params['by'] ?? '', signal),
    resolved: answered,
    controls: () => <QuerySelect name="by" label="Group by" choices={GROUPINGS} />,
    Body: SalesBody,
});
