// Document numbering: how bill numbers read (the prefix and the digits of the sequence), the
// format of each office document with the number the next one gets, and every open lane's
// invoice series with its next bill number, which can be raised and never lowered.

import { useState } from 'preact/hooks';
import { WholeInput } from '../../ui/Amounts';
import { Field, SelectField } from '../../ui/Field';
import { StoreFormView, useStoreForm } from '../../ui/Form';
import { useLoad } from '../../ui/load';
import { notify } from '../../ui/notices';
import { Refusal } from '../../ui/StoreTable';
import type { Shop } from '../../section/shop';
import { SettingsFrame } from './Tabs';
import { type DocumentFormat, type InvoiceFormat, loadNumbering, raiseTillSeries, saveDocumentFormat, saveInvoiceFormat, type TillSeries } from '../../store/shop';

const DOCUMENT_NAMES: Record<string, string> = {
    purchase: 'Purchases',
    purchase_return: 'Purchase returns',
    expense: 'Expenses',
    income: 'Income',
};

const INVOICE_DIGITS = ['4', '5', '6'].map((d) => ({ value: d, label: `${d} digits` }));
const OFFICE_PADS = ['3', '4', '5', '6', '7', '8'].map((d) => ({ value: d, label: `${d} digits` }));
const INT32_MAX = 2n ** 31n - 1n;

function InvoiceForm(props: { shop: Shop; invoice: InvoiceFormat; onSaved: () => void }) {
    const { shop, invoice } = props;
    const [prefix, setPrefix] = useState(invoice.custom_prefix ? invoice.prefix : '');
    const [digits, setDigits] = useState(String(invoice.digits));
    const form = useStoreForm([
        [/^a bill prefix /, 'prefix'],
        [/^the sequence is padded /, 'digits'],
    ]);
    const save = () =>
        form.submit({}, async () => {
            const saved = await saveInvoiceFormat(shop, prefix, Number(digits));
            notify(`Bill numbers now start ${saved.prefix}, with ${saved.digits} digits`, 'success');
            props.onSaved();
        });
    return (
        <StoreFormView label="Bill numbers" form={form} submitLabel="Save bill numbers" onSubmit={() => void save()}>
            <Field
                label="Bill prefix"
                mono
                value={prefix}
                onInput={form.edits('prefix', setPrefix)}
                error={form.error('prefix')}
                hint={`one to three letters or digits; left empty, the store code ${shop.storeCode}`}
            />
            <SelectField label="Bill digits" value={digits} choices={INVOICE_DIGITS} onChange={setDigits} error={form.error('digits')} />
        </StoreFormView>
    );
}

function OfficeForm(props: { shop: Shop; format: DocumentFormat; onSaved: () => void }) {
    const { shop, format } = props;
    const name = DOCUMENT_NAMES[format.document_type] ?? format.document_type;
    const [prefix, setPrefix] = useState(format.prefix);
    const [pad, setPad] = useState(String(format.pad));
    const form = useStoreForm([
        [/^a prefix is /, 'prefix'],
        [/^the sequence is padded /, 'pad'],
    ]);
    const save = () =>
        form.submit({}, async () => {
            const saved = await saveDocumentFormat(shop, format.document_type, prefix, Number(pad));
            notify(`${name}: the next is ${saved.preview}`, 'success');
            props.onSaved();
        });
    return (
        <StoreFormView label={name} form={form} submitLabel={`Save ${name.toLowerCase()}`} onSubmit={() => void save()}>
            <Field
                label={`${name} prefix`}
                mono
                value={prefix}
                onInput={form.edits('prefix', setPrefix)}
                error={form.error('prefix')}
                hint={`the next: ${format.preview}${format.custom ? '' : ' (the built-in format)'}`}
            />
            <SelectField label={`${name} digits`} value={pad} choices={OFFICE_PADS} onChange={setPad} error={form.error('pad')} />
        </StoreFormView>
    );
}

function SeriesForm(props: { shop: Shop; series: TillSeries; onRaised: () => void }) {
    const { shop, series } = props;
    const [year, setYear] = useState(series.fiscal_year);
    const [next, setNext] = useState<bigint | null>(BigInt(series.next_sequence));
    const [unreadable, setUnreadable] = useState<string | null>(null);
    const form = useStoreForm([
        [/^the fiscal year is /, 'year'],
        [/^the next number must be |is already at .* a series only moves up/, 'next'],
    ]);
    const raise = () =>
        form.submit(
            { next: unreadable ?? (next === null ? 'enter the next number' : next > INT32_MAX ? 'the next number must be between 1 and 1000000' : null) },
            async () => {
                const raised = await raiseTillSeries(shop, series.till_code, year, Number(next));
                notify(`Lane ${raised.till_code}'s next bill of ${raised.fiscal_year} is ${raised.preview}`, 'success');
                props.onRaised();
            },
        );
    return (
        <StoreFormView
            label={`Series of lane ${series.till_code} for ${series.fiscal_year}`}
            form={form}
            submitLabel="Raise the series"
            onSubmit={() => void raise()}
        >
            <p class="field__hint">
                Lane <span class="mono">{series.till_code}</span>, {series.till_name}: the next bill is{' '}
                <span class="mono" aria-label={`Next bill of lane ${series.till_code}`}>
                    {series.preview}
                </span>
            </p>
            <Field
                label="Fiscal year"
                mono
                value={year}
                onInput={form.edits('year', setYear)}
                error={form.error('year')}
                hint="two digits"
            />
            <WholeInput
                label="Next number"
                value={next}
                onValue={(v, why) => {
                    form.clear('next');
                    setNext(v);
                    setUnreadable(why);
                }}
                error={form.error('next')}
                hint="only higher: a lower number would be issued twice"
            />
        </StoreFormView>
    );
}

function NumberingPage(props: { shop: Shop }) {
    const { shop } = props;
    const [round, setRound] = useState(0);
    const reload = () => setRound((r) => r + 1);
    const loaded = useLoad((signal) => loadNumbering(shop, signal), [round]);
    const n = loaded.data;
    if (!n) return loaded.error ? <Refusal text={loaded.error} /> : <p class="note">Loading…</p>;
    return (
        <>
            <Refusal text={loaded.error} />
            <InvoiceForm key={`invoice-${round}`} shop={shop} invoice={n.invoice} onSaved={reload} />
            <section class="backoffice__section" aria-labelledby="series-title">
                <h3 id="series-title">Invoice series of the open lanes</h3>
                {n.series.length === 0 && <p class="note">No lane is open.</p>}
                {n.series.map((s) => (
                    <SeriesForm key={`${s.till_code}-${s.fiscal_year}-${round}`} shop={shop} series={s} onRaised={reload} />
                ))}
            </section>
            <section class="backoffice__section" aria-labelledby="office-title">
                <h3 id="office-title">Office documents</h3>
                {n.formats.map((f) => (
                    <OfficeForm key={`${f.document_type}-${round}`} shop={shop} format={f} onSaved={reload} />
                ))}
            </section>
        </>
    );
}

export function NumberingScreen() {
    return <SettingsFrame tab="numbering">{(shop) => <NumberingPage shop={shop} />}</SettingsFrame>;
}
