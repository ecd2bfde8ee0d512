// First run: the store server's database holds no shop yet. Either the shop is set up from the
// company's own details (its owner is then signed in), or the demo shop is installed and its
// accounts are offered at sign-in. A till meant to use another machine's store server goes to
// the role screen instead.

import { useState } from 'preact/hooks';
import { afterSignIn, laneForSignIn } from '../../flow';
import { go } from '../../router';
import { storeClient } from '../../session/connection';
import { loadSetup } from '../../session/setup';
import { signIn } from '../../session/session';
import { StoreError } from '../../store/api';
import { logQuietly } from '../../store/commands';
import { Button } from '../../ui/Button';
import { Field } from '../../ui/Field';
import { notify } from '../../ui/notices';
import { fieldOfRefusal, type SetupField } from './setup_refusals';
import { errorText } from '../../errors';
import { provisionDemoShop, provisionShop } from '../../store/setup';

interface FieldSpec {
    key: SetupField;
    label: string;
    hint?: string;
    type?: 'text' | 'password' | 'email' | 'tel';
    autoComplete?: string;
}

const GROUPS: { title: string; fields: FieldSpec[] }[] = [
    {
        title: 'The shop',
        fields: [
            { key: 'legal_name', label: 'Registered company name' },
            { key: 'store_name', label: 'Store name', hint: 'the registered name when left empty' },
            { key: 'store_code', label: 'Store code', hint: 'one to three letters or digits; it starts every invoice number' },
        ],
    },
    {
        title: 'Address and contact',
        fields: [
            { key: 'line1', label: 'Street' },
            { key: 'line2', label: 'Address line 2' },
            { key: 'city', label: 'Town' },
            { key: 'postcode', label: 'Postcode' },
            { key: 'phone', label: 'Phone', type: 'tel' },
            { key: 'email', label: 'Email', type: 'email' },
        ],
    },
    {
        title: 'The owner',
        fields: [
            { key: 'display_name', label: "Owner's name" },
            { key: 'username', label: "Owner's username" },
            {
                key: 'password',
                label: "Owner's password",
                type: 'password',
                autoComplete: 'new-password',
                hint: 'at least 8 characters, or a PIN of 4 to 6 digits',
            },
        ],
    },
];

type Values = Record<SetupField, string>;

const EMPTY: Values = {
    legal_name: '',
    store_name: '',
    store_code: '',
    line1: '',
    line2: '',
    city: '',
    postcode: '',
    phone: '',
    email: '',
    username: '',
    display_name: '',
    password: '',
};

function body(v: Values) {
    return {
        legal_name: v.legal_name,
        store_name: v.store_name,
        store_code: v.store_code,
        address: { line1: v.line1, line2: v.line2, city: v.city, postcode: v.postcode },
        phone: v.phone,
        email: v.email,
        owner: { username: v.username, display_name: v.display_name, password: v.password },
    };
}

// Another till set the shop up meanwhile: the store says so, and the till goes on with that shop.
async function alreadyProvisioned(message: string): Promise<void> {
    notify(message, 'warning');
    const state = await loadSetup();
    go(state.state === 'ready' ? 'sign-in' : 'setup');
}

export function SetupScreen() {
    const [values, setValues] = useState<Values>(EMPTY);
    const [errors, setErrors] = useState<Partial<Record<SetupField, string>>>({});
    const [formError, setFormError] = useState<string | null>(null);
    const [busy, setBusy] = useState<'fresh' | 'demo' | null>(null);

    const set = (key: SetupField) => (value: string) => setValues((v) => ({ ...v, [key]: value }));

    const refused = async (error: unknown) => {
        if (error instanceof StoreError && error.status === 409) {
            await alreadyProvisioned(error.message).catch((e) => setFormError(errorText(e)));
            return;
        }
        const field = error instanceof StoreError && error.kind === 'store' ? fieldOfRefusal(error.message) : null;
        if (field) setErrors({ [field]: errorText(error) });
        else setFormError(errorText(error));
    };

    const setUp = async (event: Event) => {
        event.preventDefault();
        if (busy) return;
        setBusy('fresh');
        setErrors({});
        setFormError(null);
        try {
            const shop = await provisionShop(storeClient(), body(values));
            logQuietly('info', 'setup.fresh', `${shop.store_name} (${shop.store_code})`);
            await loadSetup();
            try {
                await signIn(shop.store_code, laneForSignIn(), values.username, values.password);
            } catch (error) {
                notify(errorText(error), 'error');
                go('sign-in');
                return;
            }
            await afterSignIn();
        } catch (error) {
            await refused(error);
        } finally {
            setBusy(null);
        }
    };

    const installDemo = async () => {
        if (busy) return;
        setBusy('demo');
        setFormError(null);
        try {
            await provisionDemoShop(storeClient());
            logQuietly('info', 'setup.demo', 'the demo shop is installed');
            await loadSetup();
            go('sign-in');
        } catch (error) {
            await refused(error);
        } finally {
            setBusy(null);
        }
    };

    return (
        <main class="screen screen--setup" aria-labelledby="setup-title">
            <h1 id="setup-title">Set up this shop</h1>
            <p>The store server holds no shop yet.</p>
            <div class="setup">
                <form class="setup__form" onSubmit={(e) => void setUp(e)} aria-labelledby="fresh-title" noValidate>
                    <h2 id="fresh-title">Your own shop</h2>
                    {formError && (
                        <p class="error" role="alert">
                            {formError}
                        </p>
                    )}
                    {GROUPS.map((group) => (
                        <fieldset key={group.title} class="group">
                            <legend>{group.title}</legend>
                            {group.fields.map((f) => (
                                <Field
                                    key={f.key}
                                    label={f.label}
                                    value={values[f.key]}
                                    onInput={set(f.key)}
                                    error={errors[f.key]}
                                    hint={f.hint}
                                    type={f.type}
                                    autoComplete={f.autoComplete}
                                    mono={f.key === 'store_code'}
                                />
                            ))}
                        </fieldset>
                    ))}
                    <Button kind="primary" type="submit" busy={busy === 'fresh'} disabled={busy === 'demo'}>
                        Set up my shop
                    </Button>
                </form>
                <aside class="setup__other">
                    <h2>Or</h2>
                    <p>A ready grocery with items, prices and staff accounts, to try the till.</p>
                    <Button onClick={() => void installDemo()} busy={busy === 'demo'} disabled={busy === 'fresh'}>
                        Install the demo shop
                    </Button>
                    <p>This till belongs to a shop whose store server runs on another machine:</p>
                    <Button kind="quiet" onClick={() => go('role', { mode: 'remote' })} disabled={busy !== null}>
                        Use another machine's store server
                    </Button>
                </aside>
            </div>
        </main>
    );
}
