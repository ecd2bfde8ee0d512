// A bar chart drawn by uPlot from a ChartSpec: one bar per row of the table beside it, a series
// per figure. The figure is an image for screen readers, named by `label`, whose table holds the
// same numbers; `data-points` carries the values uPlot was given, so what it drew can be read back.

import 'uplot/dist/uPlot.min.css';
import '../styles/parts.css';
import { useEffect, useRef } from 'preact/hooks';
import uPlot from 'uplot';
import { labelStep, plotted, type ChartSpec } from './plotting';
import { formatMoney } from './money';

const COLOURS = ['#1f6f5c', '#c26a1b', '#3d5a99', '#8a3b6b'];
const HEIGHT = 240;

function writer(money: boolean, currency: string): (value: number) => string {
    return money ? (v) => formatMoney(BigInt(Math.round(v)), currency) : (v) => String(Math.round(v));
}

function options(spec: ChartSpec, currency: string, width: number): uPlot.Options {
    const count = spec.labels.length;
    const step = labelStep(count, width);
    const moneyAxis = spec.series.some((s) => s.money);
    const yText = writer(moneyAxis, currency);
    return {
        width,
        height: HEIGHT,
        // Not live: the legend names the series at all times, not only while the pointer is on a bar.
        legend: { show: true, live: false },
        cursor: { drag: { x: false, y: false } },
        scales: { x: { time: false, range: () => [-0.5, Math.max(0, count - 1) + 0.5] } },
        axes: [
            {
                splits: () => spec.labels.map((_, i) => i),
                values: (_u, splits) => splits.map((i) => (i % step === 0 ? (spec.labels[i] ?? '') : '')),
                grid: { show: false },
            },
            { values: (_u, splits) => splits.map(yText), size: 90 },
        ],
        series: [
            { label: spec.category, value: (_u, i) => (i === null ? '' : (spec.labels[i] ?? '')) },
            ...spec.series.map((s, n) => {
                const text = writer(s.money, currency);
                return {
                    label: s.label,
                    stroke: COLOURS[n % COLOURS.length]!,
                    fill: `${COLOURS[n % COLOURS.length]!}cc`,
                    // One series: bars on their category; two: side by side, left and right of it.
                    paths: uPlot.paths.bars!({ size: [0.7 / spec.series.length, 48], align: spec.series.length === 1 ? 0 : n === 0 ? -1 : 1 }),
                    points: { show: false },
                    value: (_u: uPlot, v: number | null) => (v === null ? '' : text(v)),
                };
            }),
        ],
    };
}

export function Chart(props: { label: string; spec: ChartSpec; currency: string }) {
    const box = useRef<HTMLDivElement>(null);
    const figure = useRef<HTMLElement>(null);
    useEffect(() => {
        const el = box.current;
        if (!el || props.spec.labels.length === 0) return;
        const data: uPlot.AlignedData = [props.spec.labels.map((_, i) => i), ...props.spec.series.map((s) => plotted(s.values))];
        const width = () => Math.max(240, el.clientWidth);
        const plot = new uPlot(options(props.spec, props.currency, width()), data, el);
        figure.current?.setAttribute('data-points', JSON.stringify(plot.data.slice(1)));
        let watch: ResizeObserver | null = null;
        if (typeof ResizeObserver !== 'undefined') {
            watch = new ResizeObserver(() => plot.setSize({ width: width(), height: HEIGHT }));
            watch.observe(el);
        }
        return () => {
            watch?.disconnect();
            plot.destroy();
        };
    }, [props.spec, props.currency]);
    return (
        <figure ref={figure} class="chart" role="img" aria-label={props.label} data-points={props.spec.labels.length === 0 ? '[]' : undefined}>
            {props.spec.labels.length === 0 ? <p class="note">Nothing to draw.</p> : <div ref={box} class="chart__plot" />}
        </figure>
    );
}
