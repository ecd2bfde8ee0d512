// The shop's backups: the folder on the store server's machine, whether the dump tools run, the
// policy, the newest backup and whether it is overdue, and the files. A backup can be taken now,
// uploaded from this machine, downloaded to it (where the folder is on another machine),
// restored and deleted.

import { useEffect, useState } from 'preact/hooks';
import { api, connection } from '../../session/connection';
import { session } from '../../session/session';
import { backups, type BackupFile, type BackupOverview } from '../../store/backups';
import { logQuietly } from '../../store/commands';
import { Button } from '../../ui/Button';
import { notify } from '../../ui/notices';
import { BackupFiles } from './BackupFiles';
import { PolicyForm } from './BackupPolicy';
import { RestoreDialog } from './BackupRestore';
import { UploadBackup } from './BackupUpload';
import { failureText, localTime } from './format';
import { SettingsFrame } from './Frame';

function staleText(overview: BackupOverview): string | null {
    if (!overview.stale) return null;
    return overview.last_taken_at
        ? `The newest backup was taken ${localTime(overview.last_taken_at)}, more than 26 hours ago.`
        : 'No backup has been taken yet.';
}

export function BackupsScreen() {
    const [overview, setOverview] = useState<BackupOverview | null>(null);
    const [problem, setProblem] = useState<string | null>(null);
    const [highlight, setHighlight] = useState<string | null>(null);
    const [taking, setTaking] = useState(false);
    const [restoring, setRestoring] = useState<BackupFile | null>(null);
    const store = session.value?.storeCode ?? '';

    const load = async () => {
        try {
            setOverview(await backups.overview(api.value!, store));
            setProblem(null);
        } catch (error) {
            setProblem(failureText(error));
        }
    };
    useEffect(() => {
        if (session.value) void load();
    }, []);

    const take = async () => {
        setTaking(true);
        try {
            const file = await backups.take(api.value!, store);
            setHighlight(file.name);
            logQuietly('info', 'backup.taken', file.name);
            notify(`${file.name} is taken.`, 'success');
        } catch (error) {
            notify(failureText(error), 'error');
        } finally {
            setTaking(false);
            await load();
        }
    };

    const remote = connection.value !== null && !connection.value.standalone;
    const stale = overview ? staleText(overview) : null;
    return (
        <SettingsFrame title="Backups" back="settings" needs="manage_store">
            {problem && (
                <p class="error" role="alert">
                    {problem}
                </p>
            )}
            {overview && (
                <>
                    <dl class="facts">
                        <dt>Folder</dt>
                        <dd class="mono" aria-label="Backup folder">
                            {overview.directory}
                        </dd>
                        <dt>Dump tools</dt>
                        {overview.tool_error ? (
                            <dd class="error" role="alert" aria-label="Dump tools">
                                {overview.tool_error}
                            </dd>
                        ) : (
                            <dd aria-label="Dump tools">{overview.tool}</dd>
                        )}
                        <dt>Nightly</dt>
                        <dd>
                            {overview.policy.enabled
                                ? `every night at ${String(overview.policy.hour).padStart(2, '0')}:00, ${overview.policy.keep} files kept`
                                : `switched off, ${overview.policy.keep} files kept`}
                        </dd>
                        <dt>Last taken</dt>
                        <dd aria-label="Last taken">{overview.last_taken_at ? localTime(overview.last_taken_at) : 'never'}</dd>
                    </dl>
                    {stale && (
                        <p class="notice notice--warning" role="alert">
                            {stale}
                        </p>
                    )}
                </>
            )}
            <div class="actions">
                <Button kind="primary" onClick={() => void take()} busy={taking}>
                    Take a backup now
                </Button>
            </div>
            {taking && (
                <p class="note" role="status">
                    Taking a backup: the store server is copying the whole database…
                </p>
            )}
            {overview && (
                <>
                    {remote ? (
                        <p class="note">Download copies a backup from the store server to this machine.</p>
                    ) : (
                        <p class="note">
                            The backups are files in <span class="mono">{overview.directory}</span> on this machine: copy them from there.
                        </p>
                    )}
                    <BackupFiles
                        files={overview.files}
                        highlight={highlight}
                        canDownload={remote}
                        onRestore={setRestoring}
                        onChanged={() => void load()}
                    />
                    <UploadBackup
                        onUploaded={(file) => {
                            setHighlight(file.name);
                            notify(`${file.name} is in the backup folder.`, 'success');
                            void load();
                        }}
                    />
                    <PolicyForm policy={overview.policy} onSaved={() => void load()} />
                </>
            )}
            <RestoreDialog file={restoring} onClose={() => setRestoring(null)} />
        </SettingsFrame>
    );
}
