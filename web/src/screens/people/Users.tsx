// Users: the shop's staff accounts with their roles (inactive ones on demand), a new account or
// a kept one in the form above the list, and the roles below it with what each permits.

import { describePermission } from '../../session/permissions';
import { formatInstant } from '../../ui/dates';
import { useLoad } from '../../ui/load';
import { Refusal } from '../../ui/StoreTable';
import { recordsPage } from '../../section/RecordsPage';
import type { Shop } from '../../section/shop';
import { loadRoles, loadUsers, type UserView } from '../../store/users';
import { UserForm } from './UserForm';

function stateText(u: UserView): string {
    if (!u.active) return 'Inactive';
    return u.locked ? 'Locked' : 'Active';
}

// Four roles or so, each permitting up to eighteen things: a list, not a table of fixed rows.
function Roles(props: { shop: Shop }) {
    const roles = useLoad((signal) => loadRoles(props.shop, signal), []);
    return (
        <section class="backoffice__section" aria-labelledby="roles-title">
            <h2 id="roles-title">Roles</h2>
            <Refusal text={roles.error} />
            <ul class="roles" aria-label="Roles">
                {(roles.data ?? []).map((r) => (
                    <li key={r.code} aria-label={r.name}>
                        <strong>{r.name}</strong> <span class="mono">({r.code}{r.is_system ? ', built in' : ''})</span>:{' '}
                        {r.permissions.length === 0 ? 'permits nothing' : r.permissions.map(describePermission).join(', ')}
                    </li>
                ))}
            </ul>
        </section>
    );
}

export const UsersScreen = recordsPage<UserView>({
    title: 'Users',
    page: 'users',
    label: 'Users',
    newLabel: 'New user',
    retiredLabel: 'Show inactive users',
    // The store lists every account, active ones first.
    load: async (shop, inactive, signal) => {
        const all = await loadUsers(shop, signal);
        return inactive ? all : all.filter((u) => u.active);
    },
    columns: () => [
        { header: 'Name', width: '2fr', cell: (u) => u.display_name },
        { header: 'Username', width: '10rem', cell: (u) => <span class="mono">{u.login}</span> },
        { header: 'Badge', width: '7rem', cell: (u) => <span class="mono">{u.employee_code ?? ''}</span> },
        { header: 'Role', width: '9rem', cell: (u) => u.role_name ?? 'No role' },
        { header: 'State', width: '7rem', cell: (u) => <span class={`tag${u.active && !u.locked ? '' : ' tag--muted'}`}>{stateText(u)}</span> },
        { header: 'PIN or password set', width: '11rem', cell: (u) => (u.pin_set_at ? formatInstant(u.pin_set_at) : 'never') },
    ],
    empty: 'No accounts.',
    Form: UserForm,
    below: Roles,
});
