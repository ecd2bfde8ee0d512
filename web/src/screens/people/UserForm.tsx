// A staff account: a new one with its role and its PIN or password, or a kept one renamed, given
// another role, made inactive or active again; its PIN or password set anew and a lockout lifted.
// The store's refusals are shown on the field they name.

import { useState } from 'preact/hooks';
import { Button } from '../../ui/Button';
import { CheckField, Field, SelectField } from '../../ui/Field';
import { StoreFormView, useStoreForm, type RefusalRules, type StoreForm } from '../../ui/Form';
import { act, useLoad } from '../../ui/load';
import { notify } from '../../ui/notices';
import type { RecordFormProps } from '../../section/RecordsPage';
import type { Shop } from '../../section/shop';
import { SECRET_KINDS, SECRET_REFUSALS, secretLabel, secretProblem, type SecretKind } from './secret';
import { createUser, type CreateUser, loadRoles, setUserPin, unlockUser, updateUser, type UpdateUser, type UserView } from '../../store/users';

const REFUSALS: RefusalRules = [
    [/^a name is required$/, 'name'],
    [/^a badge number is letters and digits only$|^badge number .* is already in use$/, 'badge'],
    [/^a username is |^a username or a badge number is required$|^username .* is already in use$/, 'username'],
    [/^role '.*' not found$/, 'role'],
    ...SECRET_REFUSALS,
];

function SecretFields(props: { form: StoreForm; kind: SecretKind; secret: string; setKind: (kind: SecretKind) => void; setSecret: (secret: string) => void }) {
    const { form } = props;
    return (
        <>
            <SelectField label="Signs in with" value={props.kind} choices={SECRET_KINDS} onChange={form.edits('secret', (v: string) => props.setKind(v as SecretKind))} />
            <Field
                label={secretLabel(props.kind)}
                type="password"
                inputMode={props.kind === 'pin' ? 'numeric' : undefined}
                autoComplete="new-password"
                value={props.secret}
                onInput={form.edits('secret', props.setSecret)}
                error={form.error('secret')}
                hint={props.kind === 'pin' ? '4 to 6 digits, not repeated or in a run' : '8 to 128 characters, no space at either end'}
            />
        </>
    );
}

// A new PIN or password for a kept account: also lifts a lockout.
function SecretReset(props: { shop: Shop; user: UserView; onDone: () => void }) {
    const { shop, user } = props;
    const [kind, setKind] = useState<SecretKind>('pin');
    const [secret, setSecret] = useState('');
    const form = useStoreForm(SECRET_REFUSALS);
    const reset = () =>
        form.submit({ secret: secretProblem(kind, secret) }, async () => {
            await setUserPin(shop, user.id, secret);
            notify(`${user.display_name} has a new ${secretLabel(kind)}`, 'success');
            setSecret('');
            props.onDone();
        });
    return (
        <StoreFormView label={`New PIN or password for ${user.display_name}`} form={form} submitLabel={`Set the ${secretLabel(kind)}`} onSubmit={() => void reset()}>
            <SecretFields form={form} kind={kind} secret={secret} setKind={setKind} setSecret={setSecret} />
        </StoreFormView>
    );
}

export function UserForm(props: RecordFormProps<UserView>) {
    const { shop, record: user } = props;
    const roles = useLoad((signal) => loadRoles(shop, signal), []);
    const [name, setName] = useState(user?.display_name ?? '');
    const [username, setUsername] = useState(user?.login ?? '');
    const [badge, setBadge] = useState(user?.employee_code ?? '');
    const [role, setRole] = useState(user?.role_code ?? '');
    const [active, setActive] = useState(user?.active ?? true);
    const [kind, setKind] = useState<SecretKind>('pin');
    const [secret, setSecret] = useState('');
    const form = useStoreForm(REFUSALS);
    const save = () => {
        if (!user) {
            return form.submit({ role: role === '' ? 'choose the role' : null, secret: secretProblem(kind, secret) }, async () => {
                const body: CreateUser = {
                    display_name: name,
                    username: username.trim() === '' ? null : username,
                    employee_code: badge.trim() === '' ? null : badge,
                    role_code: role,
                    secret,
                };
                const made = await createUser(shop, body);
                notify(`${made.display_name} can sign in as ${made.login}`, 'success');
                props.onDone();
            });
        }
        // Only what changed is sent: the rest stays as the store holds it.
        const change: UpdateUser = {};
        if (name !== user.display_name) change.display_name = name;
        if (username !== user.login) change.username = username;
        if (role !== '' && role !== user.role_code) change.role_code = role;
        if (active !== user.active) change.active = active;
        return form.submit({}, async () => {
            const after = await updateUser(shop, user.id, change);
            notify(`${after.display_name} saved`, 'success');
            props.onDone();
        });
    };
    const unlock = async () => {
        if (!user) return;
        const ok = await act(async () => {
            await unlockUser(shop, user.id);
            return `${user.display_name} may sign in again`;
        });
        if (ok) props.onDone();
    };
    const roleChoices = [
        ...(user ? [] : [{ value: '', label: 'Choose the role' }]),
        ...(roles.data ?? []).map((r) => ({ value: r.code, label: r.name })),
    ];
    if (user && user.role_code === null) roleChoices.unshift({ value: '', label: 'No role' });
    return (
        <>
            <StoreFormView
                label={user ? `User ${user.login}` : 'New user'}
                form={form}
                submitLabel="Save user"
                onSubmit={() => void save()}
                actions={
                    <>
                        {user?.locked && <Button onClick={() => void unlock()}>Unlock</Button>}
                        <Button kind="quiet" onClick={props.onCancel}>
                            Close
                        </Button>
                    </>
                }
            >
                <Field label="Name" value={name} onInput={form.edits('name', setName)} error={form.error('name')} autoFocus={!user} />
                <Field
                    label="Username"
                    mono
                    value={username}
                    onInput={form.edits('username', setUsername)}
                    error={form.error('username')}
                    hint="letters, digits and . _ - @; may be left out when there is a badge number"
                />
                {!user && (
                    <Field label="Badge number" mono value={badge} onInput={form.edits('badge', setBadge)} error={form.error('badge')} hint="letters and digits, keyed at the till" />
                )}
                <SelectField label="Role" value={role} choices={roleChoices} onChange={form.edits('role', setRole)} error={form.error('role') ?? roles.error} />
                {user && <CheckField label="Active" checked={active} onChange={setActive} hint="an inactive account cannot sign in" />}
                {!user && (
                    <SecretFields form={form} kind={kind} secret={secret} setKind={setKind} setSecret={setSecret} />
                )}
            </StoreFormView>
            {user && <SecretReset shop={shop} user={user} onDone={props.onDone} />}
        </>
    );
}
