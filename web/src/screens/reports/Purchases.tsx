// What the store received from each supplier over a period and what it sent back: deliveries,
// their value and tax, returns and the net; the same rows as a chart; the totals.

import { useMemo } from 'preact/hooks';
import type { ChartSpec } from '../../ui/plotting';
import type { Column } from '../../ui/VirtualTable';
import { loadPurchases } from '../../store/reports';
import { answered, Figures, money, reportPage, TableAndChart } from '../../section/ReportPage';
import type { PurchasesReport, SupplierPurchases } from '../../store/reports';

export function purchasesChart(report: PurchasesReport): ChartSpec {
    return {
        category: 'Supplier',
        labels: report.rows.map((r) => r.supplier),
        series: [
            { label: 'Received', values: report.rows.map((r) => r.received_minor), money: true },
            { label: 'Returned', values: report.rows.map((r) => r.returned_minor), money: true },
        ],
    };
}

function PurchasesBody(props: { report: PurchasesReport }) {
    const { report } = props;
    const c = report.currency;
    const cols = useMemo<Column<SupplierPurchases>[]>(
        () => [
            { header: 'Supplier', width: '2fr', cell: (r) => r.supplier },
            { header: 'Deliveries', width: '5rem', align: 'end', cell: (r) => String(r.deliveries) },
            { header: 'Received', width: '1fr', align: 'end', cell: (r) => money(r.received_minor, c) },
            { header: 'Tax', width: '1fr', align: 'end', cell: (r) => money(r.tax_minor, c) },
            { header: 'Returned', width: '1fr', align: 'end', cell: (r) => money(r.returned_minor, c) },
            { header: 'Net', width: '1fr', align: 'end', cell: (r) => money(r.net_minor, c) },
        ],
        [c],
    );
    const spec = useMemo(() => purchasesChart(report), [report]);
    return (
        <>
            <Figures
                label="Purchases totals"
                figures={[
                    { label: 'Received', value: money(report.received_minor, c) },
                    { label: 'Returned', value: money(report.returned_minor, c) },
                    { label: 'Input tax', value: money(report.tax_minor, c) },
                ]}
            />
            <TableAndChart label="Purchases" rows={report.rows} columns={cols} empty="Nothing was received or returned in this period." chart="Purchases chart" spec={spec} currency={c} />
        </>
    );
}

export const PurchasesReportScreen = reportPage<PurchasesReport>({
    title: 'Purchases report',
    page: 'report-purchases',
    load: (shop, period, _params, signal) => loadPurchases(shop, period, signal),
    resolved: answered,
    Body: PurchasesBody,
});
