// The figures of a VAT return over a period: output tax rate by rate (with the tax of the cash
// ledger's income entries added to the total), the input tax of deliveries and of expenses, and
// what is payable net. The chart shows the rates' taxable and tax, the same numbers as the table.

import { useMemo } from 'preact/hooks';
import type { ChartSpec } from '../../ui/plotting';
import { formatDecimal } from '../../ui/money';
import type { Column } from '../../ui/VirtualTable';
import { loadVat } from '../../store/reports';
import { answered, Figures, money, reportPage, TableAndChart } from '../../section/ReportPage';
import type { VatLine, VatReport } from '../../store/reports';

// 1500 basis points -> "15%", 1250 -> "12.5%".
export function rateText(bps: number): string {
    return `${formatDecimal(BigInt(bps), 2, false).replace(/\.?0+$/, '')}%`;
}

export function vatChart(report: VatReport): ChartSpec {
    return {
        category: 'Rate',
        labels: report.lines.map((l) => rateText(l.rate_bps)),
        series: [
            { label: 'Taxable', values: report.lines.map((l) => l.taxable_minor), money: true },
            { label: 'Tax', values: report.lines.map((l) => l.tax_minor), money: true },
        ],
    };
}

function VatBody(props: { report: VatReport }) {
    const { report } = props;
    const c = report.currency;
    const cols = useMemo<Column<VatLine>[]>(
        () => [
            { header: 'Rate', width: '8rem', cell: (l) => rateText(l.rate_bps) },
            { header: 'Taxable', width: '1fr', align: 'end', cell: (l) => money(l.taxable_minor, c) },
            { header: 'Tax', width: '1fr', align: 'end', cell: (l) => money(l.tax_minor, c) },
        ],
        [c],
    );
    const spec = useMemo(() => vatChart(report), [report]);
    return (
        <>
            <Figures
                label="VAT return"
                figures={[
                    { label: 'Taxable sales', value: money(report.taxable_minor, c) },
                    { label: 'Output tax', value: money(report.tax_minor, c) },
                    { label: 'Gross sales', value: money(report.gross_minor, c) },
                    { label: 'Input tax on purchases', value: money(report.input_purchases_minor, c) },
                    { label: 'Input tax on expenses', value: money(report.input_expenses_minor, c) },
                    { label: 'Input tax', value: money(report.input_total_minor, c) },
                    { label: 'Net VAT payable', value: money(report.net_payable_minor, c) },
                ]}
            />
            <TableAndChart label="VAT by rate" rows={report.lines} columns={cols} empty="No taxed line falls in this period." chart="VAT chart" spec={spec} currency={c} />
        </>
    );
}

export const VatScreen = reportPage<VatReport>({
    title: 'VAT report',
    page: 'report-vat',
    load: (shop, period, _params, signal) => loadVat(shop, period, signal),
    resolved: answered,
    Body: VatBody,
});
