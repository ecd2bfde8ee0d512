// The files of the backup folder, newest first, with what can be done to each: download it (on
// a till that uses another machine's store server: the file comes to this machine), restore it,
// delete it. The file just taken or uploaded is marked.

import { useState } from 'preact/hooks';
import { api } from '../../session/connection';
import { session } from '../../session/session';
import { backups, type BackupFile, type BackupKind } from '../../store/backups';
import { logQuietly } from '../../store/commands';
import { Button } from '../../ui/Button';
import { confirmAction } from '../../ui/Dialog';
import { notify } from '../../ui/notices';
import { byteSize, failureText, localTime } from './format';

const KINDS: Record<BackupKind, string> = {
    manual: 'taken by hand',
    nightly: 'nightly',
    'pre-restore': 'before a restore',
    uploaded: 'uploaded',
};

// The page hands the fetched file to the window as a download of its own making: the till's
// window puts it through a save dialog, a browser through its downloads.
function saveFile(blob: Blob, name: string): void {
    const url = URL.createObjectURL(blob);
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    link.rel = 'noopener';
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

export interface FilesProps {
    files: BackupFile[];
    highlight: string | null;
    // Downloads are offered where the folder is on another machine.
    canDownload: boolean;
    onRestore: (file: BackupFile) => void;
    onChanged: () => void;
}

export function BackupFiles(props: FilesProps) {
    const [downloading, setDownloading] = useState<string | null>(null);
    const [deleting, setDeleting] = useState<string | null>(null);
    const store = session.value?.storeCode ?? '';

    const download = async (file: BackupFile) => {
        setDownloading(file.name);
        try {
            const blob = await backups.download(api.value!, store, file.name);
            saveFile(blob, file.name);
            logQuietly('info', 'backup.downloaded', file.name);
        } catch (error) {
            notify(failureText(error), 'error');
        } finally {
            setDownloading(null);
        }
    };
    const remove = async (file: BackupFile) => {
        const yes = await confirmAction({
            title: 'Delete a backup',
            message: `Delete ${file.name}? The file is removed from the backup folder for good.`,
            confirmLabel: 'Delete',
            danger: true,
        });
        if (!yes) return;
        setDeleting(file.name);
        try {
            await backups.remove(api.value!, store, file.name);
            logQuietly('info', 'backup.deleted', file.name);
            notify(`${file.name} is deleted.`, 'success');
        } catch (error) {
            notify(failureText(error), 'error');
        } finally {
            setDeleting(null);
            props.onChanged();
        }
    };

    if (props.files.length === 0) return <p class="note">The backup folder holds no backup yet.</p>;
    return (
        <table class="backups__files" aria-label="Backup files">
            <thead>
                <tr>
                    <th scope="col">Name</th>
                    <th scope="col">Kind</th>
                    <th scope="col">Size</th>
                    <th scope="col">Taken</th>
                    <th scope="col">
                        <span class="visually-hidden">Actions</span>
                    </th>
                </tr>
            </thead>
            <tbody>
                {props.files.map((file) => {
                    const fresh = file.name === props.highlight;
                    return (
                        <tr key={file.name} class={fresh ? 'backups__file backups__file--new' : 'backups__file'} aria-current={fresh ? 'true' : undefined}>
                            <td class="mono">
                                {file.name}
                                {fresh && <span class="tag"> new</span>}
                            </td>
                            <td>{KINDS[file.kind] ?? file.kind}</td>
                            <td>{byteSize(file.size_bytes)}</td>
                            <td>{localTime(file.taken_at)}</td>
                            <td class="backups__actions">
                                {props.canDownload && (
                                    <Button kind="quiet" onClick={() => void download(file)} busy={downloading === file.name}>
                                        Download
                                    </Button>
                                )}
                                <Button kind="quiet" onClick={() => props.onRestore(file)}>
                                    Restore
                                </Button>
                                <Button kind="quiet" onClick={() => void remove(file)} busy={deleting === file.name}>
                                    Delete
                                </Button>
                            </td>
                        </tr>
                    );
                })}
            </tbody>
        </table>
    );
}
