// This till's receipt printer: the paper, how the till reaches the printer, cutting and
// automatic printing. "Test print" tries the address being typed before it is saved and reports
// the attempt to the store's print log; "Save printer" keeps the settings on this machine and
// tells the store which printer the lane uses. The till's texts are shown as they come.

import { useEffect, useState } from 'preact/hooks';
import { printerSettings, testPrint, type Paper, type PrinterConnection, type PrinterSettings } from '../../store/commands';
import { reportingLane } from '../../session/session';
import { recordPrint, savePrinter } from '../../store/printer';
import { Button } from '../../ui/Button';
import { CheckField, SelectField } from '../../ui/Field';
import { OutcomeLine, StoreFormView, useStoreForm, type Outcome } from '../../ui/Form';
import { notify } from '../../ui/notices';
import { NetworkChoice, QueueChoice } from './PrinterChoices';
import { draftOf, draftProblems, settingsOf, testTarget, type PrinterDraft } from './printer_draft';
import { failureText } from './format';
import { SettingsFrame } from './Frame';

const PAPERS: { value: Paper; label: string }[] = [
    { value: 'mm58', label: '58 mm' },
    { value: 'mm80', label: '80 mm' },
];

const CONNECTIONS: { value: PrinterConnection['kind']; label: string }[] = [
    { value: 'none', label: 'No printer' },
    { value: 'network', label: 'Network printer' },
    { value: 'usb', label: "A queue of this machine's print system" },
];

export function PrinterSettingsScreen() {
    const [saved, setSaved] = useState<PrinterSettings | null>(null);
    const [draft, setDraft] = useState<PrinterDraft | null>(null);
    const [loadProblem, setLoadProblem] = useState<string | null>(null);
    const [testing, setTesting] = useState(false);
    const [tested, setTested] = useState<Outcome>(null);
    const form = useStoreForm([]);

    useEffect(() => {
        printerSettings().then(
            (s) => {
                setSaved(s);
                setDraft(draftOf(s));
            },
            (error) => setLoadProblem(failureText(error)),
        );
    }, []);

    const edit = (change: Partial<PrinterDraft>) => {
        setDraft((d) => (d ? { ...d, ...change } : d));
        form.clear();
    };

    const runTest = async () => {
        if (!draft || !saved) return;
        const target = testTarget(draft, saved);
        if (!target) return;
        setTesting(true);
        setTested(null);
        let outcome: { ok: boolean; error: string | null };
        try {
            await testPrint(target.address);
            outcome = { ok: true, error: null };
            setTested({ ok: true, text: `The test page went to ${target.target || 'the printer'}.` });
        } catch (error) {
            outcome = { ok: false, error: failureText(error) };
            setTested({ ok: false, text: outcome.error! });
        } finally {
            setTesting(false);
        }
        try {
            await recordPrint(reportingLane(), { kind: 'test', target: target.target, ok: outcome.ok, error: outcome.error });
        } catch (error) {
            notify(`the store's print log did not take the test: ${failureText(error)}`, 'warning');
        }
    };

    const save = () => {
        if (!draft) return;
        const next = settingsOf(draft);
        return form.submit({ ...draftProblems(draft) }, async () => {
            const result = await savePrinter(reportingLane(), next);
            setSaved(next);
            return result.reported
                ? { ok: true, text: 'The printer is saved on this till.' }
                : { ok: false, text: `The printer is saved on this till, but the store server was not told: ${result.problem}` };
        });
    };

    if (loadProblem) {
        return (
            <SettingsFrame title="Receipt printer" back="settings">
                <p class="error" role="alert">
                    {loadProblem}
                </p>
            </SettingsFrame>
        );
    }
    if (!draft || !saved) {
        return (
            <SettingsFrame title="Receipt printer" back="settings">
                <p class="note" role="status">
                    Reading this till's printer settings…
                </p>
            </SettingsFrame>
        );
    }
    const testable = testTarget(draft, saved) !== null;
    return (
        <SettingsFrame title="Receipt printer" back="settings">
            <StoreFormView label="Receipt printer" form={form} class="printer" onSubmit={() => void save()}>
                <SelectField label="Paper width" value={draft.paper} choices={PAPERS} onChange={(paper) => edit({ paper })} />
                <SelectField label="Printer connection" value={draft.kind} choices={CONNECTIONS} onChange={(kind) => edit({ kind })} />
                {draft.kind === 'network' && (
                    <NetworkChoice address={draft.address} error={form.error('address') ?? undefined} onAddress={(address) => edit({ address })} />
                )}
                {draft.kind === 'usb' && <QueueChoice queue={draft.queue} error={form.error('queue') ?? undefined} onQueue={(queue) => edit({ queue })} />}
                <CheckField label="Cut the paper after each print" checked={draft.cut} onChange={(cut) => edit({ cut })} />
                <CheckField label="Print receipts automatically" checked={draft.autoPrint} onChange={(autoPrint) => edit({ autoPrint })} />
                <div class="actions">
                    <Button onClick={() => void runTest()} busy={testing} disabled={!testable}>
                        Test print
                    </Button>
                    <Button kind="primary" type="submit" busy={form.busy}>
                        Save printer
                    </Button>
                </div>
                {!testable && <p class="note">Save this printer first: the test page goes to the saved queue.</p>}
                <div aria-live="polite">
                    {testing && (
                        <p class="note" role="status">
                            Printing a test page…
                        </p>
                    )}
                    <OutcomeLine outcome={tested} />
                </div>
            </StoreFormView>
        </SettingsFrame>
    );
}
