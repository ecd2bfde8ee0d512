// The signed-in home: who is at which lane, the shift and the catalogue the till holds, the menu
// of what this person's role allows, and signing out.

import { useEffect, useState } from 'preact/hooks';
import { go } from '../../router';
import { bootstrap, catalogueIndex, fetchedWhen, profile, refreshBootstrap } from '../../catalogue/catalogue';
import { can, session, signOut } from '../../session/session';
import { offline } from '../../session/offline';
import { openShift } from '../../session/open_shift';
import { setup } from '../../session/setup';
import { Button } from '../../ui/Button';
import { visibleMenu } from '../../section/menu';
import { formatTime } from '../../ui/dates';

function shiftLine(): string {
    const shift = openShift.value;
    if (!shift) return 'no shift is open on this lane';
    return `open since ${formatTime(shift.opened_at)}, ${shift.cashier_name}`;
}

export function HomeScreen() {
    const s = session.value;
    const [refreshing, setRefreshing] = useState(false);
    const [leaving, setLeaving] = useState(false);
    useEffect(() => {
        if (!session.value) go('sign-in');
    });
    if (!s) return null;
    const feed = bootstrap.value;
    const index = catalogueIndex.value;
    const entries = visibleMenu();
    const storeName = profile.value?.store_name ?? setup.value?.store_name ?? s.storeCode;

    const refresh = async () => {
        setRefreshing(true);
        try {
            await refreshBootstrap(s.storeCode);
        } finally {
            setRefreshing(false);
        }
    };
    const leave = async () => {
        setLeaving(true);
        try {
            await signOut();
        } finally {
            setLeaving(false);
        }
    };

    return (
        <main class="screen screen--home" aria-labelledby="home-title">
            <header class="home__head">
                {profile.value?.logo_data_url && <img class="home__logo" src={profile.value.logo_data_url} alt="" />}
                <h1 id="home-title">{storeName}</h1>
                {offline.value && (
                    <p class="status status--offline" role="status">
                        Offline
                    </p>
                )}
            </header>
            <dl class="facts">
                <dt>Signed in</dt>
                <dd aria-label="Signed in">
                    {s.user.displayName} ({s.user.roleName})
                </dd>
                <dt>Lane</dt>
                <dd aria-label="This till's lane">{s.tillCode ?? 'none chosen'}</dd>
                <dt>Shift</dt>
                <dd aria-label="Shift">{shiftLine()}</dd>
                <dt>Catalogue</dt>
                <dd aria-label="Catalogue">
                    {feed && index ? `${index.size} items, fetched ${fetchedWhen(feed)}` : 'none on this till yet'}
                </dd>
            </dl>
            {!can('sell') && <p class="note">This account does not sell: the menu holds what its role allows.</p>}
            <nav class="menu" aria-label="Menu">
                {entries.length === 0 ? (
                    <p class="note">Nothing on this till is open to this account's role.</p>
                ) : (
                    entries.map((entry) => (
                        <Button key={entry.screen} kind="secondary" onClick={() => go(entry.screen)}>
                            {entry.label}
                        </Button>
                    ))
                )}
            </nav>
            <div class="actions">
                <Button onClick={() => void refresh()} busy={refreshing}>
                    Refresh catalogue
                </Button>
                <Button kind="quiet" onClick={() => void leave()} busy={leaving}>
                    Sign out
                </Button>
            </div>
        </main>
    );
}
