// A report over a period: the period picker, the page's own choices, then what the store answered
// for that period, drawn by the page (a table and a chart of the same rows, and the figures).
// The page is its configuration: what to read and how to show it.

import type { ComponentChildren, FunctionComponent } from 'preact';
import type { ChartSpec } from '../ui/plotting';
import { Chart } from '../ui/Chart';
import { PeriodPicker, usePeriod } from './PeriodPicker';
import type { PeriodQuery } from '../store/reports';
import { useLoad } from '../ui/load';
import { formatMoney } from '../ui/money';
import { useQuery } from './query';
import { Refusal } from '../ui/StoreTable';
import { VirtualTable, type VirtualTableProps } from '../ui/VirtualTable';
import { BackOfficeFrame } from './Frame';
import type { Shop } from './shop';
import { REPORTS } from './report_pages';

export interface ReportPageConfig<T> {
    title: string;
    page: string;
    // The route parameters besides the period that change what is read (a grouping).
    params?: readonly string[];
    load: (shop: Shop, period: PeriodQuery, params: Record<string, string>, signal: AbortSignal) => Promise<T>;
    // The days the store resolved, when its answer says them.
    resolved?: (report: T) => { from: string; to: string };
    controls?: FunctionComponent;
    Body: FunctionComponent<{ report: T; shop: Shop }>;
}

function Report<T>(props: { shop: Shop; config: ReportPageConfig<T> }) {
    const { shop, config } = props;
    const period = usePeriod();
    const params = useQuery();
    const own = (config.params ?? []).map((name) => params[name] ?? '');
    const loaded = useLoad(
        (signal) => (period.query ? config.load(shop, period.query, params, signal) : Promise.resolve(null)),
        [period.key, ...own],
    );
    const report = loaded.data;
    const Controls = config.controls;
    const Body = config.Body;
    return (
        <>
            <div class="report__choices">
                <PeriodPicker resolved={report && config.resolved ? config.resolved(report) : null} />
                {Controls && <Controls />}
            </div>
            <Refusal text={loaded.error} />
            {loaded.loading && !report && <p class="note">Loading…</p>}
            {report && <Body report={report} shop={shop} />}
        </>
    );
}

// A page of the "Reports" entry: its title, its place in the navigation and what it shows.
export function reportsScreen(title: string, page: string, Page: FunctionComponent<{ shop: Shop }>) {
    return function ReportsScreen() {
        return (
            <BackOfficeFrame title={title} page={page} section={REPORTS}>
                {(shop) => <Page shop={shop} />}
            </BackOfficeFrame>
        );
    };
}

export function reportPage<T>(config: ReportPageConfig<T>) {
    return reportsScreen(config.title, config.page, (props) => <Report shop={props.shop} config={config} />);
}

// A report's rows as a table and, beside it, a chart drawn from the same rows.
export function TableAndChart<T>(props: VirtualTableProps<T> & { chart: string; spec: ChartSpec; currency: string }) {
    const { chart, spec, currency, ...table } = props;
    return (
        <div class="report__pair">
            <VirtualTable {...table} />
            <Chart label={chart} spec={spec} currency={currency} />
        </div>
    );
}

// The figures of a report as a list of named values ("Gross", "Bills"), each readable by its name.
export interface Figure {
    label: string;
    value: ComponentChildren;
}

export function Figures(props: { label: string; figures: readonly Figure[] }) {
    return (
        <dl class="figures" aria-label={props.label}>
            {props.figures.map((f) => (
                <div key={f.label} class="figures__item">
                    <dt>{f.label}</dt>
                    <dd aria-label={f.label}>{f.value}</dd>
                </div>
            ))}
        </dl>
    );
}

export function money(minor: bigint, currency: string): ComponentChildren {
    return <span class={`money${minor < 0n ? ' money--negative' : ''}`}>{formatMoney(minor, currency)}</span>;
}

export function answered(report: { from: string; to: string }): { from: string; to: string } {
    return { from: report.from, to: report.to };
}

