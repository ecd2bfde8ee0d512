// Signing in at the till: a badge number and a PIN (typed or on the pad), or a username and a
// password; on a demo shop its published accounts are one touch each. The store's refusals
// (a mismatch, a locked account) are shown as it words them.

import { useEffect, useRef, useState } from 'preact/hooks';
import { afterSignIn, laneForSignIn } from '../../flow';
import { connection } from '../../session/connection';
import { loadSetup, setup } from '../../session/setup';
import { type DemoAccount } from '../../store/setup';
import { signIn } from '../../session/session';
import { logQuietly } from '../../store/commands';
import { Button } from '../../ui/Button';
import { Field } from '../../ui/Field';
import { PinPad } from '../../ui/PinPad';
import { errorText } from '../../errors';

export const NO_OPEN_LANE = 'this store has no open lane — an owner must open one';

function laneNote(lane: string | null): { text: string; warn: boolean } {
    if (lane) return { text: `Lane ${lane}`, warn: false };
    if (connection.value?.standalone) return { text: NO_OPEN_LANE, warn: true };
    return { text: "this till's lane is chosen once, when an owner signs in here", warn: false };
}

export function SignInScreen() {
    const [mode, setMode] = useState<'pin' | 'password'>('pin');
    const [identifier, setIdentifier] = useState('');
    const [secret, setSecret] = useState('');
    const [refusal, setRefusal] = useState<string | null>(null);
    const [busy, setBusy] = useState(false);
    const [loadError, setLoadError] = useState<string | null>(null);

    const state = setup.value;
    // The keyboard goes to the badge at once: a cashier (or a badge reader) types straight away.
    const first = useRef<HTMLInputElement>(null);
    useEffect(() => first.current?.focus(), [state !== null, mode]);
    const load = () => {
        setLoadError(null);
        loadSetup().catch((error) => setLoadError(errorText(error)));
    };
    useEffect(() => {
        if (!setup.value) load();
    }, []);

    const attempt = async (who: string, typed: string) => {
        if (busy || !state?.store_code) return;
        setBusy(true);
        setRefusal(null);
        try {
            await signIn(state.store_code, laneForSignIn(), who, typed);
        } catch (error) {
            setRefusal(errorText(error));
            setSecret('');
            // Not what was typed: a PIN keyed into the wrong field must not reach the console.
            logQuietly('warn', 'auth.refused', errorText(error));
            setBusy(false);
            return;
        }
        try {
            await afterSignIn();
        } finally {
            setBusy(false);
        }
    };
    const submit = (event: Event) => {
        event.preventDefault();
        void attempt(identifier.trim(), secret);
    };
    const demo = (account: DemoAccount) => {
        setIdentifier(account.badge);
        void attempt(account.badge, account.secret);
    };

    if (!state) {
        return (
            <main class="screen screen--sign-in" aria-labelledby="sign-in-title">
                <h1 id="sign-in-title">Sign in</h1>
                {loadError ? (
                    <>
                        <p class="error" role="alert">
                            {loadError}
                        </p>
                        <Button kind="primary" onClick={load}>
                            Retry
                        </Button>
                    </>
                ) : (
                    <p aria-live="polite">Asking the store server…</p>
                )}
            </main>
        );
    }

    const lane = laneNote(laneForSignIn());
    return (
        <main class="screen screen--sign-in" aria-labelledby="sign-in-title">
            <h1 id="sign-in-title">Sign in</h1>
            <p class="sign-in__store">
                {state.store_name} <span class="mono">({state.store_code})</span>
            </p>
            <p class={lane.warn ? 'warning' : 'note'} role={lane.warn ? 'alert' : undefined}>
                {lane.text}
            </p>
            <div class="sign-in">
                <form class="sign-in__form" onSubmit={submit} noValidate>
                    <Field label="Badge or username" value={identifier} onInput={setIdentifier} inputRef={first} mono />
                    {mode === 'pin' ? (
                        <>
                            <Field
                                label="PIN"
                                type="password"
                                inputMode="numeric"
                                value={secret}
                                onInput={setSecret}
                                mono
                            />
                            <PinPad value={secret} onChange={setSecret} disabled={busy} />
                        </>
                    ) : (
                        <Field label="Password" type="password" value={secret} onInput={setSecret} autoComplete="current-password" />
                    )}
                    {refusal && (
                        <p class="error" role="alert">
                            {refusal}
                        </p>
                    )}
                    <div class="actions">
                        <Button kind="primary" type="submit" busy={busy}>
                            Sign in
                        </Button>
                        <Button
                            kind="quiet"
                            onClick={() => {
                                setMode(mode === 'pin' ? 'password' : 'pin');
                                setSecret('');
                            }}
                        >
                            {mode === 'pin' ? 'Use a password instead' : 'Use a PIN instead'}
                        </Button>
                    </div>
                </form>
                {state.demo && state.demo_accounts.length > 0 && (
                    <section class="sign-in__demo" aria-labelledby="demo-title">
                        <h2 id="demo-title">Demo accounts</h2>
                        <p class="note">One touch signs the account in.</p>
                        <ul class="plain">
                            {state.demo_accounts.map((a) => (
                                <li key={a.badge}>
                                    <Button onClick={() => demo(a)} disabled={busy} label={`${a.name}, ${a.role}`}>
                                        {a.name} <span class="note">{a.role}</span>
                                    </Button>
                                </li>
                            ))}
                        </ul>
                    </section>
                )}
            </div>
        </main>
    );
}
