// Stocktake: a count sheet filled by scanning or typing, reviewed against what the store says is
// on hand, then posted; the store records one adjustment per difference and answers what it did.

import { useMemo, useState } from 'preact/hooks';
import { Button } from '../../ui/Button';
import { Field } from '../../ui/Field';
import { StoreFormView, useStoreForm } from '../../ui/Form';
import { useLoad } from '../../ui/load';
import { QuantityInput } from '../../ui/Amounts';
import { notify } from '../../ui/notices';
import { storeDay } from '../../ui/dates';
import { Refusal } from '../../ui/StoreTable';
import { VirtualTable, type Column } from '../../ui/VirtualTable';
import { countProblems, countScan, reviewLines, STOCKTAKE_REFUSALS, stocktakeBody, type CountLine, type ReviewLine } from './count_sheet';
import { BackOfficeFrame } from '../../section/Frame';
import { onHandOf, recordStocktake } from '../../store/stock';
import { ScanField } from '../../section/ScanField';
import type { Shop } from '../../section/shop';
import { deltaText, quantityText } from '../../section/stock_text';
import type { StocktakeLine, StocktakeResult } from '../../store/stock';

function SheetLine(props: { line: CountLine; fresh: boolean; onCount: (v: bigint | null, why: string | null) => void; onRemove: () => void }) {
    const { line } = props;
    return (
        <fieldset class="sheet__line" aria-label={`${line.sku} ${line.name}`}>
            <legend>
                <span class="mono">{line.sku}</span> {line.name}
            </legend>
            <QuantityInput
                label="Counted quantity"
                value={line.counted}
                onValue={props.onCount}
                autoFocus={props.fresh && line.counted === null}
                hint={line.uom}
            />
            <Button kind="quiet" onClick={props.onRemove} label={`Remove ${line.sku}`}>
                Remove
            </Button>
        </fieldset>
    );
}

const RESULT_COLUMNS: Column<StocktakeLine>[] = [
    { header: 'SKU', width: '9rem', cell: (l) => <span class="mono">{l.sku}</span> },
    { header: 'Name', width: '2fr', cell: (l) => l.name },
    { header: 'Before', width: '9rem', align: 'end', cell: (l) => quantityText(l.before_milli, l.uom) },
    { header: 'Counted', width: '9rem', align: 'end', cell: (l) => quantityText(l.counted_milli, l.uom) },
    { header: 'Adjustment', width: '8rem', align: 'end', cell: (l) => (l.delta_milli === 0n ? 'none' : deltaText(l.delta_milli)) },
];

function Review(props: { shop: Shop; lines: CountLine[]; onBack: () => void; onPosted: (r: StocktakeResult) => void }) {
    const { shop } = props;
    const [reference, setReference] = useState(`ST-${storeDay()}`);
    const [reason, setReason] = useState('');
    const form = useStoreForm(STOCKTAKE_REFUSALS);
    const stock = useLoad((signal) => onHandOf(shop, props.lines.map((l) => l.sku), signal), []);
    const onHand = stock.data;
    const problem = stock.error;
    const rows = useMemo(() => reviewLines(props.lines, onHand ?? new Map()), [props.lines, onHand]);
    const columns: Column<ReviewLine>[] = [
        { header: 'SKU', width: '9rem', cell: (l) => <span class="mono">{l.sku}</span> },
        { header: 'Name', width: '2fr', cell: (l) => l.name },
        { header: 'On hand', width: '9rem', align: 'end', cell: (l) => (onHand ? quantityText(l.before, l.uom) : '…') },
        { header: 'Counted', width: '9rem', align: 'end', cell: (l) => (l.counted === null ? '' : quantityText(l.counted, l.uom)) },
        { header: 'Difference', width: '8rem', align: 'end', cell: (l) => (l.delta === null || !onHand ? '' : l.delta === 0n ? 'none' : deltaText(l.delta)) },
        { header: 'Refusal', width: '2fr', cell: (l) => <span class="error">{form.error(`count:${l.sku}`) ?? ''}</span> },
    ];
    const post = () =>
        form.submit({}, async () => {
            const result = await recordStocktake(shop, stocktakeBody(reference, reason, props.lines));
            notify(`Stocktake ${result.reference}: ${result.adjusted} adjusted, ${result.unchanged} unchanged`, 'success');
            props.onPosted(result);
        });
    return (
        <StoreFormView
            label="Stocktake review"
            form={form}
            submitLabel="Post stocktake"
            onSubmit={() => void post()}
            actions={<Button onClick={props.onBack}>Back to the count</Button>}
        >
            <Field label="Reference" mono value={reference} onInput={(v) => (form.clear('reference'), setReference(v))} error={form.error('reference')} />
            <Field label="Reason" value={reason} onInput={setReason} hint="empty: “Stocktake” and the reference" />
            <Refusal text={problem} />
            <div class="sheet__review">
                <VirtualTable label="Count review" rows={rows} columns={columns} height="40vh" />
            </div>
        </StoreFormView>
    );
}

function StocktakePage(props: { shop: Shop }) {
    const { shop } = props;
    const [lines, setLines] = useState<CountLine[]>([]);
    // The line the last scan went to: a line of an item counted by weight waits there for it.
    const [fresh, setFresh] = useState<string | null>(null);
    const [phase, setPhase] = useState<'count' | 'review' | 'posted'>('count');
    const [result, setResult] = useState<StocktakeResult | null>(null);
    const problems = countProblems(lines);
    const uncounted = Object.values(problems).filter(Boolean).length;

    if (phase === 'posted' && result) {
        return (
            <section aria-labelledby="stocktake-posted">
                <h2 id="stocktake-posted">Stocktake {result.reference} posted</h2>
                <dl class="backoffice__summary">
                    <dt>Adjusted</dt>
                    <dd>{result.adjusted}</dd>
                    <dt>Unchanged</dt>
                    <dd>{result.unchanged}</dd>
                </dl>
                <VirtualTable label="Stocktake adjustments" rows={result.lines} columns={RESULT_COLUMNS} />
                <Button
                    kind="primary"
                    onClick={() => {
                        setLines([]);
                        setResult(null);
                        setPhase('count');
                    }}
                >
                    Start a new count
                </Button>
            </section>
        );
    }
    if (phase === 'review') {
        return (
            <Review
                shop={shop}
                lines={lines}
                onBack={() => setPhase('count')}
                onPosted={(r) => {
                    setResult(r);
                    setPhase('posted');
                }}
            />
        );
    }
    return (
        <section aria-label="Count sheet" class="sheet">
            <ScanField
                shop={shop}
                autoFocus
                onItem={(item) => {
                    setLines((now) => countScan(now, item).lines);
                    setFresh(item.sku);
                }}
            />
            {lines.length === 0 ? (
                <p class="note">Scan or type the first item counted.</p>
            ) : (
                lines.map((line) => (
                    <SheetLine
                        key={line.sku}
                        line={line}
                        fresh={line.sku === fresh}
                        onCount={(counted, why) => setLines((now) => now.map((l) => (l.sku === line.sku ? { ...l, counted, unreadable: why } : l)))}
                        onRemove={() => setLines((now) => now.filter((l) => l.sku !== line.sku))}
                    />
                ))
            )}
            <div class="actions">
                <Button kind="primary" disabled={lines.length === 0 || uncounted > 0} onClick={() => setPhase('review')}>
                    Review count
                </Button>
                {uncounted > 0 && <p class="note">{uncounted} line{uncounted === 1 ? '' : 's'} still to count.</p>}
            </div>
        </section>
    );
}

export function StocktakeScreen() {
    return (
        <BackOfficeFrame title="Stocktake" page="stocktake">
            {(shop) => <StocktakePage shop={shop} />}
        </BackOfficeFrame>
    );
}
