// Connecting the owner's Google account. The store prepares a sign-in and answers Google's
// address, which the till's window hands to the system browser; Google sends that browser back
// to the store server on 127.0.0.1, so the sign-in can only finish on the store server's own
// machine. Meanwhile the till asks the store for the status until the account is connected, for
// ten minutes at most (the store keeps a sign-in that long).

import { useEffect, useRef, useState } from 'preact/hooks';
import { api, connection } from '../../session/connection';
import { session } from '../../session/session';
import { drive, type DriveStatus } from '../../store/backups';
import { logQuietly } from '../../store/commands';
import { Button } from '../../ui/Button';
import { notify } from '../../ui/notices';
import { failureText } from './format';
import { formatTime } from '../../ui/dates';

export const SIGN_IN_WAIT_MS = 10 * 60_000;
export const POLL_MS = 2000;
export const REMOTE_NOTE = 'connect Google Drive from the till that runs the store server';

// The window follows only the till's own pages: an https address it is asked to open goes to
// the system browser, and the page stays where it is.
export function openOutside(address: string): void {
    window.location.assign(address);
}

export function ConnectDrive(props: { onStatus: (s: DriveStatus) => void }) {
    const [asking, setAsking] = useState(false);
    const [waitingUntil, setWaitingUntil] = useState<number | null>(null);
    const [problem, setProblem] = useState<string | null>(null);
    const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
    const onStatus = useRef(props.onStatus);
    onStatus.current = props.onStatus;
    const store = session.value?.storeCode ?? '';
    const remote = connection.value !== null && !connection.value.standalone;

    const stop = () => {
        if (timer.current) clearTimeout(timer.current);
        timer.current = null;
        setWaitingUntil(null);
    };
    useEffect(() => stop, []);

    const poll = (until: number) => {
        timer.current = setTimeout(async () => {
            try {
                const status = await drive.status(api.value!, store);
                onStatus.current(status);
                if (status.connected) {
                    stop();
                    logQuietly('info', 'drive.connected', status.account_email ?? '');
                    notify(`Google Drive is connected${status.account_email ? ` for ${status.account_email}` : ''}.`, 'success');
                    return;
                }
            } catch (error) {
                setProblem(failureText(error));
            }
            if (Date.now() >= until) {
                stop();
                setProblem('The Google sign-in did not finish within ten minutes: connect again to start a new one.');
                return;
            }
            poll(until);
        }, POLL_MS);
    };

    const connect = async () => {
        setAsking(true);
        setProblem(null);
        try {
            const { auth_url } = await drive.connect(api.value!, store);
            logQuietly('info', 'drive.sign_in', 'opened in the system browser');
            openOutside(auth_url);
            const until = Date.now() + SIGN_IN_WAIT_MS;
            stop();
            setWaitingUntil(until);
            poll(until);
        } catch (error) {
            setProblem(failureText(error));
        } finally {
            setAsking(false);
        }
    };

    return (
        <div class="drive__connect">
            <Button kind="primary" onClick={() => void connect()} busy={asking} disabled={remote || waitingUntil !== null}>
                Connect Google Drive
            </Button>
            {remote && <p class="note">{REMOTE_NOTE}</p>}
            {waitingUntil !== null && (
                <p class="note" role="status">
                    Waiting for the Google sign-in in the browser, until {formatTime(new Date(waitingUntil).toISOString())}…{' '}
                    <Button kind="quiet" onClick={stop}>
                        Stop waiting
                    </Button>
                </p>
            )}
            {problem && (
                <p class="error" role="alert">
                    {problem}
                </p>
            )}
        </div>
    );
}
