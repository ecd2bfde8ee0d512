// Copying one of the store's backups to Drive by hand, and the copies Drive holds (the 100
// newest, as the store lists them).

import { useEffect, useState } from 'preact/hooks';
import { api } from '../../session/connection';
import { session } from '../../session/session';
import { backups, drive, type BackupFile, type DriveFile, type DriveStatus } from '../../store/backups';
import { logQuietly } from '../../store/commands';
import { Button } from '../../ui/Button';
import { SelectField } from '../../ui/Field';
import { OutcomeLine, type Outcome } from '../../ui/Form';
import { byteSize, failureText, localTime } from './format';

export function CopyToDrive(props: { onStatus: (s: DriveStatus) => void; onCopied: () => void }) {
    const [files, setFiles] = useState<BackupFile[] | null>(null);
    const [chosen, setChosen] = useState('');
    const [copying, setCopying] = useState(false);
    const [outcome, setOutcome] = useState<Outcome>(null);
    const store = session.value?.storeCode ?? '';
    useEffect(() => {
        backups.overview(api.value!, store).then(
            (o) => {
                setFiles(o.files);
                setChosen(o.files[0]?.name ?? '');
            },
            (error) => setOutcome({ ok: false, text: failureText(error) }),
        );
    }, []);

    const copy = async () => {
        if (!chosen) return;
        setCopying(true);
        setOutcome(null);
        try {
            props.onStatus(await drive.copy(api.value!, store, chosen));
            logQuietly('info', 'drive.copied', chosen);
            setOutcome({ ok: true, text: `${chosen} is copied to Google Drive.` });
            props.onCopied();
        } catch (error) {
            setOutcome({ ok: false, text: failureText(error) });
            // The store keeps the failure as the last error: show it there too.
            drive.status(api.value!, store).then(props.onStatus, () => undefined);
        } finally {
            setCopying(false);
        }
    };

    return (
        <section class="drive__copy" aria-labelledby="drive-copy-title">
            <h2 id="drive-copy-title">Copy a backup</h2>
            {files !== null && files.length === 0 && <p class="note">The backup folder holds no backup to copy.</p>}
            {files !== null && files.length > 0 && (
                <SelectField label="Backup to copy" value={chosen} choices={files.map((f) => ({ value: f.name, label: f.name }))} onChange={setChosen} />
            )}
            <Button onClick={() => void copy()} busy={copying} disabled={!chosen}>
                Copy to Google Drive
            </Button>
            {copying && (
                <p class="note" role="status">
                    Sending {chosen} to Google Drive…
                </p>
            )}
            <OutcomeLine outcome={outcome} />
        </section>
    );
}

export function DriveFiles(props: { version: number }) {
    const [files, setFiles] = useState<DriveFile[] | null>(null);
    const [problem, setProblem] = useState<string | null>(null);
    const [loading, setLoading] = useState(false);
    const store = session.value?.storeCode ?? '';
    const load = async () => {
        setLoading(true);
        try {
            setFiles(await drive.files(api.value!, store));
            setProblem(null);
        } catch (error) {
            setProblem(failureText(error));
        } finally {
            setLoading(false);
        }
    };
    useEffect(() => {
        void load();
    }, [props.version]);

    return (
        <section class="drive__files" aria-labelledby="drive-files-title">
            <h2 id="drive-files-title">In Google Drive</h2>
            <Button kind="quiet" onClick={() => void load()} busy={loading}>
                Refresh the Drive list
            </Button>
            {problem && (
                <p class="error" role="alert">
                    {problem}
                </p>
            )}
            {files !== null && files.length === 0 && <p class="note">Google Drive holds no copy yet.</p>}
            {files !== null && files.length > 0 && (
                <table aria-label="Files in Google Drive">
                    <thead>
                        <tr>
                            <th scope="col">Name</th>
                            <th scope="col">Size</th>
                            <th scope="col">Copied</th>
                        </tr>
                    </thead>
                    <tbody>
                        {files.map((f) => (
                            <tr key={f.id}>
                                <td class="mono">{f.name}</td>
                                <td>{byteSize(f.size_bytes)}</td>
                                <td>{localTime(f.created_at)}</td>
                            </tr>
                        ))}
                    </tbody>
                </table>
            )}
        </section>
    );
}
