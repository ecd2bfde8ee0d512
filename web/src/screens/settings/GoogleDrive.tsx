// Copies of the backups in the owner's Google Drive: whether this store server is set up for it,
// the connected account, the nightly copy and how many copies Drive keeps, the last copy and its
// error, connecting and disconnecting, a copy by hand and the copies Drive holds. The store's
// texts (among them "not set up in this build") are shown as they come.

import { useEffect, useState } from 'preact/hooks';
import { api } from '../../session/connection';
import { session } from '../../session/session';
import { drive, type DriveStatus } from '../../store/backups';
import { logQuietly } from '../../store/commands';
import { Button } from '../../ui/Button';
import { confirmAction } from '../../ui/Dialog';
import { CheckField, Field } from '../../ui/Field';
import { StoreFormView, useStoreForm, type RefusalRules } from '../../ui/Form';
import { notify } from '../../ui/notices';
import { wholeNumber } from './BackupPolicy';
import { ConnectDrive } from './DriveConnect';
import { CopyToDrive, DriveFiles } from './DriveCopies';
import { failureText, localTime } from './format';
import { SettingsFrame } from './Frame';

const REFUSALS: RefusalRules = [
    [/^keep between/, 'keep'],
    [/^connect a Google account/, 'enabled'],
];

function DrivePolicy(props: { status: DriveStatus; onStatus: (s: DriveStatus) => void }) {
    const [enabled, setEnabled] = useState(props.status.enabled);
    const [keep, setKeep] = useState(String(props.status.keep));
    const form = useStoreForm(REFUSALS);
    useEffect(() => {
        setEnabled(props.status.enabled);
        setKeep(String(props.status.keep));
    }, [props.status.enabled, props.status.keep]);
    const save = () => {
        const k = wholeNumber(keep);
        return form.submit({ keep: k === null ? 'type how many as a whole number' : undefined }, async () => {
            props.onStatus(await drive.savePolicy(api.value!, session.value!.storeCode, { enabled, keep: k! }));
            return 'The Drive settings are saved.';
        });
    };
    return (
        <StoreFormView label="Drive settings" form={form} onSubmit={() => void save()}>
            <CheckField label="Copy the nightly backup to Google Drive" checked={enabled} onChange={setEnabled} error={form.error('enabled')} />
            <Field label="Copies kept in Drive" value={keep} onInput={setKeep} error={form.error('keep')} inputMode="numeric" />
            <Button kind="primary" type="submit" busy={form.busy}>
                Save Drive settings
            </Button>
        </StoreFormView>
    );
}

export function GoogleDriveScreen() {
    const [status, setStatus] = useState<DriveStatus | null>(null);
    const [problem, setProblem] = useState<string | null>(null);
    const [copies, setCopies] = useState(0);
    const [leaving, setLeaving] = useState(false);
    const store = session.value?.storeCode ?? '';
    useEffect(() => {
        if (!session.value) return;
        drive.status(api.value!, store).then(setStatus, (error) => setProblem(failureText(error)));
    }, []);

    const disconnect = async () => {
        const yes = await confirmAction({
            title: 'Disconnect Google Drive',
            message: 'Backups are no longer copied to Google Drive; the copies already there stay in the account.',
            confirmLabel: 'Disconnect',
            danger: true,
        });
        if (!yes) return;
        setLeaving(true);
        try {
            setStatus(await drive.disconnect(api.value!, store));
            logQuietly('info', 'drive.disconnected');
        } catch (error) {
            notify(failureText(error), 'error');
        } finally {
            setLeaving(false);
        }
    };

    return (
        <SettingsFrame title="Google Drive" back="settings" needs="manage_store">
            {problem && (
                <p class="error" role="alert">
                    {problem}
                </p>
            )}
            {status && (
                <>
                    <dl class="facts">
                        <dt>Set up on this store server</dt>
                        <dd aria-label="Set up on this store server">{status.configured ? 'yes' : 'no'}</dd>
                        <dt>Account</dt>
                        <dd aria-label="Google account">
                            {status.connected ? (status.account_email ?? 'a Google account (its address is not known)') : 'not connected'}
                        </dd>
                        <dt>Last copy</dt>
                        <dd aria-label="Last copy">
                            {status.last_upload_at ? `${status.last_file ?? ''}, ${localTime(status.last_upload_at)}` : 'none yet'}
                        </dd>
                        {status.last_error && (
                            <>
                                <dt>Last error</dt>
                                <dd class="error" role="alert" aria-label="Last error">
                                    {status.last_error}
                                </dd>
                            </>
                        )}
                    </dl>
                    {status.connected ? (
                        <Button kind="danger" onClick={() => void disconnect()} busy={leaving}>
                            Disconnect Google Drive
                        </Button>
                    ) : (
                        <ConnectDrive onStatus={setStatus} />
                    )}
                    <DrivePolicy status={status} onStatus={setStatus} />
                    <CopyToDrive onStatus={setStatus} onCopied={() => setCopies((n) => n + 1)} />
                    {status.connected && <DriveFiles version={copies} />}
                </>
            )}
        </SettingsFrame>
    );
}
