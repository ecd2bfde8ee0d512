// The twenty items with the highest net sales of a period, with their net quantity; the same
// items as a chart. The store's answer names no currency or period: the store's own currency.

import { useMemo } from 'preact/hooks';
import type { ChartSpec } from '../../ui/plotting';
import { formatQuantity } from '../../ui/money';
import type { Column } from '../../ui/VirtualTable';
import type { Shop } from '../../section/shop';
import { loadTopItems } from '../../store/reports';
import { money, reportPage, TableAndChart } from '../../section/ReportPage';
import type { TopItem } from '../../store/reports';

export function topItemsChart(items: readonly TopItem[]): ChartSpec {
    return { category: 'Item', labels: items.map((i) => i.name), series: [{ label: 'Net sales', values: items.map((i) => i.gross_minor), money: true }] };
}

function TopItemsBody(props: { report: TopItem[]; shop: Shop }) {
    const { report, shop } = props;
    const c = shop.currency;
    const cols = useMemo<Column<TopItem>[]>(
        () => [
            { header: 'SKU', width: '9rem', cell: (i) => <span class="mono">{i.sku}</span> },
            { header: 'Name', width: '3fr', cell: (i) => i.name },
            { header: 'Quantity', width: '5rem', align: 'end', cell: (i) => formatQuantity(i.qty_milli) },
            { header: 'Net sales', width: '1fr', align: 'end', cell: (i) => money(i.gross_minor, c) },
        ],
        [c],
    );
    const spec = useMemo(() => topItemsChart(report), [report]);
    return (
        <TableAndChart label="Top items" rows={report} columns={cols} empty="Nothing was sold in this period." chart="Top items chart" spec={spec} currency={c} />
    );
}

export const TopItemsScreen = reportPage<TopItem[]>({
    title: 'Top items',
    page: 'report-top-items',
    load: (shop, period, _params, signal) => loadTopItems(shop, period, signal),
    Body: TopItemsBody,
});
