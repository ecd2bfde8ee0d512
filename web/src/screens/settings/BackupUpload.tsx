// A backup file from this machine into the store's backup folder, sent as the file's raw bytes
// with its progress shown. The store checks that it is a backup; its texts are shown as they come.

import { useState } from 'preact/hooks';
import { api } from '../../session/connection';
import { session } from '../../session/session';
import { backups, type BackupFile } from '../../store/backups';
import { logQuietly } from '../../store/commands';
import { uniqueId } from '../../ui/ids';
import { FieldRefusal } from '../../ui/Field';
import { byteSize, failureText } from './format';

const inputId = uniqueId('upload');

export function UploadBackup(props: { onUploaded: (file: BackupFile) => void }) {
    const [progress, setProgress] = useState<{ name: string; sent: number; total: number } | null>(null);
    const [problem, setProblem] = useState<string | null>(null);

    const send = async (input: HTMLInputElement) => {
        const file = input.files?.[0];
        if (!file) return;
        setProblem(null);
        setProgress({ name: file.name, sent: 0, total: file.size });
        try {
            const stored = await backups.upload(api.value!, session.value!.storeCode, file, (sent, total) =>
                setProgress({ name: file.name, sent, total }),
            );
            logQuietly('info', 'backup.uploaded', `${file.name} as ${stored.name}`);
            props.onUploaded(stored);
        } catch (error) {
            setProblem(failureText(error));
        } finally {
            setProgress(null);
            input.value = '';
        }
    };

    return (
        <section class="backups__upload">
            <h2>From another machine</h2>
            <div class="field">
                <label for={inputId}>Upload a backup</label>
                <input
                    id={inputId}
                    type="file"
                    accept=".dump"
                    disabled={progress !== null}
                    aria-describedby={problem ? `${inputId}-message` : undefined}
                    onChange={(e) => void send(e.currentTarget as HTMLInputElement)}
                />
                <FieldRefusal id={`${inputId}-message`} text={problem} />
            </div>
            {progress && (
                <div class="backups__progress" role="status">
                    <progress aria-label="Upload progress" max={Math.max(progress.total, 1)} value={progress.sent} />
                    <span>
                        Sending {progress.name}: {byteSize(progress.sent)} of {byteSize(progress.total)}
                    </span>
                </div>
            )}
        </section>
    );
}
