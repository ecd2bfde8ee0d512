// The store's fiscal settings: the environment (production only with the name of whoever signed
// it off), the gateway's address, the seller exactly as the MRA registered it, the EBS counter and
// the tax-code convention; the gateway's API key, which is written and never shown back (the store
// says only whether one is installed); readiness with what is still missing; and a test of the
// gateway.

import { useState } from 'preact/hooks';
import { session } from '../../session/session';
import { Button } from '../../ui/Button';
import { formatInstant } from '../../ui/dates';
import { Field, SelectField } from '../../ui/Field';
import { StoreFormView, useStoreForm } from '../../ui/Form';
import { useLoad, useRun } from '../../ui/load';
import { notify } from '../../ui/notices';
import { Refusal } from '../../ui/StoreTable';
import type { Shop } from '../../section/shop';
import { reportsScreen } from '../../section/ReportPage';
import { installKey, loadSettings, saveSettings, testGateway } from '../../store/fiscal';
import { checkDraft, draftOf, ENVIRONMENTS, KEY_REFUSALS, readinessText, saveBody, SETTINGS_REFUSALS, type SettingsDraft } from './settings_draft';
import type { FiscalSettingsView } from '../../store/fiscal';

type TextField = Exclude<keyof SettingsDraft, 'environment' | 'taxCodeConvention'>;

const SELLER: readonly [TextField, string][] = [
    ['sellerName', 'Legal name'],
    ['sellerTradeName', 'Trading name'],
    ['sellerTan', 'TAN'],
    ['sellerBrn', 'BRN'],
    ['sellerAddr', 'Business address'],
    ['sellerPhone', 'Business phone'],
    ['ebsCounterNo', 'EBS counter number'],
];

function SettingsForm(props: { shop: Shop; view: FiscalSettingsView; onSaved: (v: FiscalSettingsView) => void }) {
    const [d, setD] = useState<SettingsDraft>(() => draftOf(props.view));
    const form = useStoreForm(SETTINGS_REFUSALS);
    const set = <K extends keyof SettingsDraft>(field: K, value: SettingsDraft[K]) => {
        form.clear(field);
        setD((now) => ({ ...now, [field]: value }));
    };
    const text = (field: TextField, label: string, hint?: string) => (
        <Field key={field} label={label} hint={hint} value={d[field]} error={form.error(field)} onInput={(v) => set(field, v)} />
    );
    const save = () =>
        form.submit(checkDraft(d), async () => {
            const view = await saveSettings(props.shop, saveBody(d));
            notify('The fiscal settings are saved', 'success');
            setD((now) => ({ ...now, authorisedBy: '' }));
            props.onSaved(view);
        });
    return (
        <StoreFormView label="Fiscal settings" form={form} submitLabel="Save settings" onSubmit={() => void save()}>
            <SelectField
                label="Environment"
                value={d.environment}
                choices={ENVIRONMENTS.map((e) => ({ value: e.value, label: e.label }))}
                error={form.error('environment')}
                onChange={(v) => set('environment', v as SettingsDraft['environment'])}
            />
            {d.environment === 'production' &&
                text('authorisedBy', 'Authorised by', 'the person who signed production off; the first sign-off stays on record')}
            {text('endpoint', 'Gateway address', 'the base address of the e-invoicing gateway')}
            {SELLER.map(([field, label]) => text(field, label, field === 'ebsCounterNo' ? undefined : 'exactly as the MRA has it registered'))}
            <SelectField
                label="Tax codes"
                value={d.taxCodeConvention}
                choices={[
                    { value: 'mra', label: 'MRA template (TC01 is 15%)' },
                    { value: 'legacy', label: 'Legacy (the transposed pair)' },
                ]}
                error={form.error('taxCodeConvention')}
                onChange={(v) => set('taxCodeConvention', v as SettingsDraft['taxCodeConvention'])}
            />
        </StoreFormView>
    );
}

function keyState(view: FiscalSettingsView): string {
    if (!view.credential_set) return view.configured ? 'No API key is installed.' : 'No API key is installed (or none is seen until the settings are saved once).';
    const when = view.credential_set_at ? `, set ${formatInstant(view.credential_set_at)}` : '';
    return `An API key is installed, ending in ${view.credential_last_four ?? ''}${when}.`;
}

// The key goes one way: typed here, sent, and the field emptied. Nothing the store answers holds it.
function KeyForm(props: { shop: Shop; view: FiscalSettingsView; onSaved: (v: FiscalSettingsView) => void }) {
    const [key, setKey] = useState('');
    const form = useStoreForm(KEY_REFUSALS);
    const install = () =>
        form.submit({}, async () => {
            const view = await installKey(props.shop, key, session.value?.user.displayName ?? '');
            setKey('');
            notify('The API key is installed', 'success');
            props.onSaved(view);
        });
    return (
        <section class="report__section">
            <h2>Gateway API key</h2>
            <p class="note" aria-label="API key state">
                {keyState(props.view)}
            </p>
            <StoreFormView label="Gateway API key" form={form} submitLabel="Install key" onSubmit={() => void install()}>
                <Field
                    label="API key"
                    type="password"
                    autoComplete="new-password"
                    hint="typed to install or replace the key; it is never shown again"
                    value={key}
                    error={form.error('apiKey')}
                    onInput={(v) => {
                        form.clear('apiKey');
                        setKey(v);
                    }}
                />
            </StoreFormView>
        </section>
    );
}

function GatewayTest(props: { shop: Shop }) {
    const test = useRun(() => testGateway(props.shop));
    const result = test.result;
    return (
        <section class="report__section" aria-label="Gateway test">
            <Button onClick={() => void test.start()} busy={test.busy}>
                Test the gateway
            </Button>
            <Refusal text={test.problem} />
            {result && (
                <div role="status" aria-label="Gateway test result" class={result.reachable ? 'note' : 'error'}>
                    <p>{result.message}</p>
                    {(result.gateway_status !== null || result.gateway_mode !== null) && (
                        <p>
                            The gateway says status {result.gateway_status ?? '(none)'}, mode {result.gateway_mode ?? '(none)'}.
                        </p>
                    )}
                    {result.message_detail && <p>{result.message_detail}</p>}
                    {result.environment_warning && <p class="error">{result.environment_warning}</p>}
                </div>
            )}
        </section>
    );
}

function SettingsPage(props: { shop: Shop }) {
    const loaded = useLoad((signal) => loadSettings(props.shop, signal), []);
    const [view, setView] = useState<FiscalSettingsView | null>(null);
    const [round, setRound] = useState(0);
    const shown = view ?? loaded.data;
    if (!shown) return <>{loaded.error ? <Refusal text={loaded.error} /> : <p class="note">Loading…</p>}</>;
    // A saved form starts again from what the store kept (trimmed); a new key leaves it as it is.
    const saved = (next: FiscalSettingsView) => {
        setView(next);
        setRound((r) => r + 1);
    };
    return (
        <>
            <section class="report__section" aria-label="Readiness">
                <p role="status" aria-label="Readiness" class={shown.missing.length === 0 ? 'note' : 'warning'}>
                    {readinessText(shown)}
                </p>
                {shown.receipt_warning && <p class="note">Receipts print “{shown.receipt_warning}”.</p>}
            </section>
            <SettingsForm key={`settings-${round}`} shop={props.shop} view={shown} onSaved={saved} />
            <KeyForm shop={props.shop} view={shown} onSaved={setView} />
            <GatewayTest shop={props.shop} />
        </>
    );
}

export const FiscalSettingsScreen = reportsScreen('Fiscal settings', 'fiscal-settings', SettingsPage);
