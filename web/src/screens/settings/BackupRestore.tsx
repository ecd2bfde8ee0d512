// Restoring a backup replaces everything the shop's database holds. The store asks for the
// file's name typed out, keeps a copy of the shop as it is first and puts it back when the load
// fails ("Nothing changed: ..."). Afterwards the sessions are those of the restored shop: the
// till signs out and goes back to sign-in, and takes the restored shop's catalogue.

import { useState } from 'preact/hooks';
import { api } from '../../session/connection';
import { loadSetup } from '../../session/setup';
import { refreshBootstrap } from '../../catalogue/catalogue';
import { session, signOut } from '../../session/session';
import { backups, type BackupFile, type RestoreOutcome } from '../../store/backups';
import { logQuietly } from '../../store/commands';
import { Button } from '../../ui/Button';
import { Dialog } from '../../ui/Dialog';
import { Field } from '../../ui/Field';
import { notify } from '../../ui/notices';
import { failureText } from './format';

const CONFIRM_REFUSAL = 'type the name of the backup to confirm';

export async function afterRestore(outcome: RestoreOutcome, storeCode: string): Promise<void> {
    logQuietly('warn', 'backup.restored', `${outcome.restored}; the shop as it was is in ${outcome.safety}`);
    notify(
        `${outcome.restored} is restored. The shop as it was before is kept in ${outcome.safety}. Sign in again.`,
        'success',
        20_000,
    );
    await signOut();
    let code = storeCode;
    try {
        code = (await loadSetup()).store_code ?? storeCode;
    } catch (error) {
        notify(failureText(error), 'error');
    }
    await refreshBootstrap(code);
}

export function RestoreDialog(props: { file: BackupFile | null; onClose: () => void }) {
    const [typed, setTyped] = useState('');
    const [busy, setBusy] = useState(false);
    const [confirmError, setConfirmError] = useState<string | null>(null);
    const [problem, setProblem] = useState<string | null>(null);
    const file = props.file;
    const close = () => {
        if (busy) return;
        setTyped('');
        setConfirmError(null);
        setProblem(null);
        props.onClose();
    };
    const restore = async () => {
        if (!file) return;
        const storeCode = session.value!.storeCode;
        setBusy(true);
        setConfirmError(null);
        setProblem(null);
        let outcome: RestoreOutcome;
        try {
            outcome = await backups.restore(api.value!, storeCode, file.name, typed);
        } catch (error) {
            const text = failureText(error);
            if (text.startsWith(CONFIRM_REFUSAL)) setConfirmError(text);
            else setProblem(text);
            logQuietly('warn', 'backup.not_restored', `${file.name}: ${text}`);
            setBusy(false);
            return;
        }
        setBusy(false);
        setTyped('');
        props.onClose();
        await afterRestore(outcome, storeCode);
    };
    return (
        <Dialog
            title={file ? `Restore ${file.name}` : 'Restore'}
            open={file !== null}
            onClose={close}
            actions={
                <>
                    <Button onClick={close} disabled={busy}>
                        Cancel
                    </Button>
                    <Button kind="danger" onClick={() => void restore()} busy={busy}>
                        Restore
                    </Button>
                </>
            }
        >
            <p>
                Everything the shop holds now is replaced by this backup. The store server first keeps a copy of the shop as it is
                now, and everyone signs in again afterwards.
            </p>
            {problem && (
                <p class="error" role="alert">
                    {problem}
                </p>
            )}
            <Field label="Type the backup's name to confirm" value={typed} onInput={setTyped} error={confirmError} mono disabled={busy} />
            {busy && (
                <p class="note" role="status">
                    Restoring {file?.name}: the store server is replacing the database. This can take a while; keep the till open.
                </p>
            )}
        </Dialog>
    );
}
