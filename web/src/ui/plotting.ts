// What a chart plots, made from the very rows its table shows. Amounts stay bigint minor units
// up to here; `plotted` is the chart's edge, the one place they become plotting values (whole
// minor units, so a point is the table's number exactly while it is below 2^53).

export interface ChartSeries {
    label: string;
    values: readonly bigint[];
    // How the axis and the legend write a value: money of the answer's currency, or a count.
    money: boolean;
}

export interface ChartSpec {
    // What a point stands for ("Day", "Method"), as the legend names it.
    category: string;
    // The category of each point, in the table's order ("05 Mar 2026", "09:00", a cashier).
    labels: readonly string[];
    series: readonly ChartSeries[];
}

export function plotted(values: readonly bigint[]): number[] {
    return values.map((v) => Number(v));
}

// Every how many labels one is written on an axis `width` pixels long, so they do not overlap.
export function labelStep(count: number, width: number, room = 72): number {
    const fit = Math.max(1, Math.floor(width / room));
    return Math.max(1, Math.ceil(count / fit));
}
