// The fiscal queue's two forms: recording an IRN read off the MRA portal for one document, and
// exporting what the store holds of named documents (payloads, records, transmissions).

import { useEffect, useMemo, useState } from 'preact/hooks';
import { Field } from '../../ui/Field';
import { StoreFormView, useStoreForm, type RefusalRules } from '../../ui/Form';
import { notify } from '../../ui/notices';
import { stringifyJson } from '../../store/json';
import type { Shop } from '../../section/shop';
import { typedNumbers } from './queue_rows';
import { exportPayloads, recordIrn } from '../../store/fiscal';
import type { PayloadExport } from '../../store/fiscal';

const IRN_REFUSALS: RefusalRules = [
    [/does not look like an IRN/, 'irn'],
    [/not found|already carries IRN/, 'number'],
];

export function RecordIrnForm(props: { shop: Shop; number: string; onRecorded: () => void }) {
    const [number, setNumber] = useState(props.number);
    const [irn, setIrn] = useState('');
    const [qr, setQr] = useState('');
    const form = useStoreForm(IRN_REFUSALS);
    useEffect(() => setNumber(props.number), [props.number]);
    const send = () =>
        form.submit({ number: number.trim() === '' ? 'say which document the IRN belongs to' : null }, async () => {
            const done = await recordIrn(props.shop, number.trim(), irn, qr);
            notify(`${done.number} carries IRN ${done.authority_ref ?? ''}`, 'success');
            setIrn('');
            setQr('');
            props.onRecorded();
        });
    return (
        <section class="report__section">
            <h2>Record an IRN by hand</h2>
            <p class="note">For a document the MRA holds but whose IRN never reached the store: the IRN as the portal shows it.</p>
            <StoreFormView label="Record IRN" form={form} submitLabel="Record IRN" onSubmit={() => void send()}>
                <Field label="Document number" mono value={number} error={form.error('number')} onInput={(v) => (form.clear('number'), setNumber(v))} />
                <Field label="IRN" mono value={irn} error={form.error('irn')} onInput={(v) => (form.clear('irn'), setIrn(v))} />
                <Field label="QR text" hint="optional, as the portal gives it" value={qr} onInput={setQr} />
            </StoreFormView>
        </section>
    );
}

export function PayloadExportForm(props: { shop: Shop }) {
    const [numbers, setNumbers] = useState('');
    const [result, setResult] = useState<PayloadExport | null>(null);
    const form = useStoreForm([[/documents/, 'numbers']]);
    const send = () =>
        form.submit({ numbers: typedNumbers(numbers).length === 0 ? 'say which documents to export' : null }, async () => {
            setResult(await exportPayloads(props.shop, numbers));
        });
    const text = useMemo(() => (result ? stringifyJson(result) : ''), [result]);
    const file = useMemo(() => (text ? URL.createObjectURL(new Blob([text], { type: 'application/json' })) : null), [text]);
    useEffect(() => () => void (file && URL.revokeObjectURL(file)), [file]);
    return (
        <section class="report__section">
            <h2>Export payloads</h2>
            <StoreFormView label="Export payloads" form={form} submitLabel="Export payloads" onSubmit={() => void send()}>
                <Field label="Document numbers" hint="separated by commas, at most 200" mono value={numbers} error={form.error('numbers')}
                    onInput={(v) => (form.clear('numbers'), setNumbers(v))} />
            </StoreFormView>
            {result && (
                <section class="report__section" aria-label="Exported payloads">
                    <p class="note">
                        {result.documents.length} exported
                        {result.missing.length > 0 && `; nothing to export for ${result.missing.join(', ')}`}
                        {result.transmissions.length > 0 && `; sent in ${result.transmissions.join(', ')}`}.
                    </p>
                    <textarea class="mono export" readOnly rows={12} aria-label="Payload export" value={text} />
                    <a class="button button--secondary" download="fiscal-payloads.json" href={file ?? undefined}>
                        Save as a file
                    </a>
                </section>
            )}
        </section>
    );
}
