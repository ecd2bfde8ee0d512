// How the store was paid over a period: one row per tender method with its count, its net amount
// and what it refunded, the same rows as a chart, and the net total.

import { useMemo } from 'preact/hooks';
import type { ChartSpec } from '../../ui/plotting';
import type { Column } from '../../ui/VirtualTable';
import { methodName } from '../../receipt/receipt';
import { loadPayments } from '../../store/reports';
import { answered, Figures, money, reportPage, TableAndChart } from '../../section/ReportPage';
import type { PaymentRow, PaymentsReport } from '../../store/reports';

export function paymentsChart(report: PaymentsReport): ChartSpec {
    return {
        category: 'Method',
        labels: report.rows.map((r) => methodName(r.method)),
        series: [
            { label: 'Net amount', values: report.rows.map((r) => r.amount_minor), money: true },
            { label: 'Refunded', values: report.rows.map((r) => r.refunded_minor), money: true },
        ],
    };
}

function PaymentsBody(props: { report: PaymentsReport }) {
    const { report } = props;
    const c = report.currency;
    const cols = useMemo<Column<PaymentRow>[]>(
        () => [
            { header: 'Method', width: '2fr', cell: (r) => methodName(r.method) },
            { header: 'Payments', width: '5rem', align: 'end', cell: (r) => String(r.count) },
            { header: 'Net amount', width: '1fr', align: 'end', cell: (r) => money(r.amount_minor, c) },
            { header: 'Refunded', width: '1fr', align: 'end', cell: (r) => money(r.refunded_minor, c) },
        ],
        [c],
    );
    const spec = useMemo(() => paymentsChart(report), [report]);
    return (
        <>
            <Figures label="Payments totals" figures={[{ label: 'Net total', value: money(report.total_minor, c) }]} />
            <TableAndChart label="Payments" rows={report.rows} columns={cols} empty="No payment was taken in this period." chart="Payments chart" spec={spec} currency={c} />
        </>
    );
}

export const PaymentsScreen = reportPage<PaymentsReport>({
    title: 'Payments',
    page: 'report-payments',
    load: (shop, period, _params, signal) => loadPayments(shop, period, signal),
    resolved: answered,
    Body: PaymentsBody,
});
